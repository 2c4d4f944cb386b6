/*
 * Tests the WKB decoder in GeometryParser using blobs built by the wkb helpers. The parameterised
 * cases decode each blob in four ways and check that they agree: to rings and bounds, to painter
 * paths in one pass, to a FillShape and to a DegreeShape. Further groups feed hostile input and
 * check that decoding stops where the bytes or the nesting limit end, keeping only what was fully
 * read: huge counts, deep nesting, non-finite values and every prefix of a valid blob. Other tests
 * check that points are projected while decoding, and that fill paths show holes by the odd-even
 * rule while outlines use winding over the outer rings only.
 */
#include "core/geometry/geometry_parser.h"
#include "core/geometry/spatial_index.h"
#include "core/geometry/map_projection.h"

#include "geometry_text.h"
#include "wkb_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ballotra::geometry;
using geotext::rings;

namespace {

// Geographic rings (longitude latitude) and the same rings under the empty projection, which maps
// (longitude, latitude) to (longitude, -latitude).
constexpr const char *kSquare = "(-100 40, -96 40, -96 44, -100 44, -100 40)";
// kSquare with every latitude negated, which is what the empty projection makes of it; expected
// results are written in these plane coordinates.
constexpr const char *kSquarePlane = "(-100 -40, -96 -40, -96 -44, -100 -44, -100 -40)";
constexpr const char *kTriangle = "(-90 30, -80 30, -85 35, -90 30)";
constexpr const char *kTrianglePlane = "(-90 -30, -80 -30, -85 -35, -90 -30)";
// The second ring lies inside the first, and the decoder files it among the inner rings, as
// MultiPolygonSecondWithHole expects.
constexpr const char *kFrameWithHole = "(-80 40, -70 40, -70 50, -80 50, -80 40), (-78 42, -72 42, -75 48, -78 42)";

// Builds an expected result from ring text and plane-unit bounds. An empty string has no '(' and
// gives no rings, while "()" gives one ring without points.
GeoCoordData coords(const char *outer, const char *inner, double minX, double minY, double maxX, double maxY) {
    GeoCoordData c;
    c.outerRings = rings(outer);
    c.innerRings = rings(inner);
    c.minX = minX;
    c.minY = minY;
    c.maxX = maxX;
    c.maxY = maxY;
    return c;
}

// The default MapProjection is the empty one, so results come out in degrees with latitude
// negated.
GeoCoordData parse(const QByteArray &blob, const MapProjection &projection = {}) {
    return GeometryParser::parseWkbToCoords(QByteArrayView(blob), projection);
}

// The blob is taken by value, so only the copy's first byte, the byte-order mark, is changed.
QByteArray withFirstByte(QByteArray blob, char byte) {
    blob[0] = byte;
    return blob;
}

struct ParseCase {
    std::string name;
    QByteArray blob;
    GeoCoordData expected;
};

// Lets gtest print a failing case by its name rather than dumping its bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

// The square's plane bounds: x from -100 to -96, and y from -44 to -40 after negation.
const GeoCoordData kSquareResult = coords(kSquarePlane, "", -100, -44, -96, -40);
// The result for input that ends before any ring is read: no rings and all-zero bounds.
const GeoCoordData kEmpty = coords("", "", 0, 0, 0, 0);

// The polygon kFrameWithHole cut inside its second ring, after the ring's first point (-60, 60),
// which lies beyond the first ring and so shows whether read points widen the bounds.
QByteArray frameCutInSecondRing() {
    // The second ring starts at (-60, 60), outside the first ring, so the bounds only reach it if
    // points from the cut ring are counted.
    QByteArray blob = wkb::polygon("(-80 40, -70 40, -70 50, -80 50, -80 40), (-60 60, -72 42, -75 48, -60 60)");
    // The offset where the second ring's points begin: a 5-byte header, a 4-byte ring count, the
    // first ring's 4-byte count and 5 points of 16 bytes each, then the second ring's 4-byte
    // count, which comes to 97 bytes.
    const qsizetype secondRingPoints = 1 + 4 + 4 + 5 * 16 + 4; // header, ring count, first ring, count
    // Keeping 97 + 16 + 7 = 120 bytes reads (-60, 60) whole and leaves 7 bytes of the next point.
    // The second ring is dropped, but the bounds widen to x -80..-60 and y -60..-40.
    return blob.left(secondRingPoints + 16 + 7);                // one whole point and part of the next
}

// Each case is decoded with the empty projection. The square is encoded with every byte order, Z/M
// by flag or by type code, and an SRID, so each point and header extra must be skipped by its true
// size. Cut blobs keep the whole members and rings read before the cut, and their bounds include
// every point read: chopping 20 bytes off the square reads three of its points, hence -100..-96
// and -44..-40 in the bounds. An unknown kind (8) stops reading, so the square after it is lost. A
// polygon with one empty ring gives one ring without points.
const ParseCase kParseCases[] = {
    {"LittleEndianPolygon", wkb::polygon(kSquare), kSquareResult},
    {"BigEndianPolygon", wkb::polygon(kSquare, {.order = wkb::Big}), kSquareResult},
    {"ByteOrderMarkOtherThanOneMeansBigEndian", withFirstByte(wkb::polygon(kSquare, {.order = wkb::Big}), '\x07'),
     kSquareResult},
    {"ZByFlagReads24BytePoints", wkb::polygon(kSquare, {.dims = wkb::XYZ, .byFlag = true}), kSquareResult},
    {"ZByCode1003Reads24BytePoints", wkb::polygon(kSquare, {.dims = wkb::XYZ}), kSquareResult},
    {"MByCode2003Reads24BytePoints", wkb::polygon(kSquare, {.dims = wkb::XYM}), kSquareResult},
    {"MByFlagReads24BytePoints", wkb::polygon(kSquare, {.order = wkb::Big, .dims = wkb::XYM, .byFlag = true}),
     kSquareResult},
    {"ZMByCode3003Reads32BytePoints", wkb::polygon(kSquare, {.dims = wkb::XYZM}), kSquareResult},
    {"ZMByFlagsReads32BytePoints", wkb::polygon(kSquare, {.dims = wkb::XYZM, .byFlag = true}), kSquareResult},
    {"SridFlagSkipsFourBytes", wkb::polygon(kSquare, {.srid = 4326}), kSquareResult},
    {"SridWithZFlagBigEndian", wkb::polygon(kSquare, {.order = wkb::Big, .dims = wkb::XYZ, .byFlag = true, .srid = 4269}),
     kSquareResult},
    {"MultiPolygonSecondWithHole", wkb::multiPolygon({wkb::polygon(kTriangle), wkb::polygon(kFrameWithHole)}),
     coords("(-90 -30, -80 -30, -85 -35, -90 -30), (-80 -40, -70 -40, -70 -50, -80 -50, -80 -40)",
            "(-78 -42, -72 -42, -75 -48, -78 -42)", -90, -50, -70, -30)},
    {"MembersKeepTheirOwnByteOrderAndDimensions",
     wkb::multiPolygon({wkb::polygon(kTriangle, {.order = wkb::Big, .dims = wkb::XYZ, .srid = 4326}),
                        wkb::polygon(kSquare, {.dims = wkb::XYZM, .byFlag = true})},
                       {.order = wkb::Big}),
     coords("(-90 -30, -80 -30, -85 -35, -90 -30), (-100 -40, -96 -40, -96 -44, -100 -44, -100 -40)", "", -100,
            -44, -80, -30)},
    {"CollectionYieldsOnlyThePolygonsRings",
     wkb::collection({wkb::point(-1, -2), wkb::lineString("-5 5, 7 7, 9 -9"), wkb::polygon(kSquare)}), kSquareResult},
    {"PointsAndLinesWithZMAreReadOverCorrectly",
     wkb::collection({wkb::multi(wkb::MultiPointKind,
                                 {wkb::point(-1, -2, {.dims = wkb::XYZM}), wkb::point(3, 4, {.dims = wkb::XYZ, .byFlag = true})}),
                      wkb::multi(wkb::MultiLineStringKind,
                                 {wkb::lineString("0 0, 1 1, 2 2", {.order = wkb::Big, .dims = wkb::XYM})}),
                      wkb::polygon(kSquare)}),
     kSquareResult},
    {"NestedCollections",
     wkb::collection({wkb::collection({wkb::multiPolygon({wkb::polygon(kTriangle)})}), wkb::polygon(kSquare)}),
     coords("(-90 -30, -80 -30, -85 -35, -90 -30), (-100 -40, -96 -40, -96 -44, -100 -44, -100 -40)", "", -100,
            -44, -80, -30)},
    {"CutInSecondRingKeepsFirstRingAndBoundsOfPointsRead", frameCutInSecondRing(),
     coords("(-80 -40, -70 -40, -70 -50, -80 -50, -80 -40)", "", -80, -60, -60, -40)},
    {"CutInSecondMemberKeepsFirstMember",
     wkb::multiPolygon({wkb::polygon(kTriangle), wkb::polygon(kSquare)}).chopped(20),
     coords(kTrianglePlane, "", -100, -44, -80, -30)},
    {"UnknownKindEndsReading",
     wkb::collection({wkb::polygon(kTriangle), wkb::rawHeader(8) + wkb::u32(0), wkb::polygon(kSquare)}),
     coords(kTrianglePlane, "", -90, -35, -80, -30)},
    {"ShortTailAfterAMemberIsIgnored", wkb::multi(wkb::MultiPolygonKind, {wkb::polygon(kSquare), QByteArray("\x01\x03\x00\x00", 4)}),
     kSquareResult},
    {"PolygonWithAnEmptyRing", wkb::rawHeader(3) + wkb::u32(1) + wkb::u32(0), coords("()", "", 0, 0, 0, 0)},
    {"EmptyBytes", QByteArray(), kEmpty},
    {"FourBytesAreLessThanAHeader", QByteArray("\x01\x03\x00\x00", 4), kEmpty},
    {"HeaderWithoutBody", wkb::rawHeader(3), kEmpty},
    {"PolygonWithoutRings", wkb::rawHeader(3) + wkb::u32(0), kEmpty},
};

// An empty fixture that only carries the ParseCase parameter.
class ParseWkb : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseWkb, DecodesRingsAndBounds) {
    const ParseCase &c = GetParam();
    // On failure, GeoCoordData is printed through the PrintTo in geometry_text.h.
    EXPECT_EQ(parse(c.blob), c.expected);
}

// The one-pass decode into paths draws what the two steps draw, for every case above, with
// the empty projection and with a fitted one.
TEST_P(ParseWkb, OnePassPathsMatchTheTwoSteps) {
    const ParseCase &c = GetParam();
    // The second projection is a cone fitted over the cases' area, so the two routes must also
    // agree on projected points, not just on negated latitudes.
    for (const MapProjection &projection : {MapProjection(), MapProjection::forExtent(30, 50, -100, -70)}) {
        const GeoPathData twoSteps = GeometryParser::coordsToPath(parse(c.blob, projection));
        const GeoPathData onePass = GeometryParser::parseWkbToPaths(QByteArrayView(c.blob), projection);
        // Comparing sub-paths as point lists shows which ring differs when the check fails.
        EXPECT_EQ(geotext::subpaths(onePass.fillPath), geotext::subpaths(twoSteps.fillPath));
        EXPECT_EQ(geotext::subpaths(onePass.outlinePath), geotext::subpaths(twoSteps.outlinePath));
        // Emptiness is compared on its own as well as through the sub-path lists.
        EXPECT_EQ(onePass.fillPath.isEmpty(), twoSteps.fillPath.isEmpty());
        // The fill must use the odd-even rule so that inner rings cut holes.
        EXPECT_EQ(onePass.fillPath.fillRule(), Qt::OddEvenFill);
        EXPECT_EQ(onePass.bounds, twoSteps.bounds);
        // Nullness is compared too, so a result without rings and a zero-sized one cannot stand in
        // for each other.
        EXPECT_EQ(onePass.bounds.isNull(), twoSteps.bounds.isNull());
    }
}

// The shape decoded for point tests holds the fill path's rings: the same bounds and the same
// answer for every vertex, every edge midpoint and a grid over and around the bounds.
TEST_P(ParseWkb, ShapeAnswersAsTheFillPath) {
    const ParseCase &c = GetParam();
    FillShape shape;
    // The shape starts holding a triangle, so parseWkbToShape must replace earlier content;
    // otherwise its bounds would differ from the path's.
    shape.addRing(std::vector<QPointF>{{1, 1}, {2, 1}, {2, 2}}); // left over from an earlier row
    for (const MapProjection &projection : {MapProjection(), MapProjection::forExtent(30, 50, -100, -70)}) {
        const GeoPathData paths = GeometryParser::parseWkbToPaths(QByteArrayView(c.blob), projection);
        // The same shape object is reused for the second projection, which tests replacement
        // again.
        GeometryParser::parseWkbToShape(QByteArrayView(c.blob), projection, shape);
        EXPECT_EQ(shape.bounds(), paths.bounds);
        EXPECT_EQ(shape.bounds().isNull(), paths.bounds.isNull());
        EXPECT_EQ(shape.isEmpty(), paths.fillPath.isEmpty());

        // Probes on and along the edges, where a half-open containment rule and the path's rule
        // are most likely to disagree.
        std::vector<QPointF> probes;
        for (int i = 0; i < paths.fillPath.elementCount(); ++i) {
            const QPointF vertex = paths.fillPath.elementAt(i);
            probes.push_back(vertex);
            if (i + 1 < paths.fillPath.elementCount()) {
                // This also pairs the last point of one ring with the first point of the next;
                // that is harmless, because those midpoints only add probes.
                probes.push_back((vertex + QPointF(paths.fillPath.elementAt(i + 1))) / 2);
            }
        }
        // A grid of 41 × 41 points over the bounds widened by one unit on each side. For null
        // bounds it covers the 2 × 2 square around the origin.
        const QRectF around = paths.bounds.adjusted(-1, -1, 1, 1);
        for (int ix = 0; ix <= 40; ++ix) {
            for (int iy = 0; iy <= 40; ++iy) {
                probes.emplace_back(around.left() + around.width() * ix / 40, around.top() + around.height() * iy / 40);
            }
        }
        // One counter serves both loops, so at most three mismatches are reported in all. The
        // first one already fails the test.
        int mismatches = 0;
        for (const QPointF &p : probes) {
            if (shape.contains(p) != paths.fillPath.contains(p) && ++mismatches <= 3) {
                ADD_FAILURE() << "at (" << p.x() << ", " << p.y() << ") the fill path says " << paths.fillPath.contains(p);
            }
        }

        // The same points in degrees, where the degree shape stands in for the fill shape.
        DegreeShape degrees;
        // The degree shape is filled from the raw degrees, and only prepare() ties it to the
        // projection.
        GeometryParser::parseWkbToDegrees(QByteArrayView(c.blob), degrees);
        // When prepare() declines, the degree shape has no answers for this projection, so its
        // checks are skipped.
        if (!degrees.prepare(projection)) {
            continue;
        }
        // The search box must cover the whole projected shape, or points inside the shape could be
        // missed.
        EXPECT_TRUE(degrees.searchBox().contains(shape.bounds()));
        for (const QPointF &p : probes) {
            // A point counts as inside only if it lies in the half-open bounds and in the fill
            // shape.
            const bool expected = SpatialIndex::containsHalfOpen(shape.bounds(), p) && shape.contains(p);
            // An empty optional means the degree shape gives no answer for that point, and that is
            // not checked.
            const std::optional<bool> held = degrees.holds(p);
            if (held && *held != expected && ++mismatches <= 3) {
                ADD_FAILURE() << "in degrees at (" << p.x() << ", " << p.y() << ") the fill shape says " << expected;
            }
        }
    }
}

// The name generator uses each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(Cases, ParseWkb, ::testing::ValuesIn(kParseCases),
                         [](const auto &testInfo) { return testInfo.param.name; });

// --- Untrusted input: counts, nesting and values that must not hurt -------------------------

constexpr std::uint32_t kHugeCount = 0xFFFFFFFFu;

TEST(ParseWkbSafety, HugeRingCountReadsWhatIsThereAndStops) {
    // Only one ring follows the claimed count; decoding reads it and stops at the end of the
    // bytes.
    const QByteArray blob = wkb::header(wkb::PolygonKind) + wkb::u32(kHugeCount) + wkb::pointList(rings(kSquare)[0], {});
    EXPECT_EQ(parse(blob), kSquareResult);
}

TEST(ParseWkbSafety, HugePointCountDropsTheRingButCountsItsPointsInTheBounds) {
    // The ring claims 2^32 - 1 points, but only (-100, 40) and (-96, 44) follow. The ring is
    // dropped, yet those two points still set the bounds to -100..-96 and -44..-40.
    const QByteArray blob = wkb::header(wkb::PolygonKind) + wkb::u32(1) + wkb::u32(kHugeCount) + wkb::f64(-100) +
                            wkb::f64(40) + wkb::f64(-96) + wkb::f64(44);
    EXPECT_EQ(parse(blob), coords("", "", -100, -44, -96, -40));
}

TEST(ParseWkbSafety, HugeMemberCountReadsTheMembersThatFit) {
    // One polygon follows a huge member count; it is read, and reading then ends at the last byte.
    const QByteArray blob = wkb::header(wkb::MultiPolygonKind) + wkb::u32(kHugeCount) + wkb::polygon(kSquare);
    EXPECT_EQ(parse(blob), kSquareResult);
}

TEST(ParseWkbSafety, HugeLineStringCountEndsReading) {
    const QByteArray line = wkb::header(wkb::LineStringKind) + wkb::u32(kHugeCount) + wkb::f64(1) + wkb::f64(2);
    // Unlike a polygon's rings, a line string that runs out of bytes ends all reading, so the
    // polygon after it is never reached.
    EXPECT_EQ(parse(wkb::collection({line, wkb::polygon(kSquare)})), kEmpty);
}

TEST(ParseWkbSafety, HugeMemberCountsAtEveryLevelEndWithTheBytes) {
    // Collections nested to the limit, each claiming 2^32 - 1 members but holding one: walking the
    // claimed counts would take 2^32 rounds per level.
    QByteArray blob = wkb::polygon(kSquare);
    for (int level = 0; level < GeometryParser::kMaxNesting; ++level) {
        // Each wrap adds one collection level claiming 2^32 - 1 members, up to exactly kMaxNesting
        // levels.
        blob = wkb::header(wkb::CollectionKind) + wkb::u32(kHugeCount) + blob;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(parse(blob), kSquareResult);
    // Not a speed goal: a generous bound that only an unbounded walk of the counts misses.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Wraps the inner blob in the given number of single-member collections.
QByteArray nested(int levels, const QByteArray &inner) {
    QByteArray blob = inner;
    for (int i = 0; i < levels; ++i) {
        blob = wkb::collection({blob});
    }
    return blob;
}

TEST(ParseWkbSafety, NestingIsReadUpToTheLimitAndEndsBeyondIt) {
    EXPECT_EQ(parse(nested(GeometryParser::kMaxNesting, wkb::polygon(kSquare))), kSquareResult);
    // One level past the limit gives nothing at all, not even the polygon inside.
    EXPECT_EQ(parse(nested(GeometryParser::kMaxNesting + 1, wkb::polygon(kSquare))), kEmpty);
}

TEST(ParseWkbSafety, VeryDeepNestingEndsWithoutExhaustingTheStack) {
    QByteArray blob;
    // A collection header claiming a single member, repeated 200000 times, so the polygon lies far
    // below the nesting limit.
    const QByteArray level = wkb::header(wkb::CollectionKind) + wkb::u32(1);
    for (int i = 0; i < 200000; ++i) {
        blob += level;
    }
    blob += wkb::polygon(kSquare);
    // Reading must stop at the limit without descending further, so the result is empty.
    EXPECT_EQ(parse(blob), kEmpty);
}

TEST(ParseWkbSafety, NonFiniteAndOutOfRangePointsAreDroppedFromRingsAndBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Four good corners and the closing point, interleaved with NaN, infinite and 1e200
    // coordinates. Once those are dropped, what is left is exactly the square.
    const QPolygonF ring{QPointF(-100, 40), QPointF(nan, 41), QPointF(-96, 40), QPointF(inf, 42),
                         QPointF(-96, 44), QPointF(-99, -inf), QPointF(1e200, 43), QPointF(-100, 44),
                         QPointF(-100, 40)};
    // Matching kSquareResult also shows that the dropped points left the bounds alone.
    EXPECT_EQ(parse(wkb::polygon(QList<QPolygonF>{ring})), kSquareResult);
}

TEST(ParseWkbSafety, PointsThatProjectToInfinityAreDropped) {
    // Standard parallels in the northern hemisphere, so the cone's apex lies toward the north
    // pole.
    const MapProjection projection = MapProjection::forExtent(30, 48, -100, -92);
    ASSERT_FALSE(projection.isEmpty());
    // The south pole lies at infinite radius on a cone opening north.
    const GeoCoordData c = parse(wkb::polygon("(-100 40, -96 40, -96 -90, -96 44, -100 40)"), projection);
    ASSERT_EQ(c.outerRings.size(), 1);
    // Five points were given and one (latitude -90) was dropped.
    ASSERT_EQ(c.outerRings[0].size(), 4);
    for (const QPointF &p : c.outerRings[0]) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y())) << geotext::str(p);
    }
    // The bounds must also stay finite, so the dropped point did not feed them.
    EXPECT_TRUE(std::isfinite(c.minX) && std::isfinite(c.minY) && std::isfinite(c.maxX) && std::isfinite(c.maxY));
}

TEST(ParseWkbSafety, NoPrefixOfAValidBlobFailsOrReadsMoreThanTheWhole) {
    // Three rings in all: the triangle, the frame and its hole. The two members use different byte
    // orders and dimensions.
    const QByteArray whole = wkb::collection(
        {wkb::polygon(kTriangle, {.order = wkb::Big}), wkb::polygon(kFrameWithHole, {.dims = wkb::XYZM, .srid = 1})});
    const GeoCoordData full = parse(whole);
    qsizetype previousRings = 0;
    for (qsizetype n = 0; n <= whole.size(); ++n) {
        const GeoCoordData c = parse(whole.left(n));
        const qsizetype ringCount = c.outerRings.size() + c.innerRings.size();
        // Ring counts must never shrink as more bytes are given, and never exceed the whole blob's
        // three.
        EXPECT_GE(ringCount, previousRings) << "prefix of " << n << " bytes";
        EXPECT_LE(ringCount, 3) << "prefix of " << n << " bytes";
        previousRings = ringCount;
    }
    // One byte short cuts the hole's last point, so the hole ring is dropped.
    EXPECT_EQ(parse(whole.left(whole.size() - 1)).innerRings.size(), 0);
    EXPECT_EQ(full.innerRings.size(), 1);
}

// --- Projection while decoding -----------------------------------------------------------------

TEST(ParseWkbProjection, EmptyProjectionNegatesLatitude) {
    // A two-point ring, kept as given, is enough to see the first point's latitude negated.
    const GeoCoordData c = parse(wkb::polygon("(-100 40, -100 40)"));
    ASSERT_EQ(c.outerRings.size(), 1);
    EXPECT_EQ(c.outerRings[0][0], QPointF(-100, -40));
}

TEST(ParseWkbProjection, EveryPointIsProjectedAndBoundsAreInPlaneUnits) {
    // The cone fitted to 30..48 N and 100..92 W, the same one used against the reference values in
    // map_projection_test.cpp.
    const MapProjection projection = MapProjection::forExtent(30, 48, -100, -92);
    const GeoCoordData c = parse(wkb::polygon(kSquare), projection);
    const QPolygonF geographic = rings(kSquare)[0];
    ASSERT_EQ(c.outerRings.size(), 1);
    ASSERT_EQ(c.outerRings[0].size(), geographic.size());
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (qsizetype i = 0; i < geographic.size(); ++i) {
        const QPointF expected = projection.project(geographic[i].x(), geographic[i].y());
        // Exact equality with project() requires the decoder to use that same call, tables
        // included.
        EXPECT_EQ(c.outerRings[0][i], expected) << "point " << i;
        minX = std::min(minX, expected.x());
        maxX = std::max(maxX, expected.x());
        minY = std::min(minY, expected.y());
        maxY = std::max(maxY, expected.y());
    }
    EXPECT_DOUBLE_EQ(c.minX, minX);
    EXPECT_DOUBLE_EQ(c.maxX, maxX);
    EXPECT_DOUBLE_EQ(c.minY, minY);
    EXPECT_DOUBLE_EQ(c.maxY, maxY);
    EXPECT_LT(c.minY, c.maxY);
    // Plane y grows southward, so the point at 44 N has a smaller y than the one at 40 N.
    EXPECT_LT(c.outerRings[0][2].y(), c.outerRings[0][0].y()) << "north (44) is up, above 40";
}

// --- Paths -----------------------------------------------------------------------------------

TEST(CoordsToPath, FillShowsTheHoleAndOutlineHasOnlyOuterRings) {
    const GeoPathData paths = GeometryParser::coordsToPath(
        parse(wkb::multiPolygon({wkb::polygon(kTriangle), wkb::polygon(kFrameWithHole)})));

    // Odd-even fill lets the hole ring cancel the frame's interior.
    EXPECT_EQ(paths.fillPath.fillRule(), Qt::OddEvenFill);
    // The outline uses winding, and it holds only outer rings.
    EXPECT_EQ(paths.outlinePath.fillRule(), Qt::WindingFill);

    // Plane coordinates with latitude negated: a corner of the frame, the inside of the hole
    // triangle, and a point near the triangle's top edge.
    const QPointF inFrame(-79, -49);
    const QPointF inHole(-75, -44);
    const QPointF inTriangle(-85, -31);
    EXPECT_TRUE(paths.fillPath.contains(inFrame));
    EXPECT_TRUE(paths.fillPath.contains(inTriangle));
    EXPECT_FALSE(paths.fillPath.contains(inHole));
    EXPECT_TRUE(paths.outlinePath.contains(inHole)) << "the outline has no hole ring";

    // Three sub-paths: triangle, frame and hole.
    EXPECT_EQ(geotext::subpaths(paths.fillPath).size(), 3);
    EXPECT_EQ(geotext::subpaths(paths.outlinePath),
              rings("(-90 -30, -80 -30, -85 -35, -90 -30), (-80 -40, -70 -40, -70 -50, -80 -50, -80 -40)"));
    // The bounds come from the decoded minima and maxima in plane units.
    EXPECT_EQ(paths.bounds, QRectF(QPointF(-90, -50), QPointF(-70, -30)));
}

TEST(ParseWkbToPaths, AnOutlineWithHolesHasItsOwnPathWithTheNonZeroRule) {
    const QByteArray blob = wkb::multiPolygon({wkb::polygon(kTriangle), wkb::polygon(kFrameWithHole)});
    const GeoPathData paths = GeometryParser::parseWkbToPaths(QByteArrayView(blob), MapProjection());
    EXPECT_EQ(paths.outlinePath.fillRule(), Qt::WindingFill);
    EXPECT_FALSE(paths.fillPath.contains(QPointF(-75, -44))) << "the hole";
    EXPECT_TRUE(paths.outlinePath.contains(QPointF(-75, -44)));
    // Four points for the triangle, five for the frame and four for the hole.
    EXPECT_EQ(paths.fillPath.elementCount(), 4 + 5 + 4);
    EXPECT_EQ(paths.outlinePath.elementCount(), 4 + 5);

    // Without holes both are the same rings: the renderer then simplifies them once.
    const QByteArray plain = wkb::multiPolygon({wkb::polygon(kTriangle), wkb::polygon(kSquare)});
    const GeoPathData shared = GeometryParser::parseWkbToPaths(QByteArrayView(plain), MapProjection());
    // With no inner rings, the outline is equal to the fill path, rings and all.
    EXPECT_EQ(shared.outlinePath.elementCount(), shared.fillPath.elementCount());
    EXPECT_EQ(shared.outlinePath, shared.fillPath);
}

TEST(CoordsToPath, EveryStoredPointIsDrawnAndOpenRingsAreClosed) {
    // The second outer ring is left open: (12 3) does not return to (10 0).
    GeoCoordData c = coords("(0 0, 4 0, 4 4, 0 4, 0 0), (10 0, 14 0, 12 3)", "(1 1, 2 1, 2 2, 1 1)", 0, 0, 14, 4);
    const GeoPathData paths = GeometryParser::coordsToPath(c);
    // coordsToPath closes the open ring by appending its first point.
    EXPECT_EQ(geotext::subpaths(paths.fillPath),
              rings("(0 0, 4 0, 4 4, 0 4, 0 0), (10 0, 14 0, 12 3, 10 0), (1 1, 2 1, 2 2, 1 1)"));
    EXPECT_EQ(geotext::subpaths(paths.outlinePath), rings("(0 0, 4 0, 4 4, 0 4, 0 0), (10 0, 14 0, 12 3, 10 0)"));
}

TEST(CoordsToPath, BoundsAreNullWithoutRingsAndSpanTheCoordsOtherwise) {
    // A default GeoCoordData has no rings, so the bounds are null and both paths are empty.
    const GeoPathData none = GeometryParser::coordsToPath(GeoCoordData{});
    EXPECT_TRUE(none.bounds.isNull());
    EXPECT_TRUE(none.fillPath.isEmpty());
    EXPECT_TRUE(none.outlinePath.isEmpty());

    // One ring without points, with zero bounds.
    const GeoPathData emptyRing = GeometryParser::coordsToPath(coords("()", "", 0, 0, 0, 0));
    EXPECT_TRUE(emptyRing.fillPath.isEmpty()) << "a ring without points draws nothing";
    // Only a non-positive width is required here, not nullness.
    EXPECT_FALSE(emptyRing.bounds.width() > 0) << "callers treat this as nothing to draw";

    // Only a hole: the bounds still come from the stored minima and maxima.
    const GeoPathData holeOnly = GeometryParser::coordsToPath(coords("", "(1 1, 2 1, 2 2, 1 1)", 1, 1, 2, 2));
    // QRectF takes x, y, width and height, so this spans 1..2 on both axes.
    EXPECT_EQ(holeOnly.bounds, QRectF(1, 1, 1, 1));
    // With no outer ring, the outline has nothing to draw.
    EXPECT_TRUE(holeOnly.outlinePath.isEmpty());
}

} // namespace
