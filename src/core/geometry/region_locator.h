#pragma once
// Which of a list of regions holds a point, for many points against one list.
//
// Contract
// - locate(p) is SpatialIndex::hitTest(p, cells) for the cells it was built from: the lowest
//   position whose half-open box and fill path hold the point, -1 when none does; the
//   SpatialIndex contract applies (the bounds given must be the cells' bounds).
// - Every fill path is answered from a BandedPath, which answers as the path does, never from
//   the path itself: a path caches its control rectangle on first use inside data its copies
//   share, so asking the cells' paths from workers would race with the UI thread drawing and
//   hit testing the same cells.
// - Keeps nothing of the cells: they need not outlive it. Built once, it may be asked from
//   several threads at once.
// Cost: building indexes every path once; a lookup reads one bucket and one band.

#include "core/geometry/banded_path.h"
#include "core/geometry/spatial_index.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <cstddef>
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
        banded_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            boxes_.push_back(cells[i].bounds);
            banded_.emplace_back(cells[i].fillPath);
        }
    }

    int locate(const QPointF &point) const;

private:
    SpatialIndex index_;
    std::vector<QRectF> boxes_;
    std::vector<BandedPath> banded_;
};

} // namespace ballotra::geometry
