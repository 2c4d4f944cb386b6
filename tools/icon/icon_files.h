#pragma once
// The icon files made from the application's SVG source at build time: one PNG per size for
// the freedesktop icon theme, and a Windows .ico holding every size.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace ballotra::icon {

// The sizes (pixels, square) of the PNG files and of the images in the .ico.
inline const QList<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The SVG file drawn into a transparent square of `size` pixels; a null image when the file
// cannot be read or is not valid SVG.
QImage renderSvg(const QString &svgFile, int size);

// A .ico file holding `images` (square, 1 to 256 pixels) as PNG-compressed entries, in the
// given order; empty when an image is null, not square or larger than 256 pixels.
QByteArray icoFile(const QList<QImage> &images);

// One entry of a .ico file's directory.
struct IcoEntry {
    int width = 0;
    int height = 0;
    QByteArray data; // the entry's bytes (a PNG file here)
};

// The entries of a .ico file; empty when the bytes are not a well-formed icon file (wrong
// header, or an entry that points outside the file).
QList<IcoEntry> readIcoFile(const QByteArray &bytes);

} // namespace ballotra::icon
