/*
 * Builds and queries a 64 by 64 bucket grid stored in compressed form. build() works out each
 * box's clamped span of buckets, counts the entries per bucket, turns those counts into prefix
 * offsets, and then writes the box positions into one flat entries_ array. candidatesAt() maps a
 * point to its bucket and returns that bucket's slice of entries_, which hitTest() then filters by
 * box and fill path.
 */
#include "core/geometry/spatial_index.h"

#include <cmath>
#include <limits>

namespace ballotra::geometry {

namespace {

// floor(offset / size) clamped into [0, last]. offset may be infinite; NaN is handled by callers.
int bucketOf(double offset, double size, int last) {
    const double v = std::floor(offset / size);
    // Written as !(v > 0), so negative offsets (including minus infinity) land in bucket 0; a NaN
    // quotient would land there too.
    if (!(v > 0)) {
        return 0;
    }
    // Plus infinity and offsets past the grid are clamped before the cast, which keeps the int
    // conversion in range.
    if (v >= last) {
        return last;
    }
    return static_cast<int>(v);
}

} // namespace

SpatialIndex SpatialIndex::build(std::span<const QRectF> boxes, const QRectF &bounds) {
    SpatialIndex index;
    const double width = bounds.width();
    const double height = bounds.height();
    if (!(std::isfinite(bounds.left()) && std::isfinite(bounds.top()) && std::isfinite(width) &&
          std::isfinite(height) && width > 0 && height > 0)) {
        return index;
    }
    // Positions are stored as int: a list longer than that could not be hit-tested anyway.
    if (boxes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        boxes = boxes.first(static_cast<std::size_t>(std::numeric_limits<int>::max()));
    }
    index.bounds_ = bounds;
    index.cellWidth_ = width / double(kCols);
    index.cellHeight_ = height / double(kRows);

    struct Span {
        int firstCol, lastCol, firstRow, lastRow;
    };
    std::vector<Span> spans(boxes.size());
    // Bucket b's count is kept at index b + 1. After the prefix sum, counts[b] is where b starts
    // and counts[b + 1] is where it ends. For example, counts of 2 and 3 for buckets 0 and 1
    // become 0, 2, 5.
    std::vector<int> counts(kCols * kRows + 1, 0);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QRectF &box = boxes[i];
        Span &s = spans[i];
        if (std::isnan(box.left()) || std::isnan(box.right()) || std::isnan(box.top()) || std::isnan(box.bottom())) {
            // First greater than last makes both loops below run zero times.
            s = {1, 0, 1, 0}; // in no bucket
            continue;
        }
        s.firstCol = bucketOf(box.left() - bounds.left(), index.cellWidth_, kCols - 1);
        s.lastCol = bucketOf(box.right() - bounds.left(), index.cellWidth_, kCols - 1);
        s.firstRow = bucketOf(box.top() - bounds.top(), index.cellHeight_, kRows - 1);
        s.lastRow = bucketOf(box.bottom() - bounds.top(), index.cellHeight_, kRows - 1);
        for (int r = s.firstRow; r <= s.lastRow; ++r) {
            for (int c = s.firstCol; c <= s.lastCol; ++c) {
                ++counts[r * kCols + c + 1];
            }
        }
    }
    for (int b = 0; b < kCols * kRows; ++b) {
        counts[b + 1] += counts[b];
    }
    // offsets_ keeps the start positions, and counts is reused as a write cursor per bucket.
    index.offsets_ = counts;
    index.entries_.resize(static_cast<std::size_t>(counts.back()));
    // counts[b] now is the next free slot of bucket b; filling in ascending i keeps every
    // bucket's list ascending.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Span &s = spans[i];
        for (int r = s.firstRow; r <= s.lastRow; ++r) {
            for (int c = s.firstCol; c <= s.lastCol; ++c) {
                // After this loop every counts[b] has advanced to offsets_[b + 1].
                index.entries_[static_cast<std::size_t>(counts[r * kCols + c]++)] = static_cast<int>(i);
            }
        }
    }
    return index;
}

std::span<const int> SpatialIndex::candidatesAt(const QPointF &point) const {
    // Empty offsets_ comes from a default index or from rejected bounds. containsHalfOpen is false
    // for NaN, so a NaN point never reaches bucketOf.
    if (offsets_.empty() || !containsHalfOpen(bounds_, point)) {
        return {};
    }
    const int col = bucketOf(point.x() - bounds_.left(), cellWidth_, kCols - 1);
    const int row = bucketOf(point.y() - bounds_.top(), cellHeight_, kRows - 1);
    const int bucket = row * kCols + col;
    const auto begin = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(bucket)]);
    const auto end = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(bucket) + 1]);
    return std::span<const int>(entries_).subspan(begin, end - begin);
}

} // namespace ballotra::geometry
