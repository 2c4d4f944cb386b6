/*
 * Tests PlanarPartition on one small layout: a square split down the middle, with a dangling stub
 * and a free-floating island. The first test checks that faces are found, the island becomes a
 * hole and the stub is dropped. The second merges faces into regions through regionShapes and
 * checks outlines, holes, ring orientation and kept vertices. The third checks that setChainPoints
 * rejects a moved end, accepts a bent interior and that face polygons follow the new points. Faces
 * are always found by a point inside each, so the tests do not rely on face numbering.
 */
#include "planar_partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

using namespace ballotra::sample;

namespace {

// A 4 x 4 square cut by a vertical line at x = 2, a dangling stub into the right half and a
// one-unit island inside the right half, touching nothing.
PlanarPartition squareWithIsland() {
    // The outer ring is closed by repeating (0, 0), the cut passes through (2, 2) so the stub
    // meets it at a vertex, and the island ring lies strictly inside the right half, between x 2.5
    // and 3.5.
    return PlanarPartition::build({
        {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 4}, {0, 4}, {0, 0}},
        {{2, 0}, {2, 2}, {2, 4}},
        {{2, 2}, {3, 2}},
        {{2.5, 0.5}, {3.5, 0.5}, {3.5, 1.5}, {2.5, 1.5}, {2.5, 0.5}},
    });
}

// Faces found by a point inside each.
int faceAt(const PlanarPartition &pp, const Point &p) {
    // Returns the first face whose polygon contains p, or -1; the sample points lie well away from
    // every border, so only one face can match.
    for (int f = 0; f < pp.faceCount(); ++f) {
        if (polygonContains(pp.facePolygon(f), p)) return f;
    }
    return -1;
}

// A set drops point order and the repeated closing point, so rings compare equal whatever their
// starting vertex or direction.
std::set<std::pair<double, double>> pointsOf(const Ring &ring) {
    std::set<std::pair<double, double>> s;
    for (const Point &p : ring) s.insert({p.x, p.y});
    return s;
}

} // namespace

TEST(PlanarPartition, FindsFacesHolesAndDropsDanglingLines) {
    const PlanarPartition pp = squareWithIsland();
    // Three faces: the stub encloses nothing, so it must not add one.
    ASSERT_EQ(pp.faceCount(), 3);
    const int left = faceAt(pp, {1, 1}), right = faceAt(pp, {3, 3}), island = faceAt(pp, {3, 1});
    ASSERT_TRUE(left >= 0 && right >= 0 && island >= 0);
    EXPECT_NE(left, right);
    EXPECT_NE(right, island);
    // The left half is 2 by 4 = 8; the right half is also 8, less the 1 by 1 island it surrounds,
    // giving 7.
    EXPECT_DOUBLE_EQ(area(pp.facePolygon(left)), 8);
    EXPECT_DOUBLE_EQ(area(pp.facePolygon(right)), 7) << "the island is a hole of the right half";
    EXPECT_EQ(pp.facePolygon(right).holes.size(), 1U);
    EXPECT_DOUBLE_EQ(area(pp.facePolygon(island)), 1);
    // A chain with the same face on both sides would be a dangling line such as the stub.
    for (int c = 0; c < pp.chainCount(); ++c) {
        EXPECT_NE(pp.leftFace(c), pp.rightFace(c)) << "chain " << c << " (the stub should be gone)";
    }
}

TEST(PlanarPartition, RegionOutlinesDropInnerBordersAndKeepSharedVertices) {
    const PlanarPartition pp = squareWithIsland();
    const int left = faceAt(pp, {1, 1}), right = faceAt(pp, {3, 3}), island = faceAt(pp, {3, 1});
    // Maps each face to a region number, where -1 leaves a face out of every region; 2 is the
    // number of regions returned.
    auto regions = [&](int l, int r, int i) {
        std::vector<int> of(static_cast<std::size_t>(pp.faceCount()));
        of[static_cast<std::size_t>(left)] = l;
        of[static_cast<std::size_t>(right)] = r;
        of[static_cast<std::size_t>(island)] = i;
        return pp.regionShapes(of, 2);
    };
    {
        SCOPED_TRACE("all three faces in one region: the plain square, vertices of the cut kept");
        const auto shapes = regions(0, 0, 0);
        ASSERT_EQ(shapes[0].size(), 1U);
        EXPECT_TRUE(shapes[0][0].holes.empty());
        // (2, 0) and (2, 4) stay on the outline even though they lie mid-edge once the inner cut
        // is dropped.
        EXPECT_EQ(pointsOf(shapes[0][0].shell), (std::set<std::pair<double, double>>{{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 4}, {0, 4}}));
        EXPECT_TRUE(shapes[1].empty());
    }
    {
        SCOPED_TRACE("left | right with island left out: the right half keeps its hole");
        const auto shapes = regions(0, 1, -1);
        ASSERT_EQ(shapes[0].size(), 1U);
        ASSERT_EQ(shapes[1].size(), 1U);
        EXPECT_EQ(shapes[1][0].holes.size(), 1U);
        // The shell runs counter-clockwise (positive signed area) and the hole clockwise
        // (negative).
        EXPECT_GT(signedArea(shapes[1][0].shell), 0);
        EXPECT_LT(signedArea(shapes[1][0].holes[0]), 0);
        // Both sides draw the middle line through (2, 2).
        EXPECT_TRUE(pointsOf(shapes[0][0].shell).count({2, 2}));
        EXPECT_TRUE(pointsOf(shapes[1][0].shell).count({2, 2}));
    }
    {
        SCOPED_TRACE("left with island against right: a two-part region");
        const auto shapes = regions(0, 1, 0);
        EXPECT_EQ(shapes[0].size(), 2U);
        // The left half (8) plus the island (1) give 9, spread over two disjoint polygons.
        EXPECT_DOUBLE_EQ(area(shapes[0]), 9);
        EXPECT_DOUBLE_EQ(area(shapes[1]), 7);
    }
}

TEST(PlanarPartition, ChainPointsMayChangeButNotTheirEnds) {
    PlanarPartition pp = squareWithIsland();
    int middle = -1;
    for (int c = 0; c < pp.chainCount(); ++c) {
        const auto &pts = pp.chain(c).points;
        // The middle line may be one chain through (2, 2) or split there; this accepts the
        // three-point chain, or the piece between (2, 0) and (2, 2) in either direction.
        if (pts.size() == 3 && pts[1] == Point{2, 2}) middle = c;
        if (pts.size() == 2 && ((pts[0] == Point{2, 0} && pts[1] == Point{2, 2}) || (pts[0] == Point{2, 2} && pts[1] == Point{2, 0}))) middle = c;
    }
    ASSERT_GE(middle, 0);
    auto pts = pp.chain(middle).points;
    std::vector<Point> moved = pts;
    moved.front().x += 0.5;
    // Shifting an end would detach the chain from the node it shares with its neighbours, so it
    // must throw.
    EXPECT_THROW(pp.setChainPoints(middle, moved), std::logic_error);
    // Keeps both ends and puts one point 0.3 right of the chain's midpoint: for a chain from (2,
    // 0) to (2, 2) that point is (2.3, 1).
    std::vector<Point> bent{pts.front(), Point{(pts.front().x + pts.back().x) / 2 + 0.3, (pts.front().y + pts.back().y) / 2}, pts.back()};
    pp.setChainPoints(middle, bent);
    const int left = faceAt(pp, {1, 1});
    ASSERT_GE(left, 0);
    // The bent point must appear in the left face's shell, showing that face polygons are rebuilt
    // from the chain's new points.
    EXPECT_NE(std::find(pp.facePolygon(left).shell.begin(), pp.facePolygon(left).shell.end(), bent[1]), pp.facePolygon(left).shell.end());
}
