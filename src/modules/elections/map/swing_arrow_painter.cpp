/*
 * Turns a comparison's per-region shifts into arrows and paints them over the map. swingArrowsOf
 * builds one arrow per region row with a usable shift, arrowShape sizes it by shift and votes,
 * arrowLayerFor picks precincts or counties by how wide precincts appear on screen, and
 * paintSwingArrows draws the set. SwingArrowOverlay caches one set each for counties and
 * precincts, drops both when the fill mode, palette, filled layer, data, groups or comparison
 * change, and rebuilds a set lazily when it paints while enabled.
 */
#include "modules/elections/map/swing_arrow_painter.h"

#include "modules/common/view_reaction.h"
#include "modules/elections/map/base_map_painter.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/region_data_export.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ballotra {

SwingArrowSet swingArrowsOf(const RegionDataTable &table, QRgb colorA, std::optional<QRgb> colorB) {
    SwingArrowSet set;
    set.layer = table.layer;
    for (const RegionDataRow &row : table.rows) {
        const std::optional<double> shift = row.summary ? row.shift(table.twoParty) : std::nullopt;
        // Rows without a summary, with a zero or non-finite shift, or with no votes get no arrow.
        if (!shift || *shift == 0 || !std::isfinite(*shift) || row.total() <= 0) {
            continue;
        }
        SwingArrow arrow;
        arrow.origin = row.position;
        arrow.shift = *shift;
        arrow.votes = row.total();
        // Gains take party A's colour; losses take party B's when given, else a neutral grey.
        arrow.color = *shift > 0 ? colorA : colorB.value_or(kNegativeSwingGrey);
        set.maxVotes = std::max(set.maxVotes, arrow.votes);
        set.arrows.push_back(arrow);
    }
    return set;
}

ArrowShape arrowShape(const SwingArrow &arrow, qint64 maxVotes) {
    // Shift is a fraction: 0.034 is 3.4 points, giving 3.4 × kPixelsPerPoint pixels, capped at
    // kMaxLengthPixels.
    const double length = std::min(kMaxLengthPixels, std::abs(arrow.shift) * 100 * kPixelsPerPoint);
    const double angle = kArrowAngleDegrees * std::numbers::pi / 180;
    // Party A's gains point left, its losses right; both climb.
    const double dx = (arrow.shift > 0 ? -1 : 1) * length * std::cos(angle);
    const double dy = -length * std::sin(angle);
    // The width grows with the square root of the region's share of the largest vote: a quarter of
    // maxVotes gives 0.5, half the maximum width, never below kMinWidthPixels.
    const double share = maxVotes > 0 ? std::sqrt(double(std::max<qint64>(arrow.votes, 0)) / double(maxVotes)) : 0;
    return ArrowShape{QPointF(dx, dy), std::max(kMinWidthPixels, share * kMaxWidthPixels)};
}

LayerType arrowLayerFor(const MapDataStore &data, double mapUnitsToPixels, LayerType fallback) {
    const RenderableCellList &precincts = data.precinctCells().peek();
    if (!precincts.empty() && mapUnitsToPixels > 0) {
        // The median of a sample of widths is plenty to tell "typical".
        std::vector<double> widths;
        // The step keeps the sample near 512: 2048 precincts give step 4, and fewer than 1024 give
        // step 1, every precinct.
        const std::size_t step = std::max<std::size_t>(1, precincts.size() / 512);
        for (std::size_t i = 0; i < precincts.size(); i += step) {
            widths.push_back(precincts[i].bounds.width());
        }
        std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
        // Precinct arrows are used only when the median precinct is at least kPrecinctPixels wide
        // on screen.
        if (widths[widths.size() / 2] * mapUnitsToPixels >= kPrecinctPixels) {
            return LayerType::precinct;
        }
    }
    // Otherwise counties when the county layer has cells, else the caller's fallback.
    return data.countyCells().peek().empty() ? fallback : LayerType::county;
}

void paintSwingArrows(QPainter &painter, const SwingArrowSet &set, const QTransform &mapToDevice,
                      const std::optional<QRectF> &visible) {
    if (set.arrows.empty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The visible rectangle grows by the longest arrow, so an arrow whose origin is just off
    // screen but whose shaft reaches in is still drawn.
    const std::optional<QRectF> reach =
        visible ? std::optional<QRectF>(visible->adjusted(-kMaxLengthPixels, -kMaxLengthPixels, kMaxLengthPixels,
                                                          kMaxLengthPixels))
                : std::nullopt;
    // Large arrows first, so small ones stay visible on top.
    std::vector<const SwingArrow *> order;
    order.reserve(set.arrows.size());
    for (const SwingArrow &arrow : set.arrows) {
        order.push_back(&arrow);
    }
    // stable_sort keeps the table order among arrows with equal votes.
    std::stable_sort(order.begin(), order.end(),
                     [](const SwingArrow *a, const SwingArrow *b) { return a->votes > b->votes; });
    const QColor outline(255, 255, 255, 230);
    for (const SwingArrow *arrow : order) {
        const QPointF origin = mapToDevice.map(arrow->origin);
        if (reach && !reach->contains(origin)) {
            continue;
        }
        const ArrowShape shape = arrowShape(*arrow, set.maxVotes);
        const QPointF tip = origin + shape.tipOffset;
        const double length = std::hypot(shape.tipOffset.x(), shape.tipOffset.y());
        // Arrows under half a pixel are skipped; the unit vector below also divides by this
        // length.
        if (length < 0.5) {
            continue;
        }
        const QPointF unit = shape.tipOffset / length;
        const QPointF normal(-unit.y(), unit.x());
        // The head is at most 60% of the arrow, so on short arrows it doesn't run back past the
        // origin.
        const double headLength = std::min(length * 0.6, 3 + shape.width * 2);
        const double headHalf = 2 + shape.width * 1.2;
        const QPointF headBase = tip - unit * headLength;
        QPainterPath path;
        const double half = shape.width / 2;
        // Seven points: one side of the shaft, out to the barb, the tip, the other barb and back
        // along the other side.
        path.moveTo(origin + normal * half);
        path.lineTo(headBase + normal * half);
        path.lineTo(headBase + normal * headHalf);
        path.lineTo(tip);
        path.lineTo(headBase - normal * headHalf);
        path.lineTo(headBase - normal * half);
        path.lineTo(origin - normal * half);
        path.closeSubpath();
        painter.setPen(QPen(outline, 1.2));
        painter.setBrush(QColor::fromRgba(arrow->color));
        painter.drawPath(path);
    }
    painter.restore();
}

SwingArrowSet swingArrowsFromStores(const MapDataStore &data, const MapStateStore &mapState, LayerType layer) {
    const FillMode mode = mapState.fillMode().peek();
    if (!isComparisonFillMode(mode)) {
        return {};
    }
    const std::optional<ComparisonSpec> spec = reactive::untracked([&] { return data.resolveComparison().spec; });
    if (!spec) {
        return {};
    }
    const MapPalette palette = mapState.palette().peek();
    const RegionDataTable table = reactive::untracked(
        [&] { return regionDataTable(data, layer, spec, mode, RegionDataDetail::numbers); });
    // Party B's colour is used only in the two-party mode; in the other comparison mode losses
    // stay grey.
    const bool twoParty = mode == FillMode::twoPartyComparison;
    return swingArrowsOf(table, paletteColor(palette, spec->colorA),
                         twoParty && spec->colorB ? std::optional<QRgb>(paletteColor(palette, *spec->colorB))
                                                  : std::nullopt);
}

// --- Overlay ------------------------------------------------------------------------------------

SwingArrowOverlay::SwingArrowOverlay(const MapDataStore &data, const MapStateStore &mapState, QObject *parent)
    : QObject(parent), data_(data), mapState_(mapState) {
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)mapState_.fillMode().get();
            (void)mapState_.palette().get();
            (void)mapState_.filledLayer().get();
            (void)data_.dataVersion().get();
            (void)data_.customVersion().get();
            (void)data_.resolveComparison();
        },
        [this] {
            // Both caches are dropped, since any dependency can change either layer's arrows;
            // changed is emitted only while the arrows are shown.
            dirty_ = true;
            county_.reset();
            precinct_.reset();
            if (enabled_) {
                emit changed();
            }
        });
}

SwingArrowOverlay::~SwingArrowOverlay() = default;

void SwingArrowOverlay::setEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    emit changed();
}

bool SwingArrowOverlay::available() const {
    // Untracked so callers inside a reaction don't subscribe to the comparison.
    return isComparisonFillMode(mapState_.fillMode().peek()) &&
           reactive::untracked([&] { return data_.resolveComparison().spec.has_value(); });
}

const SwingArrowSet &SwingArrowOverlay::arrowsFor(const QTransform &mapToCanvas) {
    // Flushed first so a pending change clears the caches before they are read.
    reaction_->flush();
    if (!isComparisonFillMode(mapState_.fillMode().peek()) || data_.isLoading().peek()) {
        return empty_;
    }
    // The square root of the determinant is the transform's mean scale: a uniform scale of 2 has
    // determinant 4 and gives 2 pixels per map unit.
    const double scale = std::sqrt(std::abs(mapToCanvas.determinant()));
    const LayerType layer = arrowLayerFor(data_, scale, mapState_.filledLayer().peek());
    std::optional<SwingArrowSet> &slot = layer == LayerType::precinct ? precinct_ : county_;
    // The layer is set after building because swingArrowsFromStores returns an empty set with no
    // layer of its own when there is no comparison.
    if (!slot || slot->layer != layer) {
        slot = swingArrowsFromStores(data_, mapState_, layer);
        slot->layer = layer;
    }
    dirty_ = false;
    return *slot;
}

void SwingArrowOverlay::paint(QPainter &painter, const QTransform &mapToCanvas, const QRectF &canvas) {
    if (!enabled_) {
        return;
    }
    // The canvas rectangle culls arrows far off screen.
    paintSwingArrows(painter, arrowsFor(mapToCanvas), mapToCanvas, canvas);
}

} // namespace ballotra
