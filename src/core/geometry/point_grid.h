#pragma once
// A bucket grid over a fixed list of points that finds the points inside a rectangle.
//
// The other way round from SpatialIndex: there the regions are indexed and each point asks
// which region holds it; here the points are indexed and each region, as it is decoded, asks
// which points it may hold. That lets a table of regions be tested row by row, never kept.
//
// Contract
// - forEachIn(box, visit) calls visit(i) once for every point i with box.left() <= x <=
//   box.right() and box.top() <= y <= box.bottom() (the closed box), in ascending order of i
//   within each bucket, buckets row by row. Callers test exact containment themselves.
// - Points with a NaN or infinite coordinate are never visited; nor is anything for a box with
//   a NaN edge.
// Cost: building is two passes over the points; a query visits the buckets the box covers.

#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace ballotra::geometry {

class PointGrid {
public:
    PointGrid() = default;
    explicit PointGrid(std::span<const QPointF> points);

    std::size_t size() const { return points_.size(); }
    const QPointF &point(std::size_t i) const { return points_[i]; }

    template <typename Visit>
    void forEachIn(const QRectF &box, Visit &&visit) const {
        if (offsets_.empty()) {
            return;
        }
        const double left = box.left();
        const double right = box.right();
        const double top = box.top();
        const double bottom = box.bottom();
        if (!(left <= right && top <= bottom) || right < minX_ || left > maxX_ || bottom < minY_ || top > maxY_) {
            return; // also every NaN edge
        }
        const int col0 = column(left);
        const int col1 = column(right);
        const int row0 = row(top);
        const int row1 = row(bottom);
        for (int r = row0; r <= row1; ++r) {
            for (int c = col0; c <= col1; ++c) {
                const auto bucket = static_cast<std::size_t>(r * cols_ + c);
                for (std::size_t k = offsets_[bucket]; k < offsets_[bucket + 1]; ++k) {
                    const std::size_t i = entries_[k];
                    const QPointF &p = points_[i];
                    if (left <= p.x() && p.x() <= right && top <= p.y() && p.y() <= bottom) {
                        visit(i);
                    }
                }
            }
        }
    }

private:
    int column(double x) const { return clampIndex((x - minX_) * invWidth_, cols_); }
    int row(double y) const { return clampIndex((y - minY_) * invHeight_, rows_); }
    static int clampIndex(double at, int count) {
        if (!(at >= 0)) {
            return 0;
        }
        return at >= count ? count - 1 : static_cast<int>(at);
    }

    std::vector<QPointF> points_;
    double minX_ = 0;
    double minY_ = 0;
    double maxX_ = 0;
    double maxY_ = 0;
    double invWidth_ = 0;  // buckets per map unit
    double invHeight_ = 0;
    int cols_ = 0;
    int rows_ = 0;
    // Bucket b (row-major) lists entries_[offsets_[b] .. offsets_[b + 1]); empty: no points.
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> entries_;
};

} // namespace ballotra::geometry
