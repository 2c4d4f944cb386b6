#pragma once
// The map's colour palette: the parties' own colours, or a palette that stays readable under
// red-green colour blindness (deuteranopia and protanopia).
//
// The colour-blind-safe palette keeps each party recognisable by keeping its hue family (a
// blue party stays blue, a red one turns vermillion, a green one bluish green, a yellow one
// yellow) but moves every colour onto the Okabe–Ito set, whose members differ in lightness
// and in the blue–yellow axis that red-green colour blind viewers still see. Blue against
// vermillion is also the diverging pair of the two-party swing scale. Greys and near-greys
// (saturation below 0.15) are kept as they are: no-data grey, the negative swing grey and
// white stay what they mean.

#include <QRgb>
#include <QString>

#include <optional>

namespace ballotra {

enum class MapPalette { standard = 0, colorBlindSafe = 1 };

// The colour a party's stored colour is drawn in under `palette`; the alpha is kept.
// standard: unchanged.
QRgb paletteColor(MapPalette palette, QRgb color);

// --- The swing colour rules ---------------------------------------------------------------------
// Read by the map painter, the legend and the inspector's swing headline alike, so the three
// always agree.
inline constexpr QRgb kRampWhite = 0xFFFFFFFF;
// The colour of a party's loss in the single-party comparison.
inline constexpr QRgb kNegativeSwingGrey = 0xFF616161;
// Each channel (alpha too) a + (b − a) · t with t clamped to [0, 1] (NaN counts as 0),
// rounded to the nearest of the 256 steps.
QRgb mixColor(QRgb a, QRgb b, double t);
// The swing colour of the comparison modes: mix(white, positive or negative, |delta| / 0.1),
// positive for delta ≥ 0. A swing of 10 points or more is the full colour.
QRgb comparisonSwingColor(QRgb positive, QRgb negative, double delta);

// The preference's text form ("standard", "colorBlindSafe") and back; none for another text.
QString mapPaletteName(MapPalette palette);
std::optional<MapPalette> mapPaletteNamed(const QString &name);

} // namespace ballotra
