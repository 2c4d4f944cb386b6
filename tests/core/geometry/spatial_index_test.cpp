#include "core/geometry/geometry_parser.h"
#include "core/geometry/spatial_index.h"

#include "geometry_text.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <limits>
#include <vector>

using namespace ballotra::geometry;

namespace {

// What the map views index: a region's fill path and its bounds.
struct Cell {
    QPainterPath fillPath;
    QRectF bounds;
};

// A cell drawn from ring text, in map units: "(0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1)".
// The first ring is the outline, later ones are holes.
Cell cell(const QList<QPolygonF> &rs) {
    GeoCoordData c;
    c.outerRings = rs.mid(0, 1);
    c.innerRings = rs.mid(1);
    const QRectF box = rs.value(0).boundingRect();
    c.minX = box.left();
    c.minY = box.top();
    c.maxX = box.right();
    c.maxY = box.bottom();
    const GeoPathData paths = GeometryParser::coordsToPath(c);
    return {paths.fillPath, paths.bounds};
}

Cell cell(const char *ringText) { return cell(geotext::rings(ringText)); }

// A cell whose box is set apart from its path, to test the box rules on their own.
Cell cellWithBox(const char *ringText, const QRectF &box) {
    Cell c = cell(ringText);
    c.bounds = box;
    return c;
}

// The answer without an index: nothing outside the indexed area, otherwise every cell in order,
// half-open box, then the even-odd path.
int linearHitTest(const QPointF &p, const std::vector<Cell> &cells, const QRectF &indexed) {
    if (!SpatialIndex::containsHalfOpen(indexed, p)) {
        return -1;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (SpatialIndex::containsHalfOpen(cells[i].bounds, p) && cells[i].fillPath.contains(p)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const QRectF kMap(0, 0, 64, 32); // buckets of 1 x 0.5 map units

TEST(SpatialIndex, IndexBoundsAreHalfOpen) {
    const std::vector<Cell> cells{cell("(-10 -10, 100 -10, 100 100, -10 100, -10 -10)")};
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    struct Probe {
        QPointF point;
        int expected;
    };
    const Probe probes[] = {
        {{0, 0}, 0},         {{0, 16}, 0},          {{32, 0}, 0},          {{63.999, 31.999}, 0},
        {{64, 16}, -1},      {{32, 32}, -1},        {{64, 32}, -1},        {{-0.001, 16}, -1},
        {{32, -0.001}, -1},
    };
    for (const Probe &p : probes) {
        EXPECT_EQ(index.hitTest(p.point, cells), p.expected) << geotext::str(p.point);
    }
}

TEST(SpatialIndex, TilesCoveringTheBoundsExactlyAreAllFound) {
    // As on a real map, the index bounds are the union of the cells: the last row and column of
    // tiles end exactly on the bounds' right and bottom edges.
    std::vector<Cell> tiles;
    constexpr int kAcross = 8;
    constexpr int kDown = 4;
    const double w = kMap.width() / kAcross;
    const double h = kMap.height() / kDown;
    for (int r = 0; r < kDown; ++r) {
        for (int c = 0; c < kAcross; ++c) {
            tiles.push_back(cell({QPolygonF(QRectF(c * w, r * h, w, h))}));
        }
    }
    const SpatialIndex index = SpatialIndex::build(tiles, kMap);
    for (int r = 0; r < kDown; ++r) {
        for (int c = 0; c < kAcross; ++c) {
            for (const QPointF offset : {QPointF(0.5, 0.5), QPointF(0.01, 0.01), QPointF(w - 0.01, h - 0.01)}) {
                const QPointF p = QPointF(c * w, r * h) + offset;
                EXPECT_EQ(index.hitTest(p, tiles), r * kAcross + c) << geotext::str(p);
            }
        }
    }
}

TEST(SpatialIndex, CellBoxesAreHalfOpenToo) {
    // The path covers the whole box, so only the box rule decides at the box's edges.
    const std::vector<Cell> cells{cellWithBox("(0 0, 40 0, 40 30, 0 30, 0 0)", QRectF(10, 10, 10, 10))};
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    struct Probe {
        QPointF point;
        int expected;
    };
    const Probe probes[] = {
        {{10, 10}, 0}, {{10, 19.999}, 0}, {{19.999, 10}, 0}, {{20, 15}, -1}, {{15, 20}, -1}, {{9.999, 15}, -1},
    };
    for (const Probe &p : probes) {
        EXPECT_EQ(index.hitTest(p.point, cells), p.expected) << geotext::str(p.point);
    }
}

TEST(SpatialIndex, PathDecidesAmongCellsWhoseBoxesContainThePoint) {
    const Cell triangle = cell("(0 0, 10 0, 0 10, 0 0)"); // box 0..10 x 0..10, path only below the diagonal
    const Cell square = cell("(6 6, 9 6, 9 9, 6 9, 6 6)");
    const Cell bigSquare = cell("(1 1, 9 1, 9 9, 1 9, 1 1)");
    const QPointF onlyInSquare(7, 7);
    const QPointF inTriangleAndBigSquare(2, 2);

    const std::vector<Cell> boxOnly{triangle, square};
    const SpatialIndex a = SpatialIndex::build(boxOnly, kMap);
    EXPECT_EQ(a.hitTest(onlyInSquare, boxOnly), 1) << "the first box holds the point but its path does not";

    const std::vector<Cell> overlapping{bigSquare, triangle};
    const SpatialIndex b = SpatialIndex::build(overlapping, kMap);
    EXPECT_EQ(b.hitTest(inTriangleAndBigSquare, overlapping), 0) << "overlap goes to the lower position";
    const std::vector<Cell> swapped{triangle, bigSquare};
    const SpatialIndex c = SpatialIndex::build(swapped, kMap);
    EXPECT_EQ(c.hitTest(inTriangleAndBigSquare, swapped), 0);
    EXPECT_EQ(c.hitTest(onlyInSquare, swapped), 1);
}

TEST(SpatialIndex, PointInAHoleIsOutsideTheRegion) {
    const std::vector<Cell> cells{cell("(10 5, 30 5, 30 25, 10 25, 10 5), (15 10, 25 10, 25 20, 15 20, 15 10)"),
                                  cell("(40 5, 50 5, 50 25, 40 25, 40 5)")};
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    EXPECT_EQ(index.hitTest(QPointF(20, 15), cells), -1);
    EXPECT_EQ(index.hitTest(QPointF(12, 15), cells), 0);

    // An island inside the hole is found even though the holed region comes first.
    const std::vector<Cell> withIsland{cells[0], cell("(18 13, 22 13, 22 17, 18 17, 18 13)")};
    const SpatialIndex second = SpatialIndex::build(withIsland, kMap);
    EXPECT_EQ(second.hitTest(QPointF(20, 15), withIsland), 1);
}

TEST(SpatialIndex, ShorterCellListSkipsPositionsPastItsEnd) {
    const std::vector<Cell> built{cell("(0 0, 5 0, 5 5, 0 5, 0 0)"), cell("(10 0, 15 0, 15 5, 10 5, 10 0)"),
                                  cell("(20 0, 25 0, 25 5, 20 5, 20 0)")};
    const SpatialIndex index = SpatialIndex::build(built, kMap);
    const std::vector<Cell> shorter(built.begin(), built.begin() + 1);
    EXPECT_EQ(index.hitTest(QPointF(2, 2), shorter), 0);
    EXPECT_EQ(index.hitTest(QPointF(22, 2), shorter), -1);
    EXPECT_EQ(index.hitTest(QPointF(22, 2), std::vector<Cell>{}), -1);
}

TEST(SpatialIndex, BoxesReachingOutsideTheBoundsAreClampedIntoTheBorderBuckets) {
    // Both cells are partly outside the indexed area; their inside parts must still be found.
    const std::vector<Cell> cells{cell("(-50 -50, 0.5 -50, 0.5 0.2, -50 0.2, -50 -50)"),
                                  cell("(63.5 31.8, 90 31.8, 90 90, 63.5 90, 63.5 31.8)")};
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    EXPECT_EQ(index.hitTest(QPointF(0.1, 0.1), cells), 0);
    EXPECT_EQ(index.hitTest(QPointF(63.9, 31.9), cells), 1);
}

TEST(SpatialIndex, BucketBoundariesFindCellsFromEveryBucketTheyTouch) {
    // Buckets are 1 wide and 0.5 high. The cell spans columns 3..5 and rows 4..6 exactly on grid
    // lines; probe each touched bucket at its first coordinate and just before the next line.
    const std::vector<Cell> cells{cellWithBox("(0 0, 20 0, 20 10, 0 10, 0 0)", QRectF(QPointF(3, 2), QPointF(6, 3.5)))};
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    for (const double x : {3.0, 3.999, 4.0, 5.0, 5.999}) {
        for (const double y : {2.0, 2.499, 2.5, 3.0, 3.499}) {
            EXPECT_EQ(index.hitTest(QPointF(x, y), cells), 0) << x << " " << y;
        }
    }
    for (const QPointF outside : {QPointF(2.999, 2.5), QPointF(6, 2.5), QPointF(4, 1.999), QPointF(4, 3.5)}) {
        EXPECT_EQ(index.hitTest(outside, cells), -1) << geotext::str(outside);
    }
}

TEST(SpatialIndex, AgreesWithALinearScanOverRandomOverlappingCells) {
    // Random triangles and holed squares, many overlapping, some outside the bounds; probes at
    // random points and exactly on grid lines.
    QRandomGenerator rng(20240601);
    const auto coord = [&](double lo, double hi) { return lo + rng.generateDouble() * (hi - lo); };
    std::vector<Cell> cells;
    for (int i = 0; i < 400; ++i) {
        const double x = coord(-4, 66);
        const double y = coord(-2, 34);
        const double w = coord(0.05, 6);
        const double h = coord(0.05, 3);
        if (i % 2 == 0) {
            cells.push_back(cell({QPolygonF{{x, y}, {x + w, y + h / 3}, {x + w / 2, y + h}, {x, y}}}));
        } else {
            const QRectF outer(x, y, w, h);
            const QRectF hole = outer.adjusted(w / 4, h / 4, -w / 4, -h / 4);
            cells.push_back(cell({QPolygonF(outer), QPolygonF(hole)}));
        }
    }
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
        QPointF p(coord(-1, 65), coord(-1, 33));
        if (i % 4 == 1) {
            p.setX(std::floor(p.x()));
        } else if (i % 4 == 2) {
            p.setY(std::floor(p.y() * 2) / 2);
        }
        const int expected = linearHitTest(p, cells, kMap);
        hits += expected >= 0;
        ASSERT_EQ(index.hitTest(p, cells), expected) << geotext::str(p);
    }
    EXPECT_GT(hits, 1000) << "the probes must mostly land in cells to test anything";
}

TEST(SpatialIndex, NonFiniteValuesNeverHitOrBreakTheIndex) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Cell> cells{cell("(0 0, 5 0, 5 5, 0 5, 0 0)"), cell("(10 0, 15 0, 15 5, 10 5, 10 0)")};
    cells[0].bounds = QRectF(nan, 0, 5, 5);
    cells.push_back(cellWithBox("(20 0, 25 0, 25 5, 20 5, 20 0)", QRectF(20, 0, inf, 5)));
    cells.push_back(cellWithBox("(30 0, 35 0, 35 5, 30 5, 30 0)", QRectF(-1e300, -1e300, 2e300, 2e300)));
    const SpatialIndex index = SpatialIndex::build(cells, kMap);
    EXPECT_EQ(index.hitTest(QPointF(2, 2), cells), -1);
    EXPECT_EQ(index.hitTest(QPointF(12, 2), cells), 1);
    EXPECT_EQ(index.hitTest(QPointF(22, 2), cells), 2) << "a box reaching infinity is clamped to the last column";
    EXPECT_EQ(index.hitTest(QPointF(32, 2), cells), 3) << "a huge box lies in every bucket";
    EXPECT_EQ(index.hitTest(QPointF(nan, 2), cells), -1);
    EXPECT_EQ(index.hitTest(QPointF(12, inf), cells), -1);

    for (const QRectF bad : {QRectF(0, 0, 0, 10), QRectF(0, 0, 10, -1), QRectF(nan, 0, 10, 10), QRectF(0, 0, inf, 10)}) {
        const SpatialIndex broken = SpatialIndex::build(cells, bad);
        EXPECT_EQ(broken.hitTest(QPointF(12, 2), cells), -1) << ::testing::PrintToString(bad);
    }
    EXPECT_EQ(SpatialIndex().hitTest(QPointF(12, 2), cells), -1);
}

} // namespace
