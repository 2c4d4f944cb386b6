#include "core/geometry/map_transform.h"

#include <algorithm>

namespace ballotra::geometry {

MapTransform MapTransform::fit(const QRectF &bounds, const QSizeF &size) {
    const double scale = std::min(size.width() / bounds.width(), size.height() / bounds.height());
    const double dx = (size.width() - bounds.width() * scale) / 2 - bounds.left() * scale;
    const double dy = (size.height() - bounds.height() * scale) / 2 - bounds.top() * scale;
    return {scale, dx, dy};
}

} // namespace ballotra::geometry
