// The icon files drawn at build time: the .ico container (written and read back), and the
// files the build made from the SVG source.

#include "icon_files.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace ballotra::icon {
namespace {

// Fills one colour across the whole image, so any pixel, such as the centre, should equal pixel
// (0, 0) after a round trip.
QImage square(int size, QRgb colour) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(IcoFile, EveryImageComesBackAtItsSizeAndColour) {
    // The sizes cover the smallest, a middle and the largest an icon can hold, and the 0x80 alpha
    // of the green square checks that partial transparency survives.
    const QList<QImage> images = {square(16, 0xFFFF0000), square(48, 0x8000FF00), square(256, 0xFF0000FF)};
    const QList<IcoEntry> entries = readIcoFile(icoFile(images));
    ASSERT_EQ(entries.size(), images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(images[i].width());
        EXPECT_EQ(entries[i].width, images[i].width()) << "256 is stored as 0 and read back as 256";
        EXPECT_EQ(entries[i].height, images[i].height());
        // Each entry's bytes must decode as PNG, and they are converted to ARGB32 so the pixels
        // compare in the same format as the source images.
        const QImage decoded = QImage::fromData(entries[i].data, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.size(), images[i].size());
        EXPECT_EQ(decoded.pixel(images[i].width() / 2, images[i].height() / 2), images[i].pixel(0, 0));
    }
}

// The test expects an empty byte array, not an exception, for any list the container cannot
// describe, and one bad image among valid ones is enough to cause it.
TEST(IcoFile, ImagesAnIconCannotHoldGiveNoFile) {
    struct Case {
        const char *what;
        QList<QImage> images;
    };
    const Case cases[] = {
        {"no images", {}},
        {"not square", {QImage(32, 16, QImage::Format_ARGB32)}},
        {"larger than 256", {square(16, 0xFF000000), square(512, 0xFF000000)}},
        {"a null image", {QImage()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(icoFile(c.images).isEmpty());
    }
}

TEST(IcoFile, MalformedBytesReadAsNoEntries) {
    const QByteArray good = icoFile({square(16, 0xFFFFFFFF), square(32, 0xFFFFFFFF)});
    ASSERT_EQ(readIcoFile(good).size(), 2);
    QByteArray wrongType = good;
    wrongType[2] = 2; // a cursor file
    QByteArray entryOutside = good;
    // With two images the file has a 6-byte header and two 16-byte directory entries, so bytes
    // 6+12 to 6+15 are the first entry's little-endian image offset; setting its lowest byte to
    // 0xFF and highest to 0x7F puts the offset far beyond the file.
    entryOutside[6 + 12] = char(0xFF); // first entry's offset far past the end
    entryOutside[6 + 15] = char(0x7F);
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // good.left(6 + 16) keeps the header and only the first of the two directory entries. Every
    // case is expected to give no entries at all, rather than the ones that still read.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only, entries missing", good.left(6 + 16)},
        {"cut inside the last image", good.left(good.size() - 10)},
        {"not an icon", wrongType},
        {"entry pointing outside the file", entryOutside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(readIcoFile(c.bytes).isEmpty());
    }
}

// The icon directory, app id and SVG source come from build-time macros. For each size in
// kIconSizes, the SVG is drawn again and compared pixel for pixel with the PNG file and with the
// .ico entry at the same index.
TEST(BuiltIcons, EveryPngAndTheIcoHoldTheSvgDrawnAtTheirSize) {
    const QDir dir(QStringLiteral(BALLOTRA_ICON_DIR));
    QFile ico(dir.filePath(QStringLiteral(BALLOTRA_APP_ID ".ico")));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly)) << ico.fileName().toStdString();
    const QList<IcoEntry> entries = readIcoFile(ico.readAll());
    ASSERT_EQ(entries.size(), kIconSizes.size());
    for (qsizetype i = 0; i < kIconSizes.size(); ++i) {
        const int size = kIconSizes[i];
        SCOPED_TRACE(size);
        const QImage expected = renderSvg(QStringLiteral(BALLOTRA_ICON_SOURCE), size);
        ASSERT_FALSE(expected.isNull());
        const QImage png(dir.filePath(QStringLiteral("hicolor/%1x%1/apps/" BALLOTRA_APP_ID ".png").arg(size)));
        ASSERT_EQ(png.size(), QSize(size, size));
        // Exact equality means that if the SVG changes and the PNG files are not rebuilt, this
        // check fails.
        EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), expected) << "the PNG is out of date";
        EXPECT_EQ(entries[i].width, size);
        const QImage inIco = QImage::fromData(entries[i].data, "PNG");
        EXPECT_EQ(inIco.convertToFormat(QImage::Format_ARGB32), expected);
        // Transparent corners, an opaque middle: a real drawing, not an empty square.
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255);
    }
}

} // namespace
} // namespace ballotra::icon
