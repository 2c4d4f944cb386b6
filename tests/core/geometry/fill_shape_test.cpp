// A FillShape must answer every point exactly as the QPainterPath built from the same rings
// (addPolygon, then closeSubpath, even-odd rule) does, including the ways QPainterPath bends
// its input: a lone start point replaced by the next ring, a last point moved onto a fuzzily
// equal start, the control rectangle it checks first.

#include "core/geometry/fill_shape.h"
#include "core/geometry/point_grid.h"
#include "core/geometry/region_locator.h"
#include "core/geometry/spatial_index.h"

#include <QPainterPath>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace ballotra::geometry {
namespace {

using Ring = std::vector<QPointF>;

// Builds the reference answer: each non-empty ring becomes one polygon subpath, closed explicitly,
// under the even-odd rule. Empty rings are skipped here, while fill() still hands them to the
// shape, so the "empty ring" case checks that the shape ignores them in the same way.
QPainterPath pathOf(const std::vector<Ring> &rings) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const Ring &ring : rings) {
        if (ring.empty()) {
            continue;
        }
        path.addPolygon(QPolygonF(QList<QPointF>(ring.begin(), ring.end())));
        path.closeSubpath();
    }
    return path;
}

// Clears first so that a shape reused across calls answers only for these rings. Every ring is
// passed, including empty and one-point rings, so the shape must reproduce how the path treats
// them.
void fill(FillShape &shape, const std::vector<Ring> &rings) {
    shape.clear();
    for (const Ring &ring : rings) {
        shape.addRing(ring);
    }
}

// Every vertex, edge midpoint and a grid point over and around the rings.
std::vector<QPointF> probesFor(const std::vector<Ring> &rings) {
    std::vector<QPointF> probes;
    // The starting values are overwritten by the first vertex through `first`; they only survive
    // when there are no rings, giving a grid over -1..2.
    double minX = 0, minY = 0, maxX = 1, maxY = 1;
    bool first = true;
    for (const Ring &ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            probes.push_back(ring[i]);
            // The (i + 1) % size index also probes the closing edge from the last vertex back to
            // the first; for a one-point ring the "midpoint" is the point itself.
            probes.push_back((ring[i] + ring[(i + 1) % ring.size()]) / 2);
            minX = first ? ring[i].x() : std::min(minX, ring[i].x());
            maxX = first ? ring[i].x() : std::max(maxX, ring[i].x());
            minY = first ? ring[i].y() : std::min(minY, ring[i].y());
            maxY = first ? ring[i].y() : std::max(maxY, ring[i].y());
            first = false;
        }
    }
    // The step is a 37th of the span plus a one-unit margin on each side, so zero spans still
    // advance. For rings spanning 0..4, the step is 6/37 ≈ 0.162 and x runs from -1 to about 5.
    for (double x = minX - 1; x <= maxX + 1; x += (maxX - minX + 2) / 37) {
        for (double y = minY - 1; y <= maxY + 1; y += (maxY - minY + 2) / 37) {
            probes.emplace_back(x, y);
        }
    }
    probes.emplace_back(0, 0); // where a path's first, replaced start point lies
    return probes;
}

void expectSameAnswers(const std::vector<Ring> &rings, const char *what) {
    SCOPED_TRACE(what);
    const QPainterPath path = pathOf(rings);
    FillShape shape;
    fill(shape, rings);
    // Emptiness is compared too, so that a lone point or no rings at all is judged the same way as
    // the path judges it.
    EXPECT_EQ(shape.isEmpty(), path.isEmpty());
    int mismatches = 0;
    for (const QPointF &p : probesFor(rings)) {
        // The counter only grows on a mismatch, because && short-circuits. Only the first three
        // mismatches are reported, but every probe is still checked.
        if (shape.contains(p) != path.contains(p) && ++mismatches <= 3) {
            ADD_FAILURE() << "at (" << p.x() << ", " << p.y() << ") the path says " << path.contains(p);
        }
    }
}

TEST(FillShapeTest, AnswersAsThePathBuiltFromTheSameRings) {
    // The two fuzzy-closing cases differ only in a start x of 1 or 0, with the last point 1e-13
    // away in each. This exercises both outcomes their names describe: a last point moved onto the
    // start, and a new closing edge.
    const double tiny = 1e-13;
    struct Case {
        const char *what;
        std::vector<Ring> rings;
    };
    const std::vector<Case> cases = {
        {"closed square", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}},
        {"open ring, closed by the shape", {{{1, 1}, {5, 1}, {3, 6}}}},
        {"square with a hole", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}}}},
        {"two overlapping squares (even-odd)", {{{0, 0}, {6, 0}, {6, 6}, {0, 6}}, {{3, 3}, {9, 3}, {9, 9}, {3, 9}}}},
        {"a lone start point before a ring is replaced", {{{50, 50}}, {{0, 0}, {4, 0}, {4, 4}, {0, 0}}}},
        {"a lone start point after a ring stays in the control rectangle",
         {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{20, 20}}}},
        {"only a lone point", {{{3, 3}}}},
        {"last point fuzzily on the start is moved onto it", {{{1, 5}, {3, 5}, {3, 8}, {1 + tiny, 5}}}},
        {"last point near a zero start is closed by a new edge", {{{0, 5}, {3, 5}, {3, 8}, {tiny, 5}}}},
        {"horizontal and collinear edges", {{{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}}}},
        {"no rings", {}},
        {"an empty ring between two", {{{0, 0}, {1, 0}, {1, 1}}, {}, {{2, 2}, {3, 2}, {3, 3}}}},
    };
    for (const Case &c : cases) {
        expectSameAnswers(c.rings, c.what);
    }
}

TEST(FillShapeTest, RandomStarRingsOnAHalfUnitGrid) {
    // Vertices snapped to a 0.5 grid, probed on the same grid: points on vertices, on edges
    // and on horizontal runs, with holes and overlaps.
    std::mt19937 rng(11);
    // The same recipe as the band test's rings: a jittered radius with vertices rounded to the
    // nearest 0.5.
    std::uniform_real_distribution<double> jitter(0.35, 1.0);
    std::uniform_real_distribution<double> centre(10, 30);
    for (int shapeIndex = 0; shapeIndex < 20; ++shapeIndex) {
        std::vector<Ring> rings;
        // The ring count cycles from 1 to 4, and the vertex count grows with ring and shape index.
        // For shape 5 that gives two rings of 10 and 17 vertices.
        const int count = 1 + shapeIndex % 4;
        for (int r = 0; r < count; ++r) {
            Ring ring;
            const double cx = centre(rng), cy = centre(rng), radius = r == 0 ? 12 : 5;
            const int n = 5 + 7 * r + shapeIndex;
            for (int i = 0; i < n; ++i) {
                const double angle = 2 * M_PI * i / n;
                const double d = radius * jitter(rng);
                ring.emplace_back(std::round((cx + d * std::cos(angle)) * 2) / 2, std::round((cy + d * std::sin(angle)) * 2) / 2);
            }
            rings.push_back(ring);
        }
        const QPainterPath path = pathOf(rings);
        FillShape shape;
        fill(shape, rings);
        int mismatches = 0;
        // The probes lie on the vertices' own half-unit grid. Many of them therefore fall exactly
        // on vertices and edges, where the two implementations are most likely to differ.
        for (double x = 0; x <= 45; x += 0.5) {
            for (double y = 0; y <= 45; y += 0.5) {
                if (shape.contains(QPointF(x, y)) != path.contains(QPointF(x, y)) && ++mismatches <= 3) {
                    ADD_FAILURE() << "shape " << shapeIndex << " at (" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST(FillShapeTest, ClearForgetsTheRingsAndTheControlRectangle) {
    FillShape shape;
    fill(shape, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}});
    EXPECT_TRUE(shape.contains(QPointF(2, 2)));
    // hasArea is checked only after setBounds, and must be false again after clear. This shows
    // that clear drops the bounds as well as the rings.
    shape.setBounds(QRectF(0, 0, 4, 4));
    EXPECT_TRUE(shape.hasArea());
    shape.clear();
    EXPECT_TRUE(shape.isEmpty());
    EXPECT_FALSE(shape.hasArea());
    EXPECT_FALSE(shape.contains(QPointF(2, 2)));
    shape.addRing(Ring{{10, 10}, {14, 10}, {14, 14}, {10, 14}});
    // (12, 12) lies outside the cleared square. Finding it inside shows the control rectangle was
    // rebuilt from the new ring, not kept from the old one.
    EXPECT_TRUE(shape.contains(QPointF(12, 12))) << "the control rectangle is the new ring's";
    EXPECT_FALSE(shape.contains(QPointF(2, 2)));
}

TEST(FillShapeTest, AnAbandonedRingLeavesTheShapeAsItWas) {
    // The lone start point at (9, 9) is what the abandoned ring's start replaced.
    const std::vector<Ring> kept = {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{9, 9}}};
    FillShape shape;
    fill(shape, kept);
    // Three points are added between beginRing and abandonRing. The shape must then answer as if
    // the ring had never been started, including keeping the lone (9, 9) start point it would have
    // replaced.
    shape.beginRing();
    shape.addRingPoint(QPointF(20, 20));
    shape.addRingPoint(QPointF(30, 20));
    shape.addRingPoint(QPointF(30, 30));
    shape.abandonRing();
    const QPainterPath path = pathOf(kept);
    // The probes include the abandoned ring's vertices and edges, so any leftover edge or
    // control-rectangle growth would show up as a mismatch.
    for (const QPointF &p : probesFor({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{9, 9}}, {{20, 20}, {30, 20}, {30, 30}}})) {
        ASSERT_EQ(shape.contains(p), path.contains(p)) << "at (" << p.x() << ", " << p.y() << ")";
    }
    shape.addRing(Ring{{10, 10}, {14, 10}, {14, 14}});
    EXPECT_TRUE(shape.contains(QPointF(13, 11))) << "a ring after the abandoned one is added as usual";
}

// --- The point grid --------------------------------------------------------------------------

std::set<std::size_t> bruteForce(const std::vector<QPointF> &points, const QRectF &box) {
    // The reference uses a closed box, with both edges inclusive. Comparisons with NaN are false,
    // so NaN points are never inside; an infinite coordinate only counts if the box reaches it.
    std::set<std::size_t> inside;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF &p = points[i];
        if (box.left() <= p.x() && p.x() <= box.right() && box.top() <= p.y() && p.y() <= box.bottom()) {
            inside.insert(i);
        }
    }
    return inside;
}

std::set<std::size_t> visited(const PointGrid &grid, const QRectF &box) {
    std::set<std::size_t> seen;
    // The check inside the callback catches repeated visits, which the set alone would silently
    // merge.
    grid.forEachIn(box, [&](std::size_t i) { EXPECT_TRUE(seen.insert(i).second) << "point " << i << " visited twice"; });
    return seen;
}

TEST(PointGridTest, FindsEveryPointInTheClosedBoxAndNoOther) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<QPointF> points;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coordinate(-50, 50);
    for (int i = 0; i < 500; ++i) {
        // Half the points on a 1-unit lattice, so that boxes meet them on their edges.
        points.emplace_back(i % 2 ? std::round(coordinate(rng)) : coordinate(rng), i % 2 ? std::round(coordinate(rng)) : coordinate(rng));
    }
    points.emplace_back(3, 3);
    points.emplace_back(3, 3); // a duplicate
    points.emplace_back(nan, 1);
    points.emplace_back(inf, 1);
    const PointGrid grid(points);
    struct Case {
        const char *what;
        QRectF box;
    };
    const std::vector<Case> cases = {
        {"everything", QRectF(-60, -60, 120, 120)},
        {"a box with lattice edges", QRectF(-10, -10, 20, 20)},
        {"a degenerate box on a lattice point", QRectF(3, 3, 0, 0)},
        {"a thin column", QRectF(-0.5, -60, 1, 120)},
        {"outside the points", QRectF(70, 70, 5, 5)},
        {"reaching past the grid on one side", QRectF(40, -5, 100, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visited(grid, c.box), bruteForce(points, c.box));
    }
    // A box with a NaN corner must visit nothing.
    EXPECT_TRUE(visited(grid, QRectF(QPointF(nan, 0), QPointF(10, 10))).empty());
    EXPECT_EQ(grid.size(), points.size());
}

TEST(PointGridTest, DegenerateSetsOfPoints) {
    EXPECT_TRUE(visited(PointGrid(std::vector<QPointF>{}), QRectF(-1, -1, 2, 2)).empty());
    const std::vector<QPointF> column = {{2, 0}, {2, 5}, {2, 9}}; // no width
    // The box spans x 1..3 and y 4..10, so of the zero-width column it holds (2, 5) and (2, 9), at
    // indexes 1 and 2.
    EXPECT_EQ(visited(PointGrid(column), QRectF(1, 4, 2, 6)), (std::set<std::size_t>{1, 2}));
    const std::vector<QPointF> unusable = {{std::nan(""), 0}};
    EXPECT_TRUE(visited(PointGrid(unusable), QRectF(-1e9, -1e9, 2e9, 2e9)).empty());
}

// --- The region locator -------------------------------------------------------------------------

struct Cell {
    // A minimal cell type holding the bounds and fill path, the form in which cells are passed to
    // SpatialIndex::build and RegionLocator below.
    QRectF bounds;
    QPainterPath fillPath;
};

TEST(RegionLocatorTest, LocatesAsTheHitTestDoes) {
    // Overlapping squares, a long ring (answered from a band index) and a ring with a hole.
    std::vector<Cell> cells;
    // Each cell's bounds are its path's bounding rectangle.
    const auto add = [&cells](const QPainterPath &path) { cells.push_back(Cell{path.boundingRect(), path}); };
    QPainterPath a;
    a.addRect(QRectF(0, 0, 10, 10));
    add(a);
    QPainterPath b;
    b.addRect(QRectF(5, 5, 10, 10));
    add(b);
    QPainterPath longRing;
    longRing.setFillRule(Qt::OddEvenFill);
    QPolygonF circle;
    for (int i = 0; i < 200; ++i) {
        circle << QPointF(30 + 8 * std::cos(2 * M_PI * i / 200), 10 + 8 * std::sin(2 * M_PI * i / 200));
    }
    longRing.addPolygon(circle);
    longRing.closeSubpath();
    add(longRing);
    QPainterPath framed;
    framed.setFillRule(Qt::OddEvenFill);
    framed.addRect(QRectF(0, 20, 20, 20));
    framed.addRect(QRectF(5, 25, 10, 10));
    add(framed);

    // A default QRectF is null, and united() with a null rectangle returns the other one. So the
    // loop yields the union of the cell bounds.
    QRectF bounds;
    for (const Cell &cell : cells) {
        bounds = bounds.united(cell.bounds);
    }
    const SpatialIndex index = SpatialIndex::build(cells, bounds);
    const RegionLocator locator(cells, bounds);
    int located = 0;
    for (double x = -1; x <= 41; x += 0.25) {
        for (double y = -1; y <= 41; y += 0.25) {
            // Squares a and b overlap on 5..10. Whichever cell hitTest reports there, the locator
            // must report the same index; -1 means no cell.
            const int expected = index.hitTest(QPointF(x, y), cells);
            located += expected >= 0 ? 1 : 0;
            ASSERT_EQ(locator.locate(QPointF(x, y)), expected) << "at (" << x << ", " << y << ")";
        }
    }
    // This keeps the test from passing on a grid that misses every cell.
    EXPECT_GT(located, 1000);
    // A default-constructed locator has no cells and reports -1.
    EXPECT_EQ(RegionLocator().locate(QPointF(1, 1)), -1);
}

} // namespace
} // namespace ballotra::geometry
