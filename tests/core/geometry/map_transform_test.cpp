/*
 * Checks how MapTransform frames a bounds rectangle in a view, and that toGeo inverts toView. Each
 * fit case gives the bounds, a view size, the expected scale and the view rectangle the bounds
 * should land in. The test sends the bounds' top-left and bottom-right corners through toView and
 * compares them with that rectangle, so in these expectations the top stays at the top. fit uses
 * the whole view; fitInView first shrinks it by viewMargin on every side. Both centre the bounds
 * along the axis that has room to spare.
 */
#include "core/geometry/map_transform.h"

#include "geometry_text.h"

#include <gtest/gtest.h>

using namespace ballotra::geometry;

namespace {

struct FitCase {
    QRectF bounds;
    QSizeF size;
    double scale;
    QRectF shownAt; // where the bounds land in the view
};

TEST(MapTransform, FitShowsTheBoundsWholeAndCentredAtTheLargestScale) {
    // Worked case: 10 × 5 in 200 × 200 gives min(200/10, 200/5) = 20, a 200 × 100 image centred at
    // y = (200 − 100)/2 = 50. The second row moves the same bounds and must land in the same
    // place. The 2 × 8 bounds in 300 × 200 are height-bound at 25 and centred at x = (300 − 50)/2
    // = 125.
    const FitCase cases[] = {
        {QRectF(0, 0, 10, 5), QSizeF(200, 200), 20, QRectF(0, 50, 200, 100)},
        {QRectF(-110, -45, 10, 5), QSizeF(200, 200), 20, QRectF(0, 50, 200, 100)},
        {QRectF(3, -7, 2, 8), QSizeF(300, 200), 25, QRectF(125, 0, 50, 200)},
        {QRectF(0, 0, 4, 3), QSizeF(400, 300), 100, QRectF(0, 0, 400, 300)},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bounds));
        const MapTransform t = MapTransform::fit(c.bounds, c.size);
        EXPECT_DOUBLE_EQ(t.scale(), c.scale);
        const QPointF topLeft = t.toView(c.bounds.topLeft());
        const QPointF bottomRight = t.toView(c.bounds.bottomRight());
        EXPECT_NEAR(topLeft.x(), c.shownAt.left(), 1e-9);
        EXPECT_NEAR(topLeft.y(), c.shownAt.top(), 1e-9);
        EXPECT_NEAR(bottomRight.x(), c.shownAt.right(), 1e-9);
        EXPECT_NEAR(bottomRight.y(), c.shownAt.bottom(), 1e-9);
    }
}

TEST(MapTransform, FitInViewKeepsAMarginOnEverySideAndStaysCentred) {
    // margin = 3% of the smaller side, at most 24 px.
    const FitCase cases[] = {
        // 200 × 200: margin 6; the 10 × 5 bounds fill the 188 px inner width.
        {QRectF(0, 0, 10, 5), QSizeF(200, 200), 18.8, QRectF(6, 53, 188, 94)},
        // 400 × 300: margin 9; the 4 × 3 bounds fill the inner 382 × 282 height-first.
        {QRectF(0, 0, 4, 3), QSizeF(400, 300), 94, QRectF(12, 9, 376, 282)},
        // 1200 × 1000: the margin stops at 24 px.
        {QRectF(-10, -10, 20, 20), QSizeF(1200, 1000), 47.6, QRectF(124, 24, 952, 952)},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bounds));
        const MapTransform t = MapTransform::fitInView(c.bounds, c.size);
        EXPECT_NEAR(t.scale(), c.scale, 1e-9);
        const QPointF topLeft = t.toView(c.bounds.topLeft());
        const QPointF bottomRight = t.toView(c.bounds.bottomRight());
        EXPECT_NEAR(topLeft.x(), c.shownAt.left(), 1e-9);
        EXPECT_NEAR(topLeft.y(), c.shownAt.top(), 1e-9);
        EXPECT_NEAR(bottomRight.x(), c.shownAt.right(), 1e-9);
        EXPECT_NEAR(bottomRight.y(), c.shownAt.bottom(), 1e-9);
        // These margin checks do not depend on the listed positions, so they hold for any case
        // added: a positive margin, and no corner nearer than it to a view edge.
        const double margin = MapTransform::viewMargin(c.size);
        EXPECT_GT(margin, 0);
        EXPECT_GE(std::min(topLeft.x(), topLeft.y()), margin - 1e-9) << "touches the top or left edge";
        EXPECT_LE(bottomRight.x(), c.size.width() - margin + 1e-9) << "touches the right edge";
        EXPECT_LE(bottomRight.y(), c.size.height() - margin + 1e-9) << "touches the bottom edge";
        // A round trip from the centre checks that toGeo undoes the same offset and scale that
        // fitInView chose.
        const QPointF back = t.toGeo(t.toView(c.bounds.center()));
        EXPECT_NEAR(back.x(), c.bounds.center().x(), 1e-9);
        EXPECT_NEAR(back.y(), c.bounds.center().y(), 1e-9);
    }
    // An empty view gets a margin of zero.
    EXPECT_EQ(MapTransform::viewMargin(QSizeF(0, 0)), 0);
}

TEST(MapTransform, ToGeoUndoesFit) {
    const MapTransform t = MapTransform::fit(QRectF(-12.5, -3.25, 7.5, 4), QSizeF(1187, 733));
    // (40, −90) lies far outside the fitted bounds, so the round trip must hold across the plane
    // and not only inside the framed part.
    for (const QPointF plane : {QPointF(-12.5, -3.25), QPointF(-5, 0.75), QPointF(-8.123, -1.5), QPointF(40, -90)}) {
        const QPointF back = t.toGeo(t.toView(plane));
        EXPECT_NEAR(back.x(), plane.x(), 1e-9) << geotext::str(plane);
        EXPECT_NEAR(back.y(), plane.y(), 1e-9) << geotext::str(plane);
    }
}

} // namespace
