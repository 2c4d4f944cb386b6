/*
 * Renders an SVG into square images, packs images as PNG data into a .ico file, and parses such a
 * file back into its directory entries. icoFile writes a 6-byte header, then one 16-byte directory
 * entry per image, then the PNG bytes in the same order. readIcoFile checks that header and each
 * entry's bounds before copying the data out. Every multi-byte number is little-endian through the
 * put and at helpers.
 */
#include "icon_files.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

namespace ballotra::icon {

namespace {

constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;

void putU16(QByteArray &out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putU32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint16 u16At(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
quint32 u32At(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }

} // namespace

QImage renderSvg(const QString &svgFile, int size) {
    QSvgRenderer renderer(svgFile);
    if (!renderer.isValid() || size <= 0) {
        return {};
    }
    QImage image(size, size, QImage::Format_ARGB32);
    // A freshly constructed QImage holds uninitialised pixels, so it is cleared to transparent
    // before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

QByteArray icoFile(const QList<QImage> &images) {
    QList<QByteArray> pngs;
    for (const QImage &image : images) {
        // An image that fails any check empties the whole result rather than being skipped.
        if (image.isNull() || image.width() != image.height() || image.width() > 256) {
            return {};
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            return {};
        }
        pngs.append(png);
    }
    if (pngs.isEmpty()) {
        return {};
    }
    QByteArray out;
    putU16(out, 0); // reserved
    putU16(out, 1); // type: icon
    putU16(out, static_cast<quint16>(pngs.size()));
    // The first image's data starts after the header and every directory entry: with the seven
    // standard sizes, that is 6 + 16 * 7 = 118.
    quint32 offset = kHeaderSize + kEntrySize * static_cast<quint32>(pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const int size = images[i].width();
        // A width or height of 256 is written as 0.
        out.append(char(size == 256 ? 0 : size));
        out.append(char(size == 256 ? 0 : size));
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        putU16(out, 1);      // colour planes
        putU16(out, 32);     // bits per pixel
        putU32(out, static_cast<quint32>(pngs[i].size()));
        putU32(out, offset);
        // Each following entry's data starts where the previous PNG ends, matching the order of
        // the append loop below.
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray &png : pngs) {
        out.append(png);
    }
    return out;
}

QList<IcoEntry> readIcoFile(const QByteArray &bytes) {
    // The reserved field must be 0 and the type must be 1 (icon), so a file with another type is
    // refused.
    if (bytes.size() < kHeaderSize || u16At(bytes, 0) != 0 || u16At(bytes, 2) != 1) {
        return {};
    }
    const int count = u16At(bytes, 4);
    if (bytes.size() < kHeaderSize + qsizetype(count) * kEntrySize) {
        return {};
    }
    QList<IcoEntry> entries;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + qsizetype(i) * kEntrySize;
        const auto side = [&](qsizetype pos) {
            // The byte is read as unsigned so that widths from 128 to 255 do not turn negative; 0
            // maps back to 256, as icoFile writes it.
            const int value = static_cast<unsigned char>(bytes[pos]);
            return value == 0 ? 256 : value;
        };
        const quint32 size = u32At(bytes, at + 8);
        const quint32 offset = u32At(bytes, at + 12);
        // The sum is taken in 64 bits so that an offset near the 32-bit limit plus a size cannot
        // wrap around and pass the check.
        if (quint64(offset) + size > quint64(bytes.size())) {
            return {};
        }
        entries.append(IcoEntry{side(at), side(at + 1), bytes.mid(offset, size)});
    }
    return entries;
}

} // namespace ballotra::icon
