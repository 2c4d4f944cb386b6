#pragma once
// Which of a list of regions holds a point, for many points against one list.
//
// Contract
// - locate(p) is SpatialIndex::hitTest(p, cells) for the cells it was built from: the lowest
//   position whose half-open box and fill path hold the point, -1 when none does; the
//   SpatialIndex contract applies (the bounds given must be the cells' bounds).
// - Every fill path is answered as BandedPath answers, never by the path's own contains: a
//   path caches its control rectangle on first use inside data its copies share, so asking
//   the cells' paths from workers would race with the UI thread drawing and hit testing the
//   same cells. Long outlines (counties, districts), asked about many points, get a band
//   index; short ones (precincts), each asked about a point or two, are walked edge by edge
//   (BandedPath::contains(path, point)), which only reads their elements: indexing thousands
//   of short paths that are asked once cost more than the answers.
// - Keeps no reference to the cells: they need not outlive it (it holds copies of the short
//   paths, which share their data). Built once, it may be asked from several threads at once.
// Cost: building indexes every long path once; a lookup reads one bucket and one band, or
// the edges of one short path.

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
        answers_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            boxes_.push_back(cells[i].bounds);
            const QPainterPath &path = cells[i].fillPath;
            if (path.elementCount() > kIndexedFrom) {
                answers_.push_back(Answer{static_cast<int>(banded_.size()), {}});
                banded_.emplace_back(path);
            } else {
                answers_.push_back(Answer{-1, path});
            }
        }
    }

    // Paths with more elements than this get a band index.
    static constexpr int kIndexedFrom = 256;

    int locate(const QPointF &point) const;

private:
    // How region i is answered: from banded_[banded] when that is 0 or more, else from `path`.
    struct Answer {
        int banded = -1;
        QPainterPath path;
    };
    SpatialIndex index_;
    std::vector<QRectF> boxes_;
    std::vector<Answer> answers_;
    std::vector<BandedPath> banded_;
};

} // namespace ballotra::geometry
