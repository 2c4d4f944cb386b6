/*
 * Files integer items in a uniform grid of buckets over an extent, one copy under every cell their
 * box overlaps, and answers box queries by gathering the touched buckets, then sorting and
 * deduplicating. Coordinates outside the extent clamp to the border cells, so no box is ever
 * dropped. remove scans only the cells of the box it is given, so it needs the box the item was
 * inserted with.
 */
#pragma once
// A uniform grid of buckets over a bounding box, holding items by their bounding boxes: the
// candidate search behind point location and crossing checks. Queries return each item once.

#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ballotra::sample {

class BoxGrid {
public:
    // A cell size of zero or less becomes 1. Each axis gets one cell beyond ceil(width / cell):
    // width 10 with cell 3 gives 4 + 1 = 5 columns.
    BoxGrid(const Box &extent, double cellSize) : extent_(extent), cell_(cellSize > 0 ? cellSize : 1) {
        nx_ = std::max(1, static_cast<int>(std::ceil((extent.maxX - extent.minX) / cell_)) + 1);
        ny_ = std::max(1, static_cast<int>(std::ceil((extent.maxY - extent.minY) / cell_)) + 1);
        // Keeps the grid at or below 2,000,000 cells by doubling the cell size and halving the
        // counts, rounding up: 2000 × 2000 cells become 1000 × 1000 at twice the size.
        while (static_cast<long long>(nx_) * ny_ > 2'000'000) {
            cell_ *= 2;
            nx_ = (nx_ + 1) / 2;
            ny_ = (ny_ + 1) / 2;
        }
        buckets_.resize(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_));
    }

    void insert(int item, const Box &box) {
        forCells(box, [&](std::vector<int> &bucket) { bucket.push_back(item); });
    }

    // Erases at most one occurrence per bucket.
    void remove(int item, const Box &box) {
        forCells(box, [&](std::vector<int> &bucket) {
            auto it = std::find(bucket.begin(), bucket.end(), item);
            if (it != bucket.end()) bucket.erase(it);
        });
    }

    // Items whose buckets overlap the box, each once, in ascending order.
    std::vector<int> query(const Box &box) const {
        std::vector<int> found;
        const int x0 = cellX(box.minX), x1 = cellX(box.maxX), y0 = cellY(box.minY), y1 = cellY(box.maxY);
        for (int j = y0; j <= y1; ++j) {
            for (int i = x0; i <= x1; ++i) {
                const auto &bucket = buckets_[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(i)];
                found.insert(found.end(), bucket.begin(), bucket.end());
            }
        }
        // An item spanning several cells is collected once per cell; sorting then unique gives
        // each item once, in ascending order.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

private:
    template <typename F> void forCells(const Box &box, F &&f) {
        const int x0 = cellX(box.minX), x1 = cellX(box.maxX), y0 = cellY(box.minY), y1 = cellY(box.maxY);
        for (int j = y0; j <= y1; ++j) {
            for (int i = x0; i <= x1; ++i) f(buckets_[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(i)]);
        }
    }
    // Flooring and clamping map any x, even one beyond the extent, to a column in 0..nx_-1.
    int cellX(double x) const { return std::clamp(static_cast<int>(std::floor((x - extent_.minX) / cell_)), 0, nx_ - 1); }
    int cellY(double y) const { return std::clamp(static_cast<int>(std::floor((y - extent_.minY) / cell_)), 0, ny_ - 1); }

    Box extent_;
    double cell_;
    int nx_ = 1, ny_ = 1;
    // Row-major: cell (i, j) is at j * nx_ + i.
    std::vector<std::vector<int>> buckets_;
};

} // namespace ballotra::sample
