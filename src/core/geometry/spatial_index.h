#pragma once
// A 64 x 64 bucket grid over the map bounds that finds the region containing a point.
//
// Contract
// - The index stores positions into the cell list given to build(); the caller keeps the cells
//   and passes the same list, in the same order, to hitTest(). A shorter list is safe: positions
//   past its end are skipped.
// - A cell is any value with `bounds` (QRectF, map units) and `fillPath` (QPainterPath built with
//   the even-odd rule, so a point in a hole is outside).
// - Containment is half-open on every rectangle: left <= x < right and top <= y < bottom, for the
//   index bounds as for each cell's bounds. A point on the right or bottom edge of the index is a
//   miss.
// - Ties between overlapping cells go to the lowest position.
// - A cell's box that reaches outside the index bounds is clamped into the border buckets; a box
//   edge on a grid line puts the cell in the buckets on both sides. A box with a NaN edge is in
//   no bucket (it could never contain a point).
// - build() needs bounds of positive, finite width and height; other bounds give an index in
//   which every hit test misses.
// Cost: build is one pass over the cells plus one per covered bucket; a hit test looks at one
// bucket and runs the path test only for cells whose box contains the point.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

namespace ballotra::geometry {

template <typename T>
concept HitTestCell = requires(const T &cell) {
    { cell.bounds } -> std::convertible_to<QRectF>;
    { cell.fillPath } -> std::convertible_to<QPainterPath>;
};

template <typename R>
concept HitTestCellList = requires(const R &cells, std::size_t i) {
    { cells.size() } -> std::convertible_to<std::size_t>;
    { cells[i] } -> HitTestCell;
};

class SpatialIndex {
public:
    static constexpr int kCols = 64;
    static constexpr int kRows = 64;

    // An index over nothing: every hit test misses.
    SpatialIndex() = default;

    // Indexes the boxes; position i of `boxes` is position i of the cell list.
    static SpatialIndex build(std::span<const QRectF> boxes, const QRectF &bounds);

    template <HitTestCellList Cells>
    static SpatialIndex build(const Cells &cells, const QRectF &bounds) {
        std::vector<QRectF> boxes;
        boxes.reserve(cells.size());
        for (std::size_t i = 0; i < static_cast<std::size_t>(cells.size()); ++i) {
            boxes.push_back(cells[i].bounds);
        }
        return build(std::span<const QRectF>(boxes), bounds);
    }

    // The position in `cells` of the cell that contains `point` (map units), or -1.
    template <HitTestCellList Cells>
    int hitTest(const QPointF &point, const Cells &cells) const {
        const std::size_t count = static_cast<std::size_t>(cells.size());
        for (const int position : candidatesAt(point)) {
            const auto index = static_cast<std::size_t>(position);
            if (index >= count) {
                continue;
            }
            const auto &cell = cells[index];
            if (containsHalfOpen(cell.bounds, point) && cell.fillPath.contains(point)) {
                return position;
            }
        }
        return -1;
    }

    // The positions listed in the bucket under `point`, ascending; empty when the point is outside
    // the index bounds (or NaN).
    std::span<const int> candidatesAt(const QPointF &point) const;

    const QRectF &bounds() const { return bounds_; }
    double cellWidth() const { return cellWidth_; }
    double cellHeight() const { return cellHeight_; }

    // left <= x < right and top <= y < bottom; false when anything is NaN.
    static bool containsHalfOpen(const QRectF &rect, const QPointF &point) {
        return rect.left() <= point.x() && point.x() < rect.right() && rect.top() <= point.y() &&
               point.y() < rect.bottom();
    }

private:
    QRectF bounds_;
    double cellWidth_ = 0;
    double cellHeight_ = 0;
    // Bucket b (row-major, row * kCols + col) lists entries_[offsets_[b] .. offsets_[b + 1]).
    // Empty offsets_ means an index that misses everywhere.
    std::vector<int> offsets_;
    std::vector<int> entries_;
};

} // namespace ballotra::geometry
