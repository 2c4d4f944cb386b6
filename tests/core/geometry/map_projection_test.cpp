#include "core/geometry/map_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ballotra::geometry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDeg = 0.017453292519943295;

// --- MapProjection -------------------------------------------------------------------------------

TEST(MapProjection, NoPointsGiveTheEmptyProjectionWhichNegatesLatitude) {
    const MapProjection p = MapProjection::forPoints({});
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p, MapProjection());
    EXPECT_EQ(p.x(-100, 40), -100);
    EXPECT_EQ(p.y(-100, 40), -40);
    EXPECT_EQ(p.project(-100, 40), QPointF(-100, -40));
}

// Reference values from PROJ (gdaltransform) for a sphere of radius 180/pi:
//   +proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +R=57.29577951308232
// The extent 30..48 N, 100..92 W puts the standard parallels at 33 and 45, the origin at 39 N
// and the central meridian at 96 W. PROJ's northing points north; the plane's y points south.
struct ReferencePoint {
    double lon, lat, easting, northing;
};
constexpr ReferencePoint kReference[] = {
    {-75, 35, 16.9984236271467, -2.00866599874841},
    {-96, 39, 0, 0},
    {-100, 48, -2.69506612277125, 9.04721364330149},
    {-92, 30, 3.48601402529487, -8.91087870369804},
};

TEST(MapProjection, MatchesProjForAConeFittedToTheExtent) {
    const MapProjection p = MapProjection::forExtent(30, 48, -100, -92);
    // Snyder's worked example for these parallels gives n = 0.6304777 and F = 1.9550002.
    EXPECT_NEAR(p.coneConstant(), 0.6304777, 1e-7);
    EXPECT_NEAR(p.scaleFactor(), 1.9550002, 1e-7);
    EXPECT_DOUBLE_EQ(p.centralMeridian(), -96 * kDeg);
    for (const ReferencePoint &r : kReference) {
        SCOPED_TRACE(std::to_string(r.lon) + " " + std::to_string(r.lat));
        EXPECT_NEAR(p.x(r.lon, r.lat), r.easting, 1e-9);
        EXPECT_NEAR(p.y(r.lon, r.lat), -r.northing, 1e-9);
    }
}

TEST(MapProjection, ForPointsTakesTheExtentOfLatitudeLongitudePairs) {
    const std::vector<LatLon> points{{35, -95}, {48, -100}, {30, -97}, {41, -92}};
    EXPECT_EQ(MapProjection::forPoints(points), MapProjection::forExtent(30, 48, -100, -92));
}

TEST(MapProjection, AreaAcrossTheAntimeridianIsOneContiguousRange) {
    const std::vector<LatLon> points{{51, 172}, {53, -170}};
    const MapProjection p = MapProjection::forPoints(points);
    ASSERT_FALSE(p.isEmpty());
    EXPECT_DOUBLE_EQ(p.centralMeridian(), -179 * kDeg);
    const double west = p.x(172, 52);
    const double east = p.x(-170, 52);
    EXPECT_LT(west, east) << "172 E lies just west of 170 W";
    EXPECT_LT(east - west, 20) << "the two points are 18 degrees apart, not 342";
    EXPECT_NEAR(west, -east, 1e-9) << "both are 9 degrees from the central meridian";
}

TEST(MapProjection, OneLatitudeUsesTheSineOfIt) {
    const std::vector<LatLon> points{{40, -100}, {40, -90}};
    const MapProjection p = MapProjection::forPoints(points);
    EXPECT_DOUBLE_EQ(p.coneConstant(), std::sin(40 * kDeg));
    EXPECT_TRUE(std::isfinite(p.x(-95, 40)) && std::isfinite(p.y(-95, 40)));
}

TEST(MapProjection, EquatorGivesTheEmptyProjection) {
    const std::vector<LatLon> points{{0, -80}, {0, -60}};
    EXPECT_TRUE(MapProjection::forPoints(points).isEmpty());
    EXPECT_TRUE(MapProjection::forExtent(-10, 10, -80, -60).isEmpty()) << "symmetric about the equator: n = 0";
}

TEST(MapProjection, NonFiniteExtentGivesTheEmptyProjection) {
    struct Extent {
        double minLat, maxLat, minLon, maxLon;
    };
    const Extent cases[] = {
        {kNaN, 48, -100, -92}, {30, kInf, -100, -92}, {30, 48, -kInf, -92}, {30, 48, -100, kNaN},
    };
    for (const Extent &e : cases) {
        EXPECT_TRUE(MapProjection::forExtent(e.minLat, e.maxLat, e.minLon, e.maxLon).isEmpty())
            << e.minLat << " " << e.maxLat << " " << e.minLon << " " << e.maxLon;
    }
}

TEST(MapProjection, PointsWithNonFiniteCoordinatesAreLeftOut) {
    const std::vector<LatLon> clean{{30, -100}, {48, -92}};
    const std::vector<LatLon> dirty{{kNaN, -170}, {30, -100}, {45, kInf}, {48, -92}, {-kInf, kNaN}};
    EXPECT_EQ(MapProjection::forPoints(dirty), MapProjection::forPoints(clean));
    const std::vector<LatLon> acrossTheAntimeridian{{51, 172}, {53, -170}};
    const std::vector<LatLon> acrossWithBadPoints{{51, 172}, {52, kInf}, {kNaN, 175}, {53, -170}, {52, -kInf}};
    EXPECT_EQ(MapProjection::forPoints(acrossWithBadPoints), MapProjection::forPoints(acrossTheAntimeridian));
    const std::vector<LatLon> onlyBad{{kNaN, 1}, {2, kInf}};
    EXPECT_TRUE(MapProjection::forPoints(onlyBad).isEmpty());
}

TEST(MapProjection, DegenerateExtentsGiveEitherTheEmptyProjectionOrFiniteFactors) {
    struct Extent {
        double minLat, maxLat, minLon, maxLon;
    };
    const Extent cases[] = {
        {-90, 90, -180, 180}, {90, 90, 0, 0},     {-90, -90, 0, 0},        {89.9999, 90, 0, 1},
        {-1e-12, 1e-12, 0, 1}, {1e300, 1e300, 0, 0}, {-1e300, 1e300, -1e300, 1e300},
    };
    for (const Extent &e : cases) {
        const MapProjection p = MapProjection::forExtent(e.minLat, e.maxLat, e.minLon, e.maxLon);
        const bool finite = std::isfinite(p.coneConstant()) && std::isfinite(p.scaleFactor()) &&
                            std::isfinite(p.rho0()) && std::isfinite(p.centralMeridian());
        EXPECT_TRUE(finite) << e.minLat << " " << e.maxLat << " " << e.minLon << " " << e.maxLon;
        EXPECT_TRUE(p.isEmpty() || std::abs(p.coneConstant()) >= 1e-6);
    }
}

TEST(MapProjection, LongitudeDifferenceIsWrappedOnce) {
    // Central meridian 179 E: a point at 179 W is 2 degrees east, not 358 degrees west.
    const MapProjection p = MapProjection::forExtent(50, 56, 178, 180);
    EXPECT_GT(p.x(-179, 53), p.x(179, 53));
    EXPECT_NEAR(p.x(-179, 53), -p.x(177, 53), 1e-9);
}

} // namespace
