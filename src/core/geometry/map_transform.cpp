/*
 * Builds the view mapping for a map: fit takes the one uniform scale that shows the bounds whole
 * and centres the spare room, and fitInView fits into the view shrunk by viewMargin on each side,
 * then shifts the result back by that margin.
 */
#include "core/geometry/map_transform.h"

#include <algorithm>

namespace ballotra::geometry {

MapTransform MapTransform::fit(const QRectF &bounds, const QSizeF &size) {
    const double scale = std::min(size.width() / bounds.width(), size.height() / bounds.height());
    const double dx = (size.width() - bounds.width() * scale) / 2 - bounds.left() * scale;
    const double dy = (size.height() - bounds.height() * scale) / 2 - bounds.top() * scale;
    return {scale, dx, dy};
}

double MapTransform::viewMargin(const QSizeF &size) {
    constexpr double kFraction = 0.03;
    constexpr double kMaximum = 24;
    const double smaller = std::min(size.width(), size.height());
    return smaller > 0 ? std::min(kMaximum, smaller * kFraction) : 0.0;
}

MapTransform MapTransform::fitInView(const QRectF &bounds, const QSizeF &size) {
    const double margin = viewMargin(size);
    // Example: a 400 by 300 view keeps min(24, 300 * 0.03) = 9 px free on every side, so the
    // bounds are fitted into 382 by 282.
    const MapTransform inner = fit(bounds, QSizeF(size.width() - 2 * margin, size.height() - 2 * margin));
    return {inner.scale(), inner.dx() + margin, inner.dy() + margin};
}

} // namespace ballotra::geometry
