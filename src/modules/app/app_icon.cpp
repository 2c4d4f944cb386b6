/*
 * Draws the bundled SVG icon into transparent square images with QSvgRenderer, then gathers one
 * pixmap per standard size into a QIcon.
 */
#include "modules/app/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ballotra {

namespace {
const QString kIconSource = QStringLiteral(":/assets/icons/ballotra.svg");
} // namespace

QImage renderAppIcon(int size) {
    QSvgRenderer renderer(kIconSource);
    // A zero or negative size returns a null image, the same as an unreadable source.
    if (!renderer.isValid() || size <= 0) {
        return {};
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

QIcon appIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage image = renderAppIcon(size);
        // Failed renders are skipped, so a missing resource yields an icon with no pixmaps.
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace ballotra
