/*
 * Checks how RegionOutline and OutlineEdges turn a group of rings into the group's border. Rings
 * are written as text and parsed by rings. edges compares the edge set of a path with that of
 * expected text, while subpaths and isClosed check that the border is walked into closed loops. An
 * edge is kept only when the group uses it once, in either direction, so shared sides cancel.
 * Points are matched by a micro-unit key, not by exact coordinates. The same cases run through the
 * one-shot outline and through OutlineEdges, whose toggle adds or removes one member at a time.
 */
#include "core/geometry/region_outline.h"

#include "geometry_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace ballotra::geometry;
using geotext::edges;
using geotext::rings;

namespace {

// Parses the ring text and passes the rings to outline as a span over the list's storage. The list
// lives until outline returns.
QPainterPath outlineOfText(const char *ringText) {
    const QList<QPolygonF> rs = rings(ringText);
    return RegionOutline::outline(std::span<const QPolygonF>(rs.constData(), static_cast<std::size_t>(rs.size())));
}

// The outline has `loops` sub-paths (any number for 0), each closed.
void expectClosedLoops(const QPainterPath &path, qsizetype loops) {
    const QList<QPolygonF> parts = geotext::subpaths(path);
    if (loops > 0) {
        EXPECT_EQ(parts.size(), loops);
    }
    for (const QPolygonF &loop : parts) {
        EXPECT_TRUE(geotext::isClosed(loop)) << geotext::str(loop);
    }
}

struct OutlineCase {
    const char *name;
    const char *rings;         // the group's rings
    const char *expectedEdges; // the boundary, as closed rings
    qsizetype loops;           // 0: any; loops may join where more than two boundary edges meet
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const OutlineCase &c, std::ostream *os) { *os << c.name; }

// Edges are undirected: the shared side (1 0)–(1 1) cancels whichever way each square walks it.
// Cancelling needs both ends to match. So a side shared only in part, or split by an extra vertex
// on one side, stays as separate edges. In the split case, (1 0) and (1 2) each end four boundary
// edges, so loops are not counted.
const OutlineCase kOutlineCases[] = {
    {"SingleSquareGivesItsOwnRing", "(0 0, 1 0, 1 1, 0 1, 0 0)", "(0 0, 1 0, 1 1, 0 1, 0 0)", 1},
    {"TwoSquaresSharingASideGiveOneLoopOfSixEdges",
     "(0 0, 1 0, 1 1, 0 1, 0 0), (1 0, 2 0, 2 1, 1 1, 1 0)", "(0 0, 1 0, 2 0, 2 1, 1 1, 0 1, 0 0)", 1},
    {"SharedSideWalkedInTheSameDirectionCancelsToo",
     "(0 0, 1 0, 1 1, 0 1, 0 0), (1 1, 2 1, 2 0, 1 0, 1 1)", "(0 0, 1 0, 2 0, 2 1, 1 1, 0 1, 0 0)", 1},
    {"SquaresSharingPartOfASideKeepTheInternalBorder",
     "(0 0, 1 0, 1 2, 0 2, 0 0), (1 1, 2 1, 2 3, 1 3, 1 1)",
     "(0 0, 1 0, 1 2, 0 2, 0 0), (1 1, 2 1, 2 3, 1 3, 1 1)", 2},
    {"SideSplitByAnExtraVertexOnOneSideStays",
     "(0 0, 1 0, 1 2, 0 2, 0 0), (1 0, 2 0, 2 2, 1 2, 1 1, 1 0)",
     "(0 0, 1 0, 1 2, 0 2, 0 0), (1 0, 2 0, 2 2, 1 2, 1 1, 1 0)", 0},
    {"ThreeByThreeWithoutTheMiddleHasAnOuterLoopAndAHoleLoop",
     "(0 0, 1 0, 1 1, 0 1, 0 0), (1 0, 2 0, 2 1, 1 1, 1 0), (2 0, 3 0, 3 1, 2 1, 2 0),"
     "(0 1, 1 1, 1 2, 0 2, 0 1),                            (2 1, 3 1, 3 2, 2 2, 2 1),"
     "(0 2, 1 2, 1 3, 0 3, 0 2), (1 2, 2 2, 2 3, 1 3, 1 2), (2 2, 3 2, 3 3, 2 3, 2 2)",
     "(0 0, 1 0, 2 0, 3 0, 3 1, 3 2, 3 3, 2 3, 1 3, 0 3, 0 2, 0 1, 0 0), (1 1, 2 1, 2 2, 1 2, 1 1)", 2},
    {"RepeatedPointsAddNoEdge", "(0 0, 1 0, 1 0, 1 1, 0 1, 0 1, 0 0)", "(0 0, 1 0, 1 1, 0 1, 0 0)", 1},
};

class Outline : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(Outline, KeepsEdgesUsedOnceAsClosedLoops) {
    const OutlineCase &c = GetParam();
    const QPainterPath path = outlineOfText(c.rings);
    // edges ignores the order and grouping of loops, so only the set of kept edges is compared
    // here; the loops are checked next.
    EXPECT_EQ(edges(path), edges(c.expectedEdges));
    expectClosedLoops(path, c.loops);
}

// Each ring as a member of its own, as a precinct's fill path holds it.
QPainterPath memberPath(const QPolygonF &ring) {
    QPainterPath path;
    path.addPolygon(ring);
    return path;
}

TEST_P(Outline, KeptEdgesGiveTheSameOutlineInAnyOrderAndLetMembersLeave) {
    const OutlineCase &c = GetParam();
    const QList<QPolygonF> members = rings(c.rings);
    // forward adds the members in order and backward in reverse. The two must give an identical
    // path, not merely the same edges.
    OutlineEdges forward;
    for (const QPolygonF &ring : members) {
        forward.toggle(memberPath(ring));
    }
    EXPECT_EQ(edges(forward.path()), edges(c.expectedEdges));
    expectClosedLoops(forward.path(), c.loops);

    OutlineEdges backward;
    for (auto it = members.crbegin(); it != members.crend(); ++it) {
        backward.toggle(memberPath(*it));
    }
    EXPECT_EQ(backward.path(), forward.path()) << "the same members give the same path";

    // The first member leaves again: what is left is the outline of the others.
    forward.toggle(memberPath(members.first()));
    const QList<QPolygonF> others = members.mid(1);
    // After the first member is toggled out, the rest must match an outline built from scratch. In
    // the two-square case that leaves only the second square's four edges.
    EXPECT_EQ(edges(forward.path()),
              edges(RegionOutline::outline(std::span<const QPolygonF>(others.constData(), static_cast<std::size_t>(others.size())))));
    for (const QPolygonF &ring : others) {
        forward.toggle(memberPath(ring));
    }
    // With each member toggled twice, every edge has gone in and out again.
    EXPECT_TRUE(forward.empty()) << "every member gone, no edge left";
    EXPECT_TRUE(forward.path().isEmpty());
}

TEST(OutlineEdges, TheLoopsFilledOddEvenCoverTheMembersAndTheirHoles) {
    // A 3 x 3 block of unit squares without its middle one; the middle then joins.
    OutlineEdges block;
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
            if (x != 1 || y != 1) {
                block.toggle(memberPath(QPolygonF({QPointF(x, y), QPointF(x + 1, y), QPointF(x + 1, y + 1),
                                                   QPointF(x, y + 1), QPointF(x, y)})));
            }
        }
    }
    // Filling the loops odd-even gives the covered area: the hole loop inside the outer loop turns
    // the middle square back to outside.
    QPainterPath fill = block.path();
    fill.setFillRule(Qt::OddEvenFill);
    EXPECT_TRUE(fill.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(fill.contains(QPointF(2.5, 1.5)));
    EXPECT_FALSE(fill.contains(QPointF(1.5, 1.5))) << "the hole";
    EXPECT_FALSE(fill.contains(QPointF(3.5, 1.5)));
    // Adding the middle square uses each hole edge a second time, so all four cancel and only the
    // outer loop of 12 edges remains.
    block.toggle(memberPath(QPolygonF({QPointF(1, 1), QPointF(2, 1), QPointF(2, 2), QPointF(1, 2), QPointF(1, 1)})));
    fill = block.path();
    fill.setFillRule(Qt::OddEvenFill);
    EXPECT_TRUE(fill.contains(QPointF(1.5, 1.5))) << "the hole filled";
    EXPECT_EQ(edges(block.path()), edges("(0 0, 1 0, 2 0, 3 0, 3 1, 3 2, 3 3, 2 3, 1 3, 0 3, 0 2, 0 1, 0 0)"));
    EXPECT_EQ(geotext::subpaths(block.path()).size(), 1);
}

// Names each instance after its case, for example
// Cases/Outline.KeepsEdgesUsedOnceAsClosedLoops/SingleSquareGivesItsOwnRing.
INSTANTIATE_TEST_SUITE_P(Cases, Outline, ::testing::ValuesIn(kOutlineCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST(RegionOutline, CornerTouchGivesBothBordersAsOneOrTwoClosedLoops) {
    const QPainterPath path = outlineOfText("(0 0, 1 0, 1 1, 0 1, 0 0), (1 1, 2 1, 2 2, 1 2, 1 1)");
    EXPECT_EQ(edges(path), edges("(0 0, 1 0, 1 1, 0 1, 0 0), (1 1, 2 1, 2 2, 1 2, 1 1)"));
    const QList<QPolygonF> loops = geotext::subpaths(path);
    // (1 1) ends four boundary edges. The walk may pass through it as one loop of eight edges or
    // close each square on its own, and both results are accepted.
    EXPECT_TRUE(loops.size() == 1 || loops.size() == 2) << loops.size();
    for (const QPolygonF &loop : loops) {
        EXPECT_TRUE(geotext::isClosed(loop)) << geotext::str(loop);
    }
}

TEST(RegionOutline, OpenRingLacksItsClosingEdgeAndItsWalkStaysOpen) {
    const QPainterPath path = outlineOfText("(0 0, 1 0, 1 1, 0 1)");
    // The three given sides are kept, and no edge back from (0 1) to (0 0) is added.
    EXPECT_EQ(edges(path), edges("(0 0, 1 0), (1 0, 1 1), (1 1, 0 1)"));
    const QList<QPolygonF> loops = geotext::subpaths(path);
    ASSERT_EQ(loops.size(), 1);
    EXPECT_FALSE(geotext::isClosed(loops[0]));
}

TEST(RegionOutline, AlmostEqualPointsMergeIntoOneVertex) {
    // The second square's copy of the shared side is off by less than the key's resolution.
    const QPainterPath path =
        outlineOfText("(0 0, 1 0, 1 1, 0 1, 0 0), (1.0000004 -0.0000003, 2 0, 2 1, 0.9999996 1.0000002, 1.0000004 -0.0000003)");
    // At micro-unit resolution, 1.0000004 and 0.9999996 meet 1, and −0.0000003 meets 0. So both
    // copies of the shared side get the same keys and cancel, leaving 6 edges.
    EXPECT_EQ(edges(path).size(), 6u) << "the shared side cancels";
    expectClosedLoops(path, 1);

    // An edge between two points that share a key is no edge.
    const QPainterPath tiny = outlineOfText("(0 0, 0.0000003 0, 0 0)");
    EXPECT_TRUE(tiny.isEmpty());

    // A micro-unit apart is apart.
    EXPECT_NE(RegionOutline::pointKey(1, 1), RegionOutline::pointKey(1.000001, 1));
    EXPECT_NE(RegionOutline::pointKey(1, 1), RegionOutline::pointKey(1, 0.999999));
    // An offset of 4e-7 on each axis is under half a micro-unit, so it merges.
    EXPECT_EQ(RegionOutline::pointKey(-3.25, 7.5), RegionOutline::pointKey(-3.2500004, 7.5000004));
}

TEST(RegionOutline, KeysAreDistinctAcrossTheSignsAndTheWholeExactRange) {
    // 268.435455 is 268435455 = 2^28 − 1 micro-units. The points cover both signs on each axis,
    // the smallest nonzero step and this extreme, and all 15 must get distinct keys.
    const double edge = 268.435455; // just inside +-2^28 micro-units
    const std::vector<QPointF> pts{{0, 0},     {-1e-6, 0},   {0, -1e-6},   {1e-6, 0},    {0, 1e-6},
                                   {edge, 0},  {-edge, 0},   {0, edge},    {0, -edge},   {edge, edge},
                                   {-edge, -edge}, {edge, -edge}, {-edge, edge}, {-100.5, 40.25}, {100.5, -40.25}};
    std::set<RegionOutline::PointKey> keys;
    for (const QPointF &p : pts) {
        keys.insert(RegionOutline::pointKey(p.x(), p.y()));
    }
    EXPECT_EQ(keys.size(), pts.size());
}

TEST(RegionOutline, OutlineOfTakesOuterRingsFirstThenHoles) {
    // Two precincts side by side, the second with a hole in it: the group's border keeps the hole.
    GeoCoordData left;
    left.outerRings = rings("(0 0, 2 0, 2 2, 0 2, 0 0)");
    GeoCoordData right;
    right.outerRings = rings("(2 0, 4 0, 4 2, 2 2, 2 0)");
    right.innerRings = rings("(2.5 0.5, 3.5 0.5, 3.5 1.5, 2.5 1.5, 2.5 0.5)");
    const std::vector<GeoCoordData> group{left, right};
    // outlineOf gathers the outer and inner rings of every member. The side x = 2, shared by both
    // outer rings, cancels, while the hole, used once, stays as its own loop.
    const QPainterPath path = RegionOutline::outlineOf(group);
    EXPECT_EQ(edges(path), edges("(0 0, 2 0, 4 0, 4 2, 2 2, 0 2, 0 0), (2.5 0.5, 3.5 0.5, 3.5 1.5, 2.5 1.5, 2.5 0.5)"));
    expectClosedLoops(path, 2);
}

TEST(RegionOutline, HoleFilledByAnotherMemberDisappears) {
    // A precinct with a hole and a second precinct exactly filling it: the hole's edges are used
    // twice, so only the outer border remains.
    GeoCoordData frame;
    frame.outerRings = rings("(0 0, 3 0, 3 3, 0 3, 0 0)");
    frame.innerRings = rings("(1 1, 2 1, 2 2, 1 2, 1 1)");
    GeoCoordData island;
    island.outerRings = rings("(1 1, 2 1, 2 2, 1 2, 1 1)");
    const std::vector<GeoCoordData> group{frame, island};
    const QPainterPath path = RegionOutline::outlineOf(group);
    EXPECT_EQ(edges(path), edges("(0 0, 3 0, 3 3, 0 3, 0 0)"));
    expectClosedLoops(path, 1);
}

TEST(RegionOutline, NothingToOutlineGivesAnEmptyPath) {
    EXPECT_TRUE(RegionOutline::outline({}).isEmpty());
    // A lone point, an empty ring and a one-point ring give no edge, so the result is empty, just
    // as with no rings at all.
    EXPECT_TRUE(outlineOfText("(5 5)").isEmpty());
    EXPECT_TRUE(outlineOfText("(), (1 1)").isEmpty());
    EXPECT_TRUE(RegionOutline::outlineOf({}).isEmpty());
}

TEST(RegionOutline, NonFinitePointsAreLeftOutOfTheirRing) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The NaN and inf points are dropped and their neighbours joined, so (1 0) links straight to
    // (1 1) and the ring becomes the unit square.
    const QList<QPolygonF> rs{QPolygonF{QPointF(nan, nan), QPointF(0, 0), QPointF(1, 0), QPointF(inf, 3),
                                        QPointF(1, 1), QPointF(0, 1), QPointF(0, 0)}};
    const QPainterPath path =
        RegionOutline::outline(std::span<const QPolygonF>(rs.constData(), static_cast<std::size_t>(rs.size())));
    EXPECT_EQ(edges(path), edges("(0 0, 1 0, 1 1, 0 1, 0 0)"));
}

// --- Taking boundary edges -----------------------------------------------------------------------

TEST(RegionOutlinePopNeighbour, ConsumesTheEdgeFromBothEnds) {
    // Each key lists its neighbours, and an edge appears in both lists. popNeighbour takes the
    // last entry of the key's list and erases one matching entry from the neighbour's list. Here,
    // popping 1 gives 3 and removes 1 from 3's {1, 4}.
    RegionOutline::Boundary boundary{{1, {2, 3}}, {2, {1}}, {3, {1, 4}}, {4, {3}}};
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 1), std::optional<RegionOutline::PointKey>(3))
        << "the last neighbour is taken";
    EXPECT_EQ(boundary, (RegionOutline::Boundary{{1, {2}}, {2, {1}}, {3, {4}}, {4, {3}}}));

    // Popping 2 gives 1. Both 2's list and 1's list are then empty, so both keys leave the map.
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 2), std::optional<RegionOutline::PointKey>(1));
    EXPECT_EQ(boundary, (RegionOutline::Boundary{{3, {4}}, {4, {3}}})) << "emptied lists are removed at both ends";
}

TEST(RegionOutlinePopNeighbour, MissingOrEmptyKeyGivesNothingAndIsRemoved) {
    RegionOutline::Boundary boundary{{1, {}}, {2, {3}}, {3, {2}}};
    // An empty list yields nothing, yet its key is still removed. A missing key such as 9 leaves
    // the map unchanged.
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 1), std::nullopt);
    EXPECT_FALSE(boundary.contains(1));
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 9), std::nullopt);
    EXPECT_EQ(boundary.size(), 2);
}

TEST(RegionOutlinePopNeighbour, OneSidedEdgeIsTakenWithoutTouchingOthers) {
    // The neighbour has no list (or lacks the key): only the key's side changes.
    RegionOutline::Boundary boundary{{1, {5}}, {2, {7}}};
    // Neighbours 5 and 7 have no entry, so only the popped key's side shrinks, and its emptied
    // list is removed.
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 1), std::optional<RegionOutline::PointKey>(5));
    EXPECT_EQ(RegionOutline::popNeighbour(boundary, 2), std::optional<RegionOutline::PointKey>(7));
    EXPECT_TRUE(boundary.isEmpty());

    RegionOutline::Boundary doubled{{1, {2, 2}}, {2, {1, 1}}};
    // With a doubled edge, one pop removes a single copy on each side, leaving one edge between 1
    // and 2.
    EXPECT_EQ(RegionOutline::popNeighbour(doubled, 1), std::optional<RegionOutline::PointKey>(2));
    EXPECT_EQ(doubled, (RegionOutline::Boundary{{1, {2}}, {2, {1}}})) << "one occurrence is removed";
}

} // namespace
