#pragma once
// Which of a list of regions holds a point, for many points against one list.
//
// Contract
// - locate(p) is SpatialIndex::hitTest(p, cells) for the cells it was built from: the lowest
//   position whose half-open box and fill path hold the point, -1 when none does; the
//   SpatialIndex contract applies (the bounds given must be the cells' bounds).
// - Fill paths long enough to gain from it are answered from a BandedPath, which answers as
//   the path does.
// - Keeps shared copies of the paths: the cells need not outlive it. Built once, it may be
//   asked from several threads at once.
// Cost: building indexes every long path once; a lookup reads one bucket and one band.

#include "core/geometry/banded_path.h"
#include "core/geometry/spatial_index.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <optional>
#include <vector>

namespace ballotra::geometry {

class RegionLocator {
public:
    // Locates nothing.
    RegionLocator() = default;

    template <HitTestCellList Cells>
    RegionLocator(const Cells &cells, const QRectF &bounds) : index_(SpatialIndex::build(cells, bounds)) {
        const auto count = static_cast<std::size_t>(cells.size());
        boxes_.reserve(count);
        paths_.reserve(count);
        banded_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            boxes_.push_back(cells[i].bounds);
            paths_.push_back(cells[i].fillPath);
            if (paths_.back().elementCount() >= BandedPath::kWorthIndexing) {
                banded_[i].emplace(paths_.back());
            }
        }
    }

    int locate(const QPointF &point) const;

private:
    SpatialIndex index_;
    std::vector<QRectF> boxes_;
    std::vector<QPainterPath> paths_;
    std::vector<std::optional<BandedPath>> banded_;
};

} // namespace ballotra::geometry
