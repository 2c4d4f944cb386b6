// The band index, and the walk over a path's edges without one, must answer every point
// exactly as QPainterPath::contains does, for the shapes region outlines take: many rings,
// holes, touching and collinear edges, points on vertices and edges, and both fill rules.

#include "core/geometry/banded_path.h"

#include <QPainterPath>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ballotra::geometry {
namespace {

// A star-shaped ring around (cx, cy) with `n` vertices snapped to a 0.5 grid, so that points
// of the grid fall on vertices, on edges and on horizontal runs.
QPolygonF ring(std::mt19937 &rng, double cx, double cy, double radius, int n) {
    std::uniform_real_distribution<double> jitter(0.35, 1.0);
    QPolygonF polygon;
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * M_PI * i / n;
        const double r = radius * jitter(rng);
        polygon << QPointF(std::round((cx + r * std::cos(angle)) * 2) / 2, std::round((cy + r * std::sin(angle)) * 2) / 2);
    }
    return polygon;
}

TEST(BandedPathTest, AnswersExactlyAsThePathDoes) {
    struct Case {
        const char *name;
        int rings;
        int vertices;
        Qt::FillRule rule;
        bool closeExplicitly;
    };
    const Case cases[] = {
        {"one long ring", 1, 2000, Qt::OddEvenFill, true},
        {"rings with holes and overlaps", 6, 400, Qt::OddEvenFill, false},
        {"winding rule", 4, 300, Qt::WindingFill, true},
        {"short ring (below the indexing size)", 1, 12, Qt::OddEvenFill, false},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPainterPath path;
        path.setFillRule(c.rule);
        std::uniform_real_distribution<double> centre(20, 80);
        for (int r = 0; r < c.rings; ++r) {
            const QPolygonF polygon = ring(rng, centre(rng), centre(rng), r == 0 ? 45 : 15, c.vertices);
            path.moveTo(polygon.first());
            for (qsizetype i = 1; i < polygon.size(); ++i) {
                path.lineTo(polygon[i]);
            }
            if (c.closeExplicitly) {
                path.closeSubpath();
            }
        }
        const BandedPath banded(path);
        int inside = 0;
        int mismatches = 0;
        // Every point of the vertices' 0.5 grid over the path and around it: vertices, edges, outside.
        for (double x = -5; x <= 105; x += 0.5) {
            for (double y = -5; y <= 105; y += 0.5) {
                const QPointF point(x, y);
                const bool expected = path.contains(point);
                inside += expected ? 1 : 0;
                const bool indexed = banded.contains(point);
                const bool walked = BandedPath::contains(path, point);
                if (indexed != expected || walked != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "at (" << x << ", " << y << ") the path says " << expected << ", the index "
                                  << indexed << ", the walk " << walked;
                    if (mismatches > 5) {
                        return;
                    }
                }
            }
        }
        EXPECT_GT(inside, 0) << "the shape covers some of the grid";
    }
}

TEST(BandedPathTest, EmptyDegenerateAndCurvedPaths) {
    const QPointF somewhere(1, 1);
    EXPECT_FALSE(BandedPath(QPainterPath()).contains(somewhere));
    EXPECT_FALSE(BandedPath::contains(QPainterPath(), somewhere));

    QPainterPath lone; // a move without a line
    lone.moveTo(1, 1);
    EXPECT_FALSE(BandedPath(lone).contains(somewhere));
    EXPECT_FALSE(BandedPath::contains(lone, somewhere));

    QPainterPath flat; // only horizontal edges: nothing inside
    flat.moveTo(0, 1);
    flat.lineTo(5, 1);
    EXPECT_EQ(BandedPath(flat).contains(QPointF(2, 1)), flat.contains(QPointF(2, 1)));
    EXPECT_EQ(BandedPath::contains(flat, QPointF(2, 1)), flat.contains(QPointF(2, 1)));

    QPainterPath curved; // curves are answered by the path itself
    curved.addEllipse(QRectF(0, 0, 10, 10));
    for (const QPointF &point : {QPointF(5, 5), QPointF(0.5, 0.5), QPointF(9.9, 5), QPointF(11, 5)}) {
        EXPECT_EQ(BandedPath(curved).contains(point), curved.contains(point));
        EXPECT_EQ(BandedPath::contains(curved, point), curved.contains(point));
    }

    QPainterPath square;
    square.addRect(QRectF(0, 0, 10, 10));
    EXPECT_FALSE(BandedPath(square).contains(QPointF(std::nan(""), 5)));
    EXPECT_FALSE(BandedPath::contains(square, QPointF(std::nan(""), 5)));
}

} // namespace
} // namespace ballotra::geometry
