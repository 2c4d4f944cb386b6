/*
 * Tests MapProjection, which maps longitude and latitude to a plane whose y points south.
 * forExtent and forPoints fit a Lambert conformal cone to an area, checked against reference
 * values. They fall back to the empty, latitude-negating projection for no points, an
 * equator-centred cone or non-finite extents, and they handle areas across the antimeridian. The
 * second half checks the interpolation tables behind project(): they must stay within
 * kInterpolationTolerance of projectExact() across the globe, cover the fitted area and its
 * margin, leave non-finite and polar points to the closed formula, and play no part in equality.
 */
#include "core/geometry/map_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ballotra::geometry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Radians per degree; centralMeridian() reports radians.
constexpr double kDeg = 0.017453292519943295;

// --- MapProjection -------------------------------------------------------------------------------

TEST(MapProjection, NoPointsGiveTheEmptyProjectionWhichNegatesLatitude) {
    // With no points there is no extent, so the projection equals a default-constructed one.
    const MapProjection p = MapProjection::forPoints({});
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p, MapProjection());
    EXPECT_EQ(p.x(-100, 40), -100);
    // The empty projection keeps the longitude and negates the latitude.
    EXPECT_EQ(p.y(-100, 40), -40);
    EXPECT_EQ(p.project(-100, 40), QPointF(-100, -40));
}

// Reference values from PROJ (gdaltransform) for a sphere of radius 180/pi:
//   +proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +R=57.29577951308232
// The extent 30..48 N, 100..92 W puts the standard parallels at 33 and 45, the origin at 39 N
// and the central meridian at 96 W. PROJ's northing points north; the plane's y points south.
struct ReferencePoint {
    // Easting and northing as PROJ gives them; northing points north.
    double lon, lat, easting, northing;
};
constexpr ReferencePoint kReference[] = {
    {-75, 35, 16.9984236271467, -2.00866599874841},
    {-96, 39, 0, 0},
    {-100, 48, -2.69506612277125, 9.04721364330149},
    {-92, 30, 3.48601402529487, -8.91087870369804},
};

TEST(MapProjection, MatchesProjForAConeFittedToTheExtent) {
    // Latitudes 30..48 and longitudes -100..-92.
    const MapProjection p = MapProjection::forExtent(30, 48, -100, -92);
    // Snyder's worked example for these parallels gives n = 0.6304777 and F = 1.9550002.
    EXPECT_NEAR(p.coneConstant(), 0.6304777, 1e-7);
    EXPECT_NEAR(p.scaleFactor(), 1.9550002, 1e-7);
    // The central meridian is the middle of the longitude range, (-100 + -92) / 2 = -96, in
    // radians.
    EXPECT_DOUBLE_EQ(p.centralMeridian(), -96 * kDeg);
    for (const ReferencePoint &r : kReference) {
        SCOPED_TRACE(std::to_string(r.lon) + " " + std::to_string(r.lat));
        EXPECT_NEAR(p.x(r.lon, r.lat), r.easting, 1e-9);
        // Negated because the plane's y points south.
        EXPECT_NEAR(p.y(r.lon, r.lat), -r.northing, 1e-9);
    }
}

TEST(MapProjection, ForPointsTakesTheExtentOfLatitudeLongitudePairs) {
    // LatLon lists latitude first. Latitudes span 30..48 and longitudes -100..-92, the same extent
    // as given directly.
    const std::vector<LatLon> points{{35, -95}, {48, -100}, {30, -97}, {41, -92}};
    EXPECT_EQ(MapProjection::forPoints(points), MapProjection::forExtent(30, 48, -100, -92));
}

TEST(MapProjection, AreaAcrossTheAntimeridianIsOneContiguousRange) {
    // 172 E and 170 W, 18 degrees apart across the antimeridian.
    const std::vector<LatLon> points{{51, 172}, {53, -170}};
    const MapProjection p = MapProjection::forPoints(points);
    ASSERT_FALSE(p.isEmpty());
    // Taking 172 E as -188, the middle is (-188 + -170) / 2 = -179.
    EXPECT_DOUBLE_EQ(p.centralMeridian(), -179 * kDeg);
    const double west = p.x(172, 52);
    const double east = p.x(-170, 52);
    EXPECT_LT(west, east) << "172 E lies just west of 170 W";
    EXPECT_LT(east - west, 20) << "the two points are 18 degrees apart, not 342";
    // The two points sit 9 degrees on either side of the central meridian, at the same latitude,
    // so their x values mirror each other.
    EXPECT_NEAR(west, -east, 1e-9) << "both are 9 degrees from the central meridian";
}

TEST(MapProjection, OneLatitudeUsesTheSineOfIt) {
    // Both points share latitude 40, so the extent has a single latitude.
    const std::vector<LatLon> points{{40, -100}, {40, -90}};
    const MapProjection p = MapProjection::forPoints(points);
    // With one latitude the cone constant is the sine of that latitude, here sin 40°.
    EXPECT_DOUBLE_EQ(p.coneConstant(), std::sin(40 * kDeg));
    EXPECT_TRUE(std::isfinite(p.x(-95, 40)) && std::isfinite(p.y(-95, 40)));
}

TEST(MapProjection, EquatorGivesTheEmptyProjection) {
    const std::vector<LatLon> points{{0, -80}, {0, -60}};
    EXPECT_TRUE(MapProjection::forPoints(points).isEmpty());
    // From -10 to 10 the cone constant comes out as zero, and forExtent falls back to the empty
    // projection.
    EXPECT_TRUE(MapProjection::forExtent(-10, 10, -80, -60).isEmpty()) << "symmetric about the equator: n = 0";
}

TEST(MapProjection, NonFiniteExtentGivesTheEmptyProjection) {
    struct Extent {
        double minLat, maxLat, minLon, maxLon;
    };
    // Each case makes one bound NaN or infinite.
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
    // Any pair with a non-finite latitude or longitude is skipped before the extent is taken.
    const std::vector<LatLon> dirty{{kNaN, -170}, {30, -100}, {45, kInf}, {48, -92}, {-kInf, kNaN}};
    EXPECT_EQ(MapProjection::forPoints(dirty), MapProjection::forPoints(clean));
    const std::vector<LatLon> acrossTheAntimeridian{{51, 172}, {53, -170}};
    const std::vector<LatLon> acrossWithBadPoints{{51, 172}, {52, kInf}, {kNaN, 175}, {53, -170}, {52, -kInf}};
    // Dropping the bad pairs leaves the antimeridian handling unchanged.
    EXPECT_EQ(MapProjection::forPoints(acrossWithBadPoints), MapProjection::forPoints(acrossTheAntimeridian));
    const std::vector<LatLon> onlyBad{{kNaN, 1}, {2, kInf}};
    // When every pair is bad, no extent is left and the projection is empty.
    EXPECT_TRUE(MapProjection::forPoints(onlyBad).isEmpty());
}

TEST(MapProjection, DegenerateExtentsGiveEitherTheEmptyProjectionOrFiniteFactors) {
    struct Extent {
        double minLat, maxLat, minLon, maxLon;
    };
    // Whole-globe, single-pole, near-pole, hair-thin-at-equator and 1e300 extents.
    const Extent cases[] = {
        {-90, 90, -180, 180}, {90, 90, 0, 0},     {-90, -90, 0, 0},        {89.9999, 90, 0, 1},
        {-1e-12, 1e-12, 0, 1}, {1e300, 1e300, 0, 0}, {-1e300, 1e300, -1e300, 1e300},
    };
    for (const Extent &e : cases) {
        const MapProjection p = MapProjection::forExtent(e.minLat, e.maxLat, e.minLon, e.maxLon);
        const bool finite = std::isfinite(p.coneConstant()) && std::isfinite(p.scaleFactor()) &&
                            std::isfinite(p.rho0()) && std::isfinite(p.centralMeridian());
        EXPECT_TRUE(finite) << e.minLat << " " << e.maxLat << " " << e.minLon << " " << e.maxLon;
        // A non-empty projection never keeps a cone constant with magnitude below 1e-6.
        EXPECT_TRUE(p.isEmpty() || std::abs(p.coneConstant()) >= 1e-6);
    }
}

TEST(MapProjection, LongitudeDifferenceIsWrappedOnce) {
    // Central meridian 179 E: a point at 179 W is 2 degrees east, not 358 degrees west.
    const MapProjection p = MapProjection::forExtent(50, 56, 178, 180);
    // The longitude difference wraps only once: -179 minus 179 is -358, which wraps to +2, so -179
    // lies east of 179.
    EXPECT_GT(p.x(-179, 53), p.x(179, 53));
    // 177 E lies 2 degrees west of the meridian and 179 W 2 degrees east, so their x values mirror
    // each other.
    EXPECT_NEAR(p.x(-179, 53), -p.x(177, 53), 1e-9);
}

// --- Interpolation tables --------------------------------------------------------------------

struct FittedArea {
    const char *name;
    double minLat, maxLat, minLon, maxLon;
};

// Areas of every kind a load fits: a small and a large state, the whole country with Alaska
// and Hawaii, a far-northern area, one across the antimeridian, one south of the equator (a
// negative cone constant) and a single latitude.
constexpr FittedArea kAreas[] = {
    {"Rhode Island", 41.1, 42.1, -71.9, -71.1},
    {"California", 32.5, 42.0, -124.4, -114.1},
    {"United States", 18.9, 71.4, -179.2, -66.9},
    {"Alaska north", 60, 71.5, -168, -141},
    {"Aleutians", 51, 55, -188, -170}, // as forPoints gives it: 172 E shifted to -188
    {"Southern", -44, -10, 113, 154},
    {"One latitude", 40, 40, -100, -90},
};

// The largest difference between the interpolated and the closed formula over a grid that is
// not aligned with the table nodes; also counts how many points were interpolated.
struct Deviation {
    // The largest absolute difference between project() and projectExact(), in x or y.
    double worst = 0;
    // How many grid points project() answered from its tables.
    long interpolated = 0;
    long total = 0;
};

// Walks every latitude and longitude pair, comparing project() with projectExact().
Deviation deviationOver(const MapProjection &p, const std::vector<double> &lats, const std::vector<double> &lons) {
    Deviation d;
    for (const double lat : lats) {
        for (const double lon : lons) {
            const QPointF fast = p.project(lon, lat);
            const QPointF exact = p.projectExact(lon, lat);
            ++d.total;
            if (p.interpolates(lon, lat)) {
                ++d.interpolated;
            }
            // Where the exact value is not finite, the only check is that x agrees on finiteness;
            // such points stay out of worst.
            if (!std::isfinite(exact.x()) || !std::isfinite(exact.y())) {
                EXPECT_EQ(std::isfinite(fast.x()), std::isfinite(exact.x())) << lon << " " << lat;
                continue;
            }
            d.worst = std::max({d.worst, std::abs(fast.x() - exact.x()), std::abs(fast.y() - exact.y())});
        }
    }
    return d;
}

// Adds step repeatedly, so rounding decides whether the end value itself is included.
std::vector<double> steps(double from, double to, double step) {
    std::vector<double> out;
    for (double v = from; v <= to; v += step) {
        out.push_back(v);
    }
    return out;
}

// Shifts by 360 at most once, enough for the centre ± 40 offsets and the ±margin values used here.
double wrapped(double lon) { return lon < -180 ? lon + 360 : (lon > 180 ? lon - 360 : lon); }

TEST(MapProjectionTables, StayWithinTheirBoundOfTheClosedFormulaOverTheWholeGlobe) {
    for (const FittedArea &area : kAreas) {
        SCOPED_TRACE(area.name);
        // Each area must give a non-empty projection with tables.
        const MapProjection p = MapProjection::forExtent(area.minLat, area.maxLat, area.minLon, area.maxLon);
        ASSERT_FALSE(p.isEmpty());
        ASSERT_TRUE(p.hasTables());
        // Every latitude densely (steps of about 1/140 degree, never on a node) at longitudes
        // inside, beside and far from the area; then every longitude densely at a few latitudes.
        const double centre = (area.minLon + area.maxLon) / 2;
        std::vector<double> someLongitudes{-179.9, -120.3, -60.7, 0.1, 60.9, 120.2, 179.9};
        for (const double offset : {-40.3, -12.1, -4.7, -0.37, 0.0, 1.3, 5.1, 12.6, 40.2}) {
            someLongitudes.push_back(wrapped(centre + offset));
        }
        std::vector<double> someLatitudes = steps(-85.1, 85.1, 8.51);
        for (const double offset : {-9.7, -1.3, 0.0, 0.77, 3.3, 9.9}) {
            someLatitudes.push_back((area.minLat + area.maxLat) / 2 + offset);
        }
        // About 25,000 latitudes at 0.0071-degree steps, taken at 16 longitudes.
        const Deviation byLatitude = deviationOver(p, steps(-89.995, 89.995, 0.0071), someLongitudes);
        const Deviation byLongitude = deviationOver(p, someLatitudes, steps(-179.997, 179.997, 0.0173));
        // The 1e-12 allows for rounding in the comparison itself.
        EXPECT_LE(byLatitude.worst, MapProjection::kInterpolationTolerance + 1e-12);
        EXPECT_LE(byLongitude.worst, MapProjection::kInterpolationTolerance + 1e-12);
        // A count above zero shows the tables were actually used, not only the closed formula.
        EXPECT_GT(byLatitude.interpolated, 0);
        EXPECT_GT(byLongitude.interpolated, 0);
    }
}

TEST(MapProjectionTables, CoverTheFittedAreaAndItsMargin) {
    for (const FittedArea &area : kAreas) {
        SCOPED_TRACE(area.name);
        const MapProjection p = MapProjection::forExtent(area.minLat, area.maxLat, area.minLon, area.maxLon);
        // Stays just inside the table margin, so every grid point should be covered.
        const double margin = MapProjection::kTableMarginDegrees - 0.01;
        long missed = 0;
        for (double lat = area.minLat - margin; lat <= area.maxLat + margin; lat += 0.0917) {
            for (double lon = area.minLon - margin; lon <= area.maxLon + margin; lon += 0.0931) {
                const double inRange = wrapped(lon);
                // Near the poles the bound is not met at this grid step and the closed formula
                // takes over (the far north of the whole country's margin, beyond 78 degrees).
                if (!p.interpolates(inRange, lat) && std::abs(lat) <= 78) {
                    ++missed;
                }
                const QPointF fast = p.project(inRange, lat);
                const QPointF exact = p.projectExact(inRange, lat);
                // An ASSERT ends the whole test at the first point outside the tolerance.
                ASSERT_NEAR(fast.x(), exact.x(), MapProjection::kInterpolationTolerance + 1e-12) << inRange << " " << lat;
                ASSERT_NEAR(fast.y(), exact.y(), MapProjection::kInterpolationTolerance + 1e-12) << inRange << " " << lat;
            }
        }
        // Any point at or below 78 degrees that missed the tables counts against the coverage.
        EXPECT_EQ(missed, 0);
    }
}

TEST(MapProjectionTables, NonFiniteAndPolarPointsTakeTheClosedFormula) {
    const MapProjection p = MapProjection::forExtent(30, 48, -100, -92);
    // NaN and infinite inputs, both poles, and a latitude of 120.
    const QPointF cases[] = {{kNaN, 40}, {-95, kNaN}, {kInf, 40}, {-95, -kInf}, {-95, -90}, {-95, 90}, {-95, 120}};
    for (const QPointF &c : cases) {
        EXPECT_FALSE(p.interpolates(c.x(), c.y())) << c.x() << " " << c.y();
        const QPointF fast = p.project(c.x(), c.y());
        const QPointF exact = p.projectExact(c.x(), c.y());
        EXPECT_EQ(std::isfinite(fast.x()), std::isfinite(exact.x())) << c.x() << " " << c.y();
        if (std::isfinite(exact.x()) && std::isfinite(exact.y())) {
            // Where the closed formula is used, project() must return exactly the same point.
            EXPECT_EQ(fast, exact);
        }
    }
}

TEST(MapProjectionTables, EqualityIgnoresTheTables) {
    const MapProjection fitted = MapProjection::forExtent(30, 48, -100, -92);
    // Building from the four factors alone gives a projection without tables.
    const MapProjection bare(fitted.coneConstant(), fitted.scaleFactor(), fitted.rho0(), fitted.centralMeridian());
    EXPECT_FALSE(bare.hasTables());
    // Equality compares only the factors, so the fitted and bare projections are equal.
    EXPECT_EQ(fitted, bare);
    // Without tables, project() is the closed formula itself.
    EXPECT_EQ(bare.project(-95, 40), bare.projectExact(-95, 40));
    // The fitted one interpolates, so it only has to come within 1e-10 of the bare one.
    EXPECT_NEAR(fitted.project(-95.3, 40.7).x(), bare.project(-95.3, 40.7).x(), 1e-10);
}

} // namespace
