#include "core/geometry/region_locator.h"

namespace ballotra::geometry {

int RegionLocator::locate(const QPointF &point) const {
    for (const int position : index_.candidatesAt(point)) {
        const auto i = static_cast<std::size_t>(position);
        if (i >= boxes_.size() || !SpatialIndex::containsHalfOpen(boxes_[i], point)) {
            continue;
        }
        if (banded_[i].contains(point)) {
            return position;
        }
    }
    return -1;
}

} // namespace ballotra::geometry
