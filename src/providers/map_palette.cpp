/*
 * Recolours party colours onto the Okabe–Ito set for the colour-blind-safe palette, converts the
 * palette preference to and from text, and blends colours for the swing scale. paletteColor leaves
 * greys alone and picks a set member by hue band.
 */
#include "providers/map_palette.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {

// Okabe & Ito, "Color Universal Design" (2008).
constexpr QRgb kOkabeBlue = 0xFF0072B2;
constexpr QRgb kOkabeSkyBlue = 0xFF56B4E9;
constexpr QRgb kOkabeVermillion = 0xFFD55E00;
constexpr QRgb kOkabeOrange = 0xFFE69F00;
constexpr QRgb kOkabeYellow = 0xFFF0E442;
constexpr QRgb kOkabeBluishGreen = 0xFF009E73;
constexpr QRgb kOkabeReddishPurple = 0xFFCC79A7;

constexpr double kGreySaturation = 0.15;

// Hue is in degrees. The bands are tested in ascending order, so each test needs only an upper
// bound. The red band wraps round 0. Example: hue 215 fails every earlier test and returns blue.
QRgb safeColorForHue(double hue) {
    if (hue < 20 || hue >= 330) {
        return kOkabeVermillion;
    }
    if (hue < 45) {
        return kOkabeOrange;
    }
    if (hue < 70) {
        return kOkabeYellow;
    }
    if (hue < 165) {
        return kOkabeBluishGreen;
    }
    if (hue < 200) {
        return kOkabeSkyBlue;
    }
    if (hue < 260) {
        return kOkabeBlue;
    }
    return kOkabeReddishPurple;
}

} // namespace

QRgb paletteColor(MapPalette palette, QRgb color) {
    if (palette == MapPalette::standard) {
        return color;
    }
    const QColor c = QColor::fromRgba(color);
    // hsvHueF is -1 for achromatic colours, so hue becomes -360 and the test below returns such
    // colours unchanged.
    const double hue = c.hsvHueF() * 360.0;
    if (c.hsvSaturationF() < kGreySaturation || hue < 0) {
        return color;
    }
    const QRgb safe = safeColorForHue(hue);
    // Only RGB comes from the safe colour, so translucent fills stay translucent.
    return qRgba(qRed(safe), qGreen(safe), qBlue(safe), qAlpha(color));
}

QString mapPaletteName(MapPalette palette) {
    return palette == MapPalette::colorBlindSafe ? QStringLiteral("colorBlindSafe") : QStringLiteral("standard");
}

std::optional<MapPalette> mapPaletteNamed(const QString &name) {
    if (name == QLatin1String("standard")) {
        return MapPalette::standard;
    }
    if (name == QLatin1String("colorBlindSafe")) {
        return MapPalette::colorBlindSafe;
    }
    return std::nullopt;
}

namespace {

int mixChannel(int a, int b, double t) {
    // Rounds before clamping. Example: a=0, b=255, t=0.5 gives lround(127.5) = 128.
    return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

} // namespace

QRgb mixColor(QRgb a, QRgb b, double t) {
    t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
    return qRgba(mixChannel(qRed(a), qRed(b), t), mixChannel(qGreen(a), qGreen(b), t),
                 mixChannel(qBlue(a), qBlue(b), t), mixChannel(qAlpha(a), qAlpha(b), t));
}

QRgb comparisonSwingColor(QRgb positive, QRgb negative, double delta) {
    // Example: delta -0.03 gives t = 0.3, a tint 30% of the way from white to negative.
    const double t = std::clamp(std::abs(delta) / 0.1, 0.0, 1.0);
    return mixColor(kRampWhite, delta >= 0 ? positive : negative, t);
}

} // namespace ballotra
