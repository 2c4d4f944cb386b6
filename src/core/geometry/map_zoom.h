#pragma once
// Zoom limits, picture buckets and the mouse-wheel step shared by the map views.

#include "core/geometry/view_transform.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QWheelEvent;

namespace ballotra::geometry {

class MapZoom {
public:
    static constexpr double kMinScale = 0.5;     // smallest zoom the wheel reaches
    static constexpr double kDefaultMaxScale = 30;
    static constexpr double kCeilingMaxScale = 400;
    static constexpr double kPixelsPerUnitAtMax = 8000; // logical pixels per map unit at the deepest zoom
    static constexpr double kWheelStep = 0.1;

    enum class WheelDirection { TowardsUser, AwayFromUser };

    // The largest zoom factor a view of `viewSize` may reach over `mapBounds` (map units): the
    // zoom at which one map unit spans 8000 pixels, clamped to [30, 400]. 30 when there are no
    // bounds, the bounds are empty (left >= right or top >= bottom) or the view has no area, or the
    // fit scale is not finite and positive.
    static double maxScaleFor(const std::optional<QRectF> &mapBounds, const QSizeF &viewSize);

    // The zoom bucket (1, 2, 4, ...) for which pictures are recorded at zoom `scale`: 2 to the
    // power of log2(scale) rounded half away from zero, so the bucket becomes 2^k once the scale
    // reaches 2^k / sqrt(2). 1 for scales <= 1, NaN or infinite.
    static double bucketFor(double scale);

    // One wheel step: zooms out by 10 % (towards the user) or in by 10 % (away from the user),
    // about `pointer` (view pixels), keeping the zoom within [0.5, maxScale]. The zoom read from the
    // transform is the larger of its x and y axis scales. The result is stored in `view`, which
    // notifies when it changed.
    static void applyScroll(ViewTransform &view, const QPointF &pointer, WheelDirection direction, double maxScale);

    // The same for a wheel event: a negative vertical delta (wheel turned towards the user) zooms
    // out, a positive one zooms in. Uses angleDelta, or pixelDelta when the angle delta is zero;
    // an event without vertical movement (a sideways swipe) changes nothing.
    static void applyScroll(ViewTransform &view, const QWheelEvent &event, double maxScale);
};

} // namespace ballotra::geometry
