/*
 * Builds the grid in counting-sort fashion: one pass finds the extent and count of the finite
 * points, a second gives each finite point a bucket and counts it, prefix sums turn the counts
 * into start offsets, and a last pass writes point indices into entries_, ascending within each
 * bucket.
 */
#include "core/geometry/point_grid.h"

#include <limits>

namespace ballotra::geometry {

namespace {

// About this many points per bucket.
constexpr double kPointsPerBucket = 2;
constexpr int kMaxSide = 1024;

} // namespace

PointGrid::PointGrid(std::span<const QPointF> points) : points_(points.begin(), points.end()) {
    minX_ = minY_ = std::numeric_limits<double>::infinity();
    maxX_ = maxY_ = -std::numeric_limits<double>::infinity();
    std::size_t usable = 0;
    for (const QPointF &p : points_) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            continue;
        }
        minX_ = std::min(minX_, p.x());
        maxX_ = std::max(maxX_, p.x());
        minY_ = std::min(minY_, p.y());
        maxY_ = std::max(maxY_, p.y());
        ++usable;
    }
    if (usable == 0) {
        return;
    }
    // A square grid of about sqrt(usable / 2) buckets per side: 200 usable points give side 10, so
    // 100 buckets of about two points each; never below 1 or above 1024.
    const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(usable) / kPointsPerBucket)), 1, kMaxSide);
    cols_ = rows_ = side;
    const double width = maxX_ - minX_;
    const double height = maxY_ - minY_;
    // A zero or overflowing extent puts everything in one column or row.
    invWidth_ = width > 0 && std::isfinite(cols_ / width) ? cols_ / width : 0;
    invHeight_ = height > 0 && std::isfinite(rows_ / height) ? rows_ / height : 0;

    // The extra offset lets bucket b end at offsets_[b + 1]. bucketOf starts every point at
    // offsets_.size(), which the fill pass reads as "no bucket" for non-finite points.
    offsets_.assign(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_) + 1, 0);
    std::vector<std::size_t> bucketOf(points_.size(), offsets_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const QPointF &p = points_[i];
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            continue;
        }
        bucketOf[i] = static_cast<std::size_t>(row(p.y()) * cols_ + column(p.x()));
        ++offsets_[bucketOf[i] + 1];
    }
    for (std::size_t b = 1; b < offsets_.size(); ++b) {
        offsets_[b] += offsets_[b - 1];
    }
    entries_.resize(offsets_.back());
    // fill holds each bucket's next free slot and advances as indices are written.
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (bucketOf[i] < offsets_.size()) {
            entries_[fill[bucketOf[i]]++] = i;
        }
    }
}

} // namespace ballotra::geometry
