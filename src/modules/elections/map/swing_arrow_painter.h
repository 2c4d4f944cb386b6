#pragma once
// The "Arrows" overlay of the comparison modes: one arrow per region showing how far the vote
// moved and towards whom, as in the best-known election shift maps.
//
// - An arrow starts at the region's centre (where its vote dot would sit) and points left
//   and up when party A gained (its share in the single-party mode, the A−B margin in the
//   two-party mode), right and up when it lost; it climbs at kArrowAngleDegrees.
// - Its length is kPixelsPerPoint logical pixels per percentage point of shift, at most
//   kMaxLengthPixels; its shaft is √(votes / the largest region's votes) × kMaxWidthPixels wide,
//   at least kMinWidthPixels. Lengths and widths are in screen pixels, whatever the zoom.
// - Colour: A's colour when A gained; otherwise B's (two-party) or the negative swing grey
//   (single party), through the map's palette, as the swing fill is; a light edge keeps an
//   arrow visible over a fill of its own colour.
// - Which regions: counties at state zoom; precincts once the typical precinct (the median
//   width of the precinct cells on screen) is at least kPrecinctPixels wide, so neighbouring
//   arrows do not pile up. Without counties, the filled layer.
// - Regions without a counterpart, without votes or with no shift have no arrow.
//
// SwingArrowOverlay keeps the arrows of the canvas up to date (fill mode, comparison,
// loaded data, palette) and paints them above the map; map_export draws the same arrows into
// PNG and SVG files. UI thread, except paintSwingArrows, which only reads its arguments.

#include "models/layer_type.h"
#include "providers/map_palette.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace ballotra {

class MapDataStore;
class MapStateStore;
class ViewReaction;
struct RegionDataTable;

inline constexpr double kArrowAngleDegrees = 35;
inline constexpr double kPixelsPerPoint = 5;
inline constexpr double kMaxLengthPixels = 80;
inline constexpr double kMinWidthPixels = 2;
inline constexpr double kMaxWidthPixels = 8;
inline constexpr double kPrecinctPixels = 28;

struct SwingArrow {
    QPointF origin; // map units
    double shift = 0; // fraction: +0.05 is five points towards party A
    qint64 votes = 0;
    QRgb color = 0;
};

struct SwingArrowSet {
    LayerType layer = LayerType::county;
    std::vector<SwingArrow> arrows;
    qint64 maxVotes = 0;
};

// The arrows of a table (rows with a shift other than 0). `colorA`, `colorB` as the
// comparison's (already through the palette).
SwingArrowSet swingArrowsOf(const RegionDataTable &table, QRgb colorA, std::optional<QRgb> colorB);

// The arrow's shape in screen pixels: where the tip lies relative to the origin, and the
// shaft's width.
struct ArrowShape {
    QPointF tipOffset;
    double width = 0;
};
ArrowShape arrowShape(const SwingArrow &arrow, qint64 maxVotes);

// The layer whose arrows show at this view: precinct once the median precinct cell is
// kPrecinctPixels wide on screen (`mapUnitsToPixels` is the view's scale), else county
// (or `fallback` when there are no counties).
LayerType arrowLayerFor(const MapDataStore &data, double mapUnitsToPixels, LayerType fallback);

// Draws the arrows with `mapToDevice` (map units → the painter's current coordinates, which
// are taken as pixels); arrows whose origin lies further than the longest arrow outside
// `visible` (painter pixels, none: all) are skipped.
void paintSwingArrows(QPainter &painter, const SwingArrowSet &arrows, const QTransform &mapToDevice,
                      const std::optional<QRectF> &visible = std::nullopt);

// The arrows of the stores' current comparison for `layer`; empty outside the comparison
// modes or while the comparison is not ready. UI thread.
SwingArrowSet swingArrowsFromStores(const MapDataStore &data, const MapStateStore &mapState, LayerType layer);

// The canvas's overlay: whether arrows are shown, and the arrows of the county and the
// precinct layer, rebuilt when what they show changes.
class SwingArrowOverlay : public QObject {
    Q_OBJECT
public:
    SwingArrowOverlay(const MapDataStore &data, const MapStateStore &mapState, QObject *parent = nullptr);
    ~SwingArrowOverlay() override;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // True in a comparison mode with a ready comparison.
    bool available() const;

    // Paints the arrows for a view whose map-to-canvas transform is `mapToCanvas`.
    void paint(QPainter &painter, const QTransform &mapToCanvas, const QRectF &canvas);
    // The arrows for that view (tests).
    const SwingArrowSet &arrowsFor(const QTransform &mapToCanvas);

signals:
    // The arrows (or whether they show) changed: the canvas paints again.
    void changed();

private:
    const MapDataStore &data_;
    const MapStateStore &mapState_;
    bool enabled_ = false;
    bool dirty_ = true;
    std::optional<SwingArrowSet> county_;
    std::optional<SwingArrowSet> precinct_;
    SwingArrowSet empty_;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
