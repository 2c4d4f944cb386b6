#include "core/geometry/map_zoom.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ballotra::geometry {

double MapZoom::maxScaleFor(const std::optional<QRectF> &mapBounds, const QSizeF &viewSize) {
    if (!mapBounds) {
        return kDefaultMaxScale;
    }
    const QRectF &b = *mapBounds;
    if (b.left() >= b.right() || b.top() >= b.bottom() || !(viewSize.width() > 0) || !(viewSize.height() > 0)) {
        return kDefaultMaxScale;
    }
    const double fit = std::min(viewSize.width() / b.width(), viewSize.height() / b.height());
    if (!std::isfinite(fit) || !(fit > 0)) {
        return kDefaultMaxScale;
    }
    return std::clamp(kPixelsPerUnitAtMax / fit, kDefaultMaxScale, kCeilingMaxScale);
}

double MapZoom::bucketFor(double scale) {
    if (!std::isfinite(scale) || scale <= 1) {
        return 1;
    }
    const double k = std::round(std::log(scale) / 0.6931471805599453);
    return std::ldexp(1.0, static_cast<int>(k));
}

void MapZoom::applyScroll(ViewTransform &view, const QPointF &pointer, WheelDirection direction, double maxScale) {
    const QTransform &t = view.transform();
    const double sx = std::hypot(t.m11(), t.m12());
    const double sy = std::hypot(t.m21(), t.m22());
    const double current = std::max(sx, sy);
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    if (!invertible || !std::isfinite(current) || !(current > 0)) {
        return; // a collapsed or broken matrix cannot be zoomed about a point
    }
    const double sign = direction == WheelDirection::TowardsUser ? -1.0 : 1.0;
    const double wanted = current * (1 + kWheelStep * sign);
    const double next = std::max(kMinScale, std::min(wanted, maxScale));
    if (next == current) {
        return; // at a limit: the matrix stays exactly as it is
    }
    const double factor = next / current;
    const QPointF focus = inverse.map(pointer);
    // QTransform composes in row-vector order: translate() and scale() apply before the matrix
    // they are called on, so this is "matrix * T(focus) * S(factor) * T(-focus)" on column vectors.
    QTransform zoomed = t;
    zoomed.translate(focus.x(), focus.y());
    zoomed.scale(factor, factor);
    zoomed.translate(-focus.x(), -focus.y());
    view.setTransform(zoomed);
}

void MapZoom::applyScroll(ViewTransform &view, const QWheelEvent &event, double maxScale) {
    const int delta = event.angleDelta().y() != 0 ? event.angleDelta().y() : event.pixelDelta().y();
    if (delta == 0) {
        return;
    }
    applyScroll(view, event.position(), delta < 0 ? WheelDirection::TowardsUser : WheelDirection::AwayFromUser,
                maxScale);
}

} // namespace ballotra::geometry
