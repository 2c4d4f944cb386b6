/*
 * Checks MapZoom's static helpers against a ViewTransform. The helpers give the largest zoom
 * allowed for some map bounds, the power-of-two bucket a scale falls in, and wheel steps that
 * scale the view's QTransform about the pointer. The wheel tests set a start transform, apply one
 * step with an upper limit, and read the zoom back through zoomOf. They also check that the map
 * point first under the pointer still maps to it. A QSignalSpy on transformChanged shows whether
 * the view really changed: steps clamped to no change, and events with no vertical movement, must
 * emit nothing.
 */
#include "core/geometry/map_zoom.h"
#include "core/geometry/view_transform.h"

#include "geometry_text.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <optional>

using namespace ballotra::geometry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Length of each row of the linear part. For a uniform scale without rotation, such as zoomedAt(3,
// …), both rows give 3.
double zoomOf(const QTransform &t) { return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22())); }

TEST(MapZoom, MaxScaleTargets8000PixelsPerMapUnitWithinLimits) {
    struct Case {
        std::optional<QRectF> bounds;
        QSizeF view;
        double expected;
    };
    // Expected values lie in 30..400. The fit is the smaller of view width / bounds width and view
    // height / bounds height; 8000 is divided by it and the result is clamped. A missing, empty,
    // inverted or NaN input falls back to 30, and so does a fit that overflows: 800 / 1e-320 is
    // infinite.
    const Case cases[] = {
        {std::nullopt, QSizeF(800, 600), 30},
        {QRectF(0, 0, 10, 10), QSizeF(0, 600), 30},
        {QRectF(0, 0, 10, 10), QSizeF(800, -1), 30},
        {QRectF(5, 0, 0, 10), QSizeF(800, 600), 30},        // left == right
        {QRectF(0, 0, 10, -2), QSizeF(800, 600), 30},       // top > bottom
        {QRectF(0, 0, 8, 6), QSizeF(800, 600), 80},         // fit 100 -> 8000 / 100
        {QRectF(0, 0, 80, 60), QSizeF(800, 600), 400},      // fit 10 -> 800, clamped
        {QRectF(0, 0, 0.8, 0.6), QSizeF(800, 600), 30},     // fit 1000 -> 8, clamped
        {QRectF(0, 0, 8, 3), QSizeF(800, 600), 80},         // the smaller of 100 and 200
        {QRectF(0, 0, kNaN, 6), QSizeF(800, 600), 30},
        {QRectF(0, 0, 1e-320, 1e-320), QSizeF(800, 600), 30}, // fit is infinite
        {QRectF(0, 0, 8, 6), QSizeF(kInf, kInf), 30},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(MapZoom::maxScaleFor(c.bounds, c.view), c.expected)
            << (c.bounds ? ::testing::PrintToString(*c.bounds) : std::string("no bounds")) << " in "
            << c.view.width() << "x" << c.view.height();
    }
}

TEST(MapZoom, BucketIsThePowerOfTwoNearestInLogScale) {
    struct Case {
        double scale;
        double bucket;
    };
    // Boundaries sit at √2 times each power of two, the midpoints in log scale. 1.414 parts 1 from
    // 2, so 1.4 → 1 and 1.42 → 2. 2.828 parts 2 from 4, and 362.04 parts 256 from 512. Anything
    // below 1, negative or non-finite gives 1, so 0.7 does not reach 0.5.
    const Case cases[] = {
        {kNaN, 1}, {-kInf, 1}, {kInf, 1}, {-3, 1},   {0.7, 1},   {1, 1},       {1.4, 1},   {1.42, 2},
        {2, 2},    {2.82, 2},  {2.83, 4}, {3, 4},    {5.65, 4},  {5.66, 8},    {400, 512}, {362, 256},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MapZoom::bucketFor(c.scale), c.bucket) << "scale " << c.scale;
    }
}

// Maps p to p × scale + (dx, dy), so dx and dy are in view pixels.
QTransform zoomedAt(double scale, double dx, double dy) { return QTransform(scale, 0, 0, scale, dx, dy); }

TEST(MapZoom, WheelStepsTenPercentAndKeepsThePointUnderThePointer) {
    struct Case {
        const char *name;
        QTransform start;
        MapZoom::WheelDirection direction;
        double expectedZoom;
    };
    // One step multiplies the zoom by 1.1 or 0.9, so 3 becomes 3.3. 0.52 × 0.9 = 0.468 is raised
    // to 0.5, and 78 × 1.1 = 85.8 is cut to the limit 80 passed to applyScroll.
    const Case cases[] = {
        {"in from 1", QTransform(), MapZoom::WheelDirection::AwayFromUser, 1.1},
        {"out from 1", QTransform(), MapZoom::WheelDirection::TowardsUser, 0.9},
        {"in from a panned 3", zoomedAt(3, -120, 40), MapZoom::WheelDirection::AwayFromUser, 3.3},
        {"out at 0.52 stops at 0.5", zoomedAt(0.52, 10, 10), MapZoom::WheelDirection::TowardsUser, 0.5},
        {"in near the maximum stops there", zoomedAt(78, -500, -300), MapZoom::WheelDirection::AwayFromUser, 80},
    };
    const QPointF pointer(317, 211);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewTransform view;
        view.setTransform(c.start);
        // The map point under the pointer before the step, found through the inverse of the start
        // transform. After the step it must map back to the pointer, so the zoom is anchored there
        // and not at the origin.
        const QPointF under = c.start.inverted().map(pointer);
        MapZoom::applyScroll(view, pointer, c.direction, 80);
        EXPECT_NEAR(zoomOf(view.transform()), c.expectedZoom, 1e-12);
        const QPointF after = view.transform().map(under);
        EXPECT_NEAR(after.x(), pointer.x(), 1e-9);
        EXPECT_NEAR(after.y(), pointer.y(), 1e-9);
    }
}

TEST(MapZoom, StepAtALimitLeavesTheTransformAndListenersAlone) {
    ViewTransform view;
    view.setTransform(zoomedAt(80, -500, -300));
    // The spy is made after the first setTransform, so that call is not counted.
    QSignalSpy spy(&view, &ViewTransform::transformChanged);
    MapZoom::applyScroll(view, QPointF(10, 10), MapZoom::WheelDirection::AwayFromUser, 80);
    EXPECT_EQ(view.transform(), zoomedAt(80, -500, -300));

    view.setTransform(zoomedAt(0.5, 3, 4));
    // The single count is the setTransform just above, which proves the step at 80 emitted
    // nothing.
    ASSERT_EQ(spy.count(), 1);
    MapZoom::applyScroll(view, QPointF(10, 10), MapZoom::WheelDirection::TowardsUser, 80);
    EXPECT_EQ(view.transform(), zoomedAt(0.5, 3, 4));
    EXPECT_EQ(spy.count(), 1);
}

TEST(MapZoom, WheelEventTowardsTheUserZoomsOut) {
    struct Case {
        QPoint angleDelta;
        QPoint pixelDelta;
        double expectedZoom;
    };
    // Each step starts at zoom 2 with the limit 400, so 1.8 and 2.2 are one step out and one step
    // in. A negative y means towards the user. When angleDelta is zero, the sign of pixelDelta
    // decides.
    const Case cases[] = {
        {QPoint(0, -120), QPoint(), 1.8},  // wheel turned towards the user
        {QPoint(0, 120), QPoint(), 2.2},   // away from the user
        {QPoint(0, 0), QPoint(0, -7), 1.8}, // a touchpad reporting pixels only
    };
    for (const Case &c : cases) {
        ViewTransform view;
        view.setTransform(zoomedAt(2, 0, 0));
        QSignalSpy spy(&view, &ViewTransform::transformChanged);
        // QWheelEvent takes the pixel delta before the angle delta.
        const QWheelEvent event(QPointF(50, 60), QPointF(50, 60), c.pixelDelta, c.angleDelta, Qt::NoButton,
                                Qt::NoModifier, Qt::NoScrollPhase, false);
        MapZoom::applyScroll(view, event, 400);
        EXPECT_NEAR(zoomOf(view.transform()), c.expectedZoom, 1e-12) << c.angleDelta.y() << " " << c.pixelDelta.y();
        ASSERT_EQ(spy.count(), 1);
        // The signal is sent once per step and carries the new transform.
        EXPECT_EQ(spy.at(0).at(0).value<QTransform>(), view.transform());
        // At zoom 2 with no translation, the pointer (50, 60) lies over map point (25, 30), and it
        // must still do so after the step.
        EXPECT_EQ(view.transform().map(QPointF(25, 30)), QPointF(50, 60)) << "the point under the pointer stays";
    }
}

TEST(MapZoom, WheelEventWithoutVerticalMovementChangesNothing) {
    // Each pair is {angleDelta, pixelDelta}. Only the x part moves, or nothing does, so no zoom
    // direction can be read.
    const QPoint cases[][2] = {
        {QPoint(120, 0), QPoint()},     // sideways wheel
        {QPoint(0, 0), QPoint(-40, 0)}, // sideways swipe on a touchpad
        {QPoint(), QPoint()},           // no movement at all
    };
    for (const auto &c : cases) {
        ViewTransform view;
        view.setTransform(zoomedAt(2, 5, 7));
        QSignalSpy spy(&view, &ViewTransform::transformChanged);
        const QWheelEvent event(QPointF(50, 60), QPointF(50, 60), c[1], c[0], Qt::NoButton, Qt::NoModifier,
                                Qt::NoScrollPhase, false);
        MapZoom::applyScroll(view, event, 400);
        EXPECT_EQ(view.transform(), zoomedAt(2, 5, 7)) << c[0].x() << " " << c[1].x();
        EXPECT_EQ(spy.count(), 0);
    }
}

} // namespace
