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

TEST(MapTransform, ToGeoUndoesFit) {
    const MapTransform t = MapTransform::fit(QRectF(-12.5, -3.25, 7.5, 4), QSizeF(1187, 733));
    for (const QPointF plane : {QPointF(-12.5, -3.25), QPointF(-5, 0.75), QPointF(-8.123, -1.5), QPointF(40, -90)}) {
        const QPointF back = t.toGeo(t.toView(plane));
        EXPECT_NEAR(back.x(), plane.x(), 1e-9) << geotext::str(plane);
        EXPECT_NEAR(back.y(), plane.y(), 1e-9) << geotext::str(plane);
    }
}

} // namespace
