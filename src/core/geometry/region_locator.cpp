/*
 * Walks the spatial index's candidates in order and returns the first whose half-open box and then
 * fill path hold the point, through the band index or the edge walk chosen when the locator was
 * built.
 */
#include "core/geometry/region_locator.h"

namespace ballotra::geometry {

int RegionLocator::locate(const QPointF &point) const {
    for (const int position : index_.candidatesAt(point)) {
        const auto i = static_cast<std::size_t>(position);
        if (i >= boxes_.size() || !SpatialIndex::containsHalfOpen(boxes_[i], point)) {
            continue;
        }
        const Answer &answer = answers_[i];
        if (answer.banded >= 0 ? banded_[static_cast<std::size_t>(answer.banded)].contains(point)
                               : BandedPath::contains(answer.path, point)) {
            return position;
        }
    }
    return -1;
}

} // namespace ballotra::geometry
