#pragma once
// The legend of the map: what each colour (or dot size) of the current fill mode means, and
// the one routine that draws it. The map canvas shows it in a corner of the map, the export
// of the window and `ballotra render --legend` draw it into the image with the same routine.
//
// Contents by fill mode (colours in the map's palette, built with the painter's own rules):
// - none: no legend.
// - winnerOpaque: one swatch per party of the current contest's candidates (in candidate
//   order), then "No data".
// - winnerOpacity: per party the strength ramp at the leader's shares 40 %, 62.5 % and 90 %
//   (white, half way, the full colour), then "No data".
// - singleCandidateOpacity: the chosen candidate's ramp at the same three stops, titled with
//   its scale ("Share of the vote, 50% to 75%"); with the scale fitted to the candidate, at
//   0, half and all of the best share ("Share of the vote, 0% to 3.2% (fitted)").
// - winnerDotDensity: dots of the radii the filled layer gives 2, 10 and 20 logical pixels
//   at zoom 1, labelled with the leader's votes that make them.
// - the comparison modes: the swing scale at −10, −5, 0, +5 and +10 points; without a
//   complete comparison only "No data".

#include "models/layer_type.h"
#include "providers/map_palette.h"
#include "providers/map_state_store.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QPainter;

namespace ballotra {

class MapDataStore;
struct ComparisonSpec;

struct MapLegend {
    // One line: colour cells (or one dot) and a label.
    struct Row {
        QString label;
        std::vector<QRgb> colors;
        // Above 0: the row shows one dot of this radius (logical pixels) in colors[0].
        double dotRadius = 0;

        friend bool operator==(const Row &, const Row &) = default;
    };
    QString title;
    std::vector<Row> rows;
    // Labels under the colour cells of the ramp rows, one per cell; empty for swatches.
    QStringList scale;

    bool isEmpty() const { return rows.empty(); }
    friend bool operator==(const MapLegend &, const MapLegend &) = default;
};

// The legend of what the stores show now (read without subscribing). `comparison` is the
// resolved comparison of the comparison modes (none when incomplete). UI thread.
MapLegend legendFor(const MapDataStore &data, const MapStateStore &mapState,
                    const std::optional<ComparisonSpec> &comparison);

// The legend's colours: a card that follows the application's theme.
struct LegendStyle {
    QColor background;
    QColor border;
    QColor text;
    QColor mutedText;

    static LegendStyle light();
    static LegendStyle dark();
    // The style of the theme a widget palette belongs to (dark when its window colour is dark).
    static LegendStyle forPalette(const QPalette &palette);
};

// The size the legend takes when drawn (logical pixels); empty for an empty legend.
// `trailingSpace` widens the card to the right of the title (room for a close button).
QSizeF legendSize(const MapLegend &legend, double trailingSpace = 0);
// Draws the legend as a card with its top-left corner at `topLeft` (logical pixels of the
// painter's current transform). Draws nothing for an empty legend.
void paintLegend(QPainter &painter, const MapLegend &legend, const LegendStyle &style, const QPointF &topLeft,
                 double trailingSpace = 0);
// Where the legend goes on a map of `canvas` size: the bottom-left corner, inset by 12.
QPointF legendPosition(const MapLegend &legend, const QSizeF &canvas);

} // namespace ballotra
