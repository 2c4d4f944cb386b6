// A DegreeShape stands in for the FillShape (and bounds) decoded from the same bytes: whenever
// it answers, its answer is the fill shape's, including for points on projected edges, on the
// image of a stored edge (which a long edge's chord leaves far behind), at the heights of
// vertices and next to closing edges. It refuses what it cannot answer for.

#include "core/geometry/degree_shape.h"
#include "core/geometry/fill_shape.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/spatial_index.h"
#include "wkb_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ballotra::geometry {
namespace {

using Ring = QPolygonF; // longitude, latitude

bool fillShapeHolds(const FillShape &shape, const QPointF &point) {
    return SpatialIndex::containsHalfOpen(shape.bounds(), point) && shape.contains(point);
}

// A star-shaped ring of `count` vertices around (lon, lat), closed or not.
Ring starRing(std::mt19937 &random, double lon, double lat, double radius, int count, bool closed) {
    std::uniform_real_distribution<double> spread(0.3, 1.0);
    std::uniform_real_distribution<double> turn(0, 2 * M_PI);
    std::vector<double> angles(static_cast<std::size_t>(count));
    for (double &angle : angles) {
        angle = turn(random);
    }
    std::sort(angles.begin(), angles.end());
    Ring ring;
    for (const double angle : angles) {
        const double r = radius * spread(random);
        ring.append(QPointF(lon + r * std::cos(angle), lat + r * std::sin(angle)));
    }
    if (closed) {
        ring.append(ring.front());
    }
    return ring;
}

struct Probes {
    std::vector<QPointF> points;
    std::size_t insideBoxFrom = 0; // from here on: random points in the bounds
};

// Points where the two tests are easiest to tell apart: projected vertices, chord midpoints and
// points a hair off them, the images of stored edge midpoints (which lie off the chord), points
// at the heights of vertices, and random points in and around the bounds.
Probes probesFor(const std::vector<Ring> &rings, const MapProjection &projection, const QRectF &bounds,
                 std::mt19937 &random) {
    Probes probes;
    std::uniform_real_distribution<double> unit(0, 1);
    for (const Ring &ring : rings) {
        for (qsizetype i = 0; i < ring.size(); ++i) {
            const QPointF a = ring[i];
            const QPointF b = ring[(i + 1) % ring.size()];
            const QPointF pa = projection.project(a.x(), a.y());
            const QPointF pb = projection.project(b.x(), b.y());
            const QPointF chordMiddle = (pa + pb) / 2;
            const QPointF normal = QPointF(pb.y() - pa.y(), pa.x() - pb.x());
            const double length = std::hypot(normal.x(), normal.y());
            probes.points.push_back(pa);
            probes.points.push_back(chordMiddle);
            if (length > 0) {
                for (const double off : {1e-12, 1e-9, 1e-7, 1e-4}) {
                    probes.points.push_back(chordMiddle + normal * (off / length));
                    probes.points.push_back(chordMiddle - normal * (off / length));
                }
            }
            const QPointF storedMiddle = (a + b) / 2;
            probes.points.push_back(projection.project(storedMiddle.x(), storedMiddle.y()));
            probes.points.emplace_back(bounds.left() + unit(random) * bounds.width(), pa.y());
        }
    }
    probes.insideBoxFrom = probes.points.size();
    for (int i = 0; i < 400; ++i) {
        probes.points.emplace_back(bounds.left() + unit(random) * bounds.width(),
                                   bounds.top() + unit(random) * bounds.height());
    }
    const QRectF around = bounds.adjusted(-bounds.width() / 4, -bounds.height() / 4, bounds.width() / 4,
                                          bounds.height() / 4);
    for (int i = 0; i < 100; ++i) {
        probes.points.emplace_back(around.left() + unit(random) * around.width(),
                                   around.top() + unit(random) * around.height());
    }
    probes.points.emplace_back(bounds.right(), bounds.center().y());
    probes.points.emplace_back(bounds.center().x(), bounds.bottom());
    probes.points.emplace_back(bounds.left(), bounds.top());
    return probes;
}

// Decodes `blob` both ways and compares every probe. Returns the share of random points in the
// bounds that the degree shape answered.
double expectSameAnswers(const QByteArray &blob, const std::vector<Ring> &rings, const MapProjection &projection,
                         std::mt19937 &random, const std::string &what) {
    FillShape shape;
    GeometryParser::parseWkbToShape(QByteArrayView(blob), projection, shape);
    DegreeShape degrees;
    GeometryParser::parseWkbToDegrees(QByteArrayView(blob), degrees);
    if (!degrees.prepare(projection)) {
        ADD_FAILURE() << what << ": refused";
        return 0;
    }
    EXPECT_TRUE(degrees.searchBox().contains(shape.bounds())) << what;
    const Probes probes = probesFor(rings, projection, shape.bounds(), random);
    int mismatches = 0;
    int answered = 0;
    for (std::size_t i = 0; i < probes.points.size(); ++i) {
        const QPointF &p = probes.points[i];
        const std::optional<bool> held = degrees.holds(p);
        if (held && *held != fillShapeHolds(shape, p) && ++mismatches <= 3) {
            ADD_FAILURE() << what << ": at (" << p.x() << ", " << p.y() << ") the fill shape says "
                          << fillShapeHolds(shape, p);
        }
        answered += held && i >= probes.insideBoxFrom && i < probes.insideBoxFrom + 400 ? 1 : 0;
    }
    return answered / 400.0;
}

// A state-sized area, its projection fitted as a load fits it.
const MapProjection kProjection = MapProjection::forExtent(32.5, 42, -124.4, -114.1);

TEST(DegreeShapeTest, AnswersAsTheFillShapeOnRandomRegions) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lonAt(-124, -114.5);
    std::uniform_real_distribution<double> latAt(33, 41.5);
    struct Kind {
        const char *name;
        double radius;
        int vertices;
    };
    // Precinct-sized rings of many vertices, and county-sized ones of a few long edges, whose
    // chords run far from the images of the stored edges.
    const Kind kinds[] = {{"precinct", 0.02, 60}, {"town", 0.3, 25}, {"county", 2.0, 5}, {"wide", 4.0, 4}};
    for (const Kind &kind : kinds) {
        for (int round = 0; round < 12; ++round) {
            const double lon = lonAt(random);
            const double lat = latAt(random);
            const bool closed = round % 3 != 0;
            std::vector<Ring> rings{starRing(random, lon, lat, kind.radius, kind.vertices, closed)};
            QByteArray blob;
            if (round % 4 == 1) {
                // A hole.
                rings.push_back(starRing(random, lon, lat, kind.radius * 0.2, kind.vertices, closed));
                blob = wkb::polygon(QList<QPolygonF>{rings[0], rings[1]});
            } else if (round % 4 == 2) {
                // Two parts overlapping.
                rings.push_back(starRing(random, lon + kind.radius * 0.5, lat, kind.radius * 0.8, kind.vertices, closed));
                blob = wkb::multiPolygon({wkb::polygon(QList<QPolygonF>{rings[0]}), wkb::polygon(QList<QPolygonF>{rings[1]})});
            } else {
                blob = wkb::polygon(QList<QPolygonF>{rings[0]});
            }
            const std::string what = std::string(kind.name) + " round " + std::to_string(round);
            const double answered = expectSameAnswers(blob, rings, kProjection, random, what);
            // Points that are not on an edge are answered without the fill shape.
            EXPECT_GE(answered, 0.95) << what;
        }
    }
}

// A last point a rounding error away from the first is moved onto it; one further off gets a
// closing edge; an exact repeat needs neither. Points beside each closing are answered alike.
TEST(DegreeShapeTest, ClosesRingsAsTheFillShapeDoes) {
    std::mt19937 random(11);
    const Ring open{{-119, 36}, {-118, 36.2}, {-118.3, 37.5}, {-119.2, 37}};
    const struct {
        const char *name;
        QPointF last;
    } cases[] = {
        {"repeated", QPointF(-119, 36)},
        {"fuzzily repeated", QPointF(-119 + 1e-13, 36 - 1e-13)},
        {"near", QPointF(-119 + 1e-6, 36 + 1e-6)},
        {"open", QPointF(-119.1, 36.5)},
    };
    for (const auto &c : cases) {
        Ring ring = open;
        ring.append(c.last);
        const double answered =
            expectSameAnswers(wkb::polygon(QList<QPolygonF>{ring}), {ring}, kProjection, random, c.name);
        EXPECT_GE(answered, 0.95) << c.name;
    }
}

// The parts of the decoded fill shape that a few projected points cannot show, and projections
// other than a northern cone.
TEST(DegreeShapeTest, RefusesWhatItCannotStandInFor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QByteArray square = wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {-118, 36}, {-118, 37}, {-119, 37}}});
    const struct {
        const char *name;
        QByteArray blob;
        MapProjection projection;
        bool prepared;
    } cases[] = {
        {"plain ring", square, kProjection, true},
        {"empty projection", square, MapProjection(), false},
        {"southern cone", square, MapProjection::forExtent(-42, -32, -124, -114), false},
        {"point that is not a number", wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {nan, 36}, {-118, 37}, {-119, 37}}}),
         kProjection, false},
        {"lone point ring",
         wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {-118, 36}, {-118, 37}}, Ring{{-118.5, 36.5}}}), kProjection,
         false},
        {"two-point ring", wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {-118, 36}}}), kProjection, false},
        {"cut short", square.left(square.size() - 5), kProjection, false},
        {"no ring", wkb::point(-119, 36), kProjection, false},
        {"beyond 85 degrees", wkb::polygon(QList<QPolygonF>{Ring{{-119, 84}, {-118, 84}, {-118, 86}}}), kProjection,
         false},
        {"across the 180th meridian", wkb::polygon(QList<QPolygonF>{Ring{{179.5, 52}, {-179.5, 52}, {-179.5, 53}}}),
         MapProjection::forExtent(51, 71, -190, -130), false},
        {"on one meridian", wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {-119, 37}, {-119, 38}}}), kProjection,
         false},
        {"empty rings only", wkb::polygon(QList<QPolygonF>{Ring{}, Ring{}}), kProjection, false},
    };
    for (const auto &c : cases) {
        DegreeShape degrees;
        GeometryParser::parseWkbToDegrees(QByteArrayView(c.blob), degrees);
        EXPECT_EQ(degrees.prepare(c.projection), c.prepared) << c.name;
        if (!c.prepared) {
            EXPECT_EQ(degrees.holds(QPointF(0, 0)), std::nullopt) << c.name;
        }
    }
}

// One shape refilled row after row forgets the rows before.
TEST(DegreeShapeTest, RefillingForgetsTheRowBefore) {
    DegreeShape degrees;
    GeometryParser::parseWkbToDegrees(QByteArrayView(wkb::polygon(QList<QPolygonF>{Ring{{-119, 36}, {-118, 36}}})),
                                      degrees);
    EXPECT_FALSE(degrees.prepare(kProjection));
    const Ring ring{{-117, 35}, {-116, 35}, {-116, 36}, {-117, 36}};
    const QByteArray blob = wkb::polygon(QList<QPolygonF>{ring});
    GeometryParser::parseWkbToDegrees(QByteArrayView(blob), degrees);
    ASSERT_TRUE(degrees.prepare(kProjection));
    FillShape shape;
    GeometryParser::parseWkbToShape(QByteArrayView(blob), kProjection, shape);
    const QPointF inside = kProjection.project(-116.5, 35.5);
    const QPointF before = kProjection.project(-118.5, 36.5);
    EXPECT_EQ(degrees.holds(inside), std::optional<bool>(true));
    EXPECT_EQ(degrees.holds(before), std::optional<bool>(false));
    EXPECT_TRUE(fillShapeHolds(shape, inside));
}

} // namespace
} // namespace ballotra::geometry
