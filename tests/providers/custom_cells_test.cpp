/*
 * Checks how groups of precincts on a custom layer become published map cells, each with a merged
 * outline, fill, bounds, vote totals and lookups. Each fixture writes election data, selects 2020
 * DE.db, waits for the layers to load and creates one inactive layer. A test reads the store's
 * custom version, then makes a change or activates the layer, then waits for a greater version.
 * Reading the version first matters: read afterwards, a publish that already happened would be
 * missed. The second half builds a generated grid state and checks merged outlines against counts
 * and areas taken from the grid alone.
 */
#include "map_data_fixture.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ballotra {
namespace {

using test::MapDataFixture;

// Counts move-to elements, so each subpath a path begins counts once: two squares apart give 2,
// and a ring with a hole also gives 2.
int subPaths(const QPainterPath &path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        count += path.elementAt(i).isMoveTo() ? 1 : 0;
    }
    return count;
}

class CustomCellsTest : public MapDataFixture {
protected:
    // Order matters: the data must be written and scanned before selecting, and the layer store
    // must finish loading before createLayer. The layer starts inactive, so nothing custom is
    // published until a test calls setActiveLayer.
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        writeDelaware();
        scan();
        selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
        QCoro::waitFor(customLayers->whenLoaded());
        layer = *QCoro::waitFor(customLayers->createLayer());
    }

    // Creates the group and then assigns its precincts in a second call; an empty list leaves a
    // group with no precincts, and ids with no precinct cell are still stored as members.
    qint64 addGroup(const QString &title, std::initializer_list<qint64> precincts) {
        const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, title));
        EXPECT_TRUE(group);
        customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet::of(precincts));
        return group->id;
    }
    // Waits for the next publish of the custom cells.
    bool waitForPublish(qint64 since) {
        // Polls for up to 10 s until the version is strictly above `since`, and returns false on
        // timeout so callers can ASSERT on it.
        return QTest::qWaitFor([&] { return store->customVersion().peek() > since; }, 10000);
    }
    // Returns null when the last publish has no cell for that group id.
    const RenderableCell *cell(qint64 groupId) const { return store->customCellsById().peek().find(groupId); }

    CustomLayer layer;
};

// Three kinds of group: two adjacent precincts, none at all, and only id 999, which has no
// precinct cell.
TEST_F(CustomCellsTest, GroupsBecomeRegionsWithMergedOutlinesAndTotals) {
    const qint64 west = addGroup(QStringLiteral("West"), {100, 101});
    const qint64 empty = addGroup(QStringLiteral("Empty"), {});
    const qint64 ghost = addGroup(QStringLiteral("Ghost"), {999});
    // The groups are added before activation, so the single publish after activating must cover
    // all three.
    const qint64 before = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(before));
    // Activating plus the three groups' pending state must collapse into exactly one version step.
    EXPECT_EQ(store->customVersion().peek(), before + 1) << "one publish for a burst";

    // Groups without geometry still get a cell; the first cell is the first group added.
    ASSERT_EQ(store->customCells().peek().size(), 3u);
    EXPECT_EQ(store->customCells().peek()[0].cell.id, west);
    EXPECT_EQ(store->customCells().peek()[0].cell.name, QStringLiteral("West"));
    EXPECT_EQ(store->customCells().peek()[0].cell.layer, LayerType::custom);

    // Two squares side by side: one loop of six edges, the shared side gone.
    const RenderableCell *westCell = cell(west);
    ASSERT_TRUE(westCell);
    EXPECT_EQ(subPaths(westCell->outlinePath), 1);
    // One move-to plus six line-tos that end back at the start give 7 elements.
    EXPECT_EQ(westCell->outlinePath.elementCount(), 7);
    // The fill is that loop filled odd-even: both squares, nothing else.
    EXPECT_EQ(westCell->fillPath.fillRule(), Qt::OddEvenFill);
    const RenderableCellMap precincts = store->cellsByLayer().peek().value(LayerType::precinct);
    // The centres of both member precincts fall inside the fill, and the centre of neighbour 102
    // falls outside it.
    EXPECT_TRUE(westCell->fillPath.contains(precincts.find(100)->bounds.center()));
    EXPECT_TRUE(westCell->fillPath.contains(precincts.find(101)->bounds.center()));
    EXPECT_FALSE(westCell->fillPath.contains(precincts.find(102)->bounds.center()));
    EXPECT_TRUE(westCell->hasArea());

    for (const qint64 id : {empty, ghost}) {
        const RenderableCell *c = cell(id);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->fillPath.isEmpty());
        EXPECT_TRUE(c->outlinePath.isEmpty());
        // A group with no drawable precinct ends with a zero rectangle as its bounds.
        EXPECT_EQ(c->bounds, QRectF(0, 0, 0, 0));
        EXPECT_FALSE(store->aggregateVotesForRegion(LayerType::custom, id)) << "no totals without precincts";
    }
    // The empty group still has an entry in precinctsByGroup, holding an empty set, so find does
    // not return null here.
    EXPECT_TRUE(store->precinctsByGroup().peek().find(empty)->empty());
    EXPECT_FALSE(store->aggregateVotesForRegion(LayerType::custom, empty));

    const std::optional<PrecinctVoteSummary> totals = store->aggregateVotesForRegion(LayerType::custom, west);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->total, 27); // 100: a 10, b 5; 101: a 3, b 9
    // b sums 5 from precinct 100 and 9 from precinct 101.
    EXPECT_EQ(totals->votes.value(QStringLiteral("b")), 14);
    EXPECT_EQ(store->precinctToCustomCell().peek().value(101), west);
    // The first group added takes the first palette colour.
    EXPECT_EQ(store->customCellColors().peek().value(west), QColor::fromRgba(GroupCell::palette()[0]));
}

// groupCellsBuilt counts geometry rebuilds. Recolouring and renaming must reuse the kept cell.
// Adding a precinct rebuilds only A. Moving 101 from A to B rebuilds both, because assigning it to
// B also takes it out of A.
TEST_F(CustomCellsTest, OnlyChangedGroupsAreRebuilt) {
    const qint64 a = addGroup(QStringLiteral("A"), {100});
    const qint64 b = addGroup(QStringLiteral("B"), {102});
    qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(version));
    const qint64 builds = store->groupCellsBuilt();

    struct Step {
        const char *what;
        std::function<void()> change;
        qint64 newBuilds;
    };
    const Step steps[] = {
        {"recolour", [&] { customLayers->setGroupColor(layer.id, a, 0xFF000001); }, 0},
        {"rename: the kept cell takes the title", [&] { customLayers->renameGroup(layer.id, b, QStringLiteral("Bee")); }, 0},
        {"add a precinct", [&] { customLayers->assignPrecincts(layer.id, a, PrecinctIdSet::of({101})); }, 1},
        {"move a precinct across", [&] { customLayers->assignPrecincts(layer.id, b, PrecinctIdSet::of({101})); }, 2},
    };
    // Running total: builds + 0 + 0 + 1 + 2 after the four steps.
    qint64 expected = builds;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        version = store->customVersion().peek();
        step.change();
        ASSERT_TRUE(waitForPublish(version));
        expected += step.newBuilds;
        EXPECT_EQ(store->groupCellsBuilt(), expected);
    }
    EXPECT_EQ(store->customCellColors().peek().value(a), QColor::fromRgba(0xFF000001));
    EXPECT_EQ(cell(b)->cell.name, QStringLiteral("Bee"));
    // B ends with 102 and 101, the precinct moved over from A.
    EXPECT_EQ(store->precinctsByGroup().peek().find(b)->size(), 2u);
}

// After each membership change, the outline kept and updated for A must equal an outline built
// fresh from the current members.
TEST_F(CustomCellsTest, PrecinctsMergedIntoTheKeptOutlineGiveWhatABuildFromScratchGives) {
    const qint64 a = addGroup(QStringLiteral("A"), {100});
    qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(version));
    const RenderableCellMap precincts = store->cellsByLayer().peek().value(LayerType::precinct);
    // The outline of the group's precincts built in one go, for comparison.
    const auto fromScratch = [&] {
        // Toggles the fill path of each member that has a precinct cell into fresh OutlineEdges,
        // skipping 999, and returns edges.path() as the reference outline.
        geometry::OutlineEdges edges;
        for (const qint64 id : *store->precinctsByGroup().peek().find(a)) {
            if (const RenderableCell *precinct = precincts.find(id)) {
                edges.toggle(precinct->fillPath);
            }
        }
        return edges.path();
    };
    struct Step {
        const char *what;
        std::function<void()> change;
        int subPaths;
    };
    const Step steps[] = {
        {"a neighbour joins", [&] { customLayers->assignPrecincts(layer.id, a, PrecinctIdSet::of({101})); }, 1},
        {"the first leaves", [&] { customLayers->removePrecincts(layer.id, a, PrecinctIdSet::of({100})); }, 1},
        {"a precinct without a cell joins", [&] { customLayers->assignPrecincts(layer.id, a, PrecinctIdSet::of({999})); }, 1},
        {"two join at once", [&] { customLayers->assignPrecincts(layer.id, a, PrecinctIdSet::of({100, 102})); }, 1},
        {"the middle leaves", [&] { customLayers->removePrecincts(layer.id, a, PrecinctIdSet::of({101})); }, 2},
        {"all leave", [&] { customLayers->removePrecincts(layer.id, a, PrecinctIdSet::of({100, 102, 999})); }, 0},
    };
    // Expected loops: 101 joins 100 (1). 100 leaves (1). 999 adds no geometry (1). 100 and 102
    // join around 101 (1). 101 leaves, so 100 and 102 no longer touch (2). All leave (0).
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        version = store->customVersion().peek();
        step.change();
        ASSERT_TRUE(waitForPublish(version));
        EXPECT_EQ(cell(a)->outlinePath, fromScratch());
        EXPECT_EQ(subPaths(cell(a)->outlinePath), step.subPaths);
    }
    // With every precinct gone, the bounds drop back to the zero rectangle.
    EXPECT_EQ(cell(a)->bounds, QRectF(0, 0, 0, 0)) << "no precinct left";
}

// Deactivating must publish once with the cells and the precinct map emptied. A later clearData
// with no custom cells to clear must not move the version.
TEST_F(CustomCellsTest, DeactivatingEmptiesOnce) {
    addGroup(QStringLiteral("A"), {100});
    qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(version));
    version = store->customVersion().peek();
    customLayers->setActiveLayer(std::nullopt);
    ASSERT_TRUE(waitForPublish(version));
    EXPECT_TRUE(store->customCells().peek().empty());
    EXPECT_TRUE(store->precinctToCustomCell().peek().isEmpty());
    // A rebuild with nothing to clear publishes nothing.
    version = store->customVersion().peek();
    store->clearData();
    // A missing publish cannot be polled for, so the test waits a fixed 400 ms and then checks
    // that the version stayed the same.
    QTest::qWait(400);
    EXPECT_EQ(store->customVersion().peek(), version);
}

// compositionOf lists the counties and districts whose precincts all lie in the set.
// remainingPrecincts counts members covered by neither. 104 belongs to no county or district, yet
// it still counts in remaining and in the total.
TEST_F(CustomCellsTest, CompositionOfWholeCountiesAndDistricts) {
    struct Case {
        std::initializer_list<qint64> precincts;
        QStringList counties;
        QStringList districts;
        qint64 remaining;
    };
    // Kent (100, 101) = District 1 (100, 101); Sussex (102, 103); District 2 (102); Empty (none).
    const Case cases[] = {
        {{}, {}, {}, 0},
        {{100, 101}, {QStringLiteral("Kent")}, {QStringLiteral("District 1")}, 0},
        {{100}, {}, {}, 1},
        {{102}, {}, {QStringLiteral("District 2")}, 0},
        {{103, 102, 104}, {QStringLiteral("Sussex")}, {QStringLiteral("District 2")}, 1},
        {{100, 101, 102, 103}, {QStringLiteral("Kent"), QStringLiteral("Sussex")},
         {QStringLiteral("District 1"), QStringLiteral("District 2")}, 0},
    };
    for (const Case &c : cases) {
        const PrecinctIdSet ids = PrecinctIdSet::of(c.precincts);
        const GroupComposition composition = store->compositionOf(ids);
        QStringList counties;
        QStringList districts;
        for (const GeoCell &county : composition.wholeCounties) {
            counties << county.name;
        }
        for (const GeoCell &district : composition.wholeDistricts) {
            districts << district.name;
        }
        // Traces by precinct count; two cases share a count of 1, so the message alone does not
        // name a unique case.
        SCOPED_TRACE(std::to_string(ids.size()) + " precincts");
        EXPECT_EQ(counties, c.counties);
        EXPECT_EQ(districts, c.districts);
        EXPECT_EQ(composition.remainingPrecincts, c.remaining);
        EXPECT_EQ(composition.totalPrecincts, static_cast<qint64>(ids.size()));
    }
}

// precinctIdsOfCell resolves a click on any layer to precinct ids. Unknown counties, precincts and
// groups give an empty list. County 3 gives an empty list as well. A custom group keeps its
// assignment order (101, 100). The state layer gives every precinct.
TEST_F(CustomCellsTest, PrecinctsAClickStandsFor) {
    const qint64 a = addGroup(QStringLiteral("A"), {101, 100});
    const qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(version));
    struct Case {
        LayerType layer;
        qint64 id;
        std::vector<qint64> expected;
    };
    const Case cases[] = {
        {LayerType::county, 1, {100, 101}},  {LayerType::county, 3, {}},
        {LayerType::county, 42, {}},         {LayerType::congressionalDistrict, 11, {102}},
        {LayerType::precinct, 102, {102}},   {LayerType::precinct, 555, {}},
        {LayerType::custom, a, {101, 100}},  {LayerType::custom, 12345, {}},
        {LayerType::state, 0, {100, 101, 102}},
    };
    for (const Case &c : cases) {
        std::vector<qint64> ids = store->precinctIdsOfCell(c.layer, c.id);
        // Only the state case is sorted, because its order is not fixed by the test data; the
        // custom case stays unsorted to check that assignment order is kept.
        if (c.layer == LayerType::state) {
            std::sort(ids.begin(), ids.end());
        }
        EXPECT_EQ(ids, c.expected) << layerTypeName(c.layer).toStdString() << " " << c.id;
    }
}

// --- Outlines on a generated grid, against what the grid itself says ----------------------------

// A grid of kCols x kRows precincts, each 0.04 degrees wide. Every side between two corners
// carries two points of its own, pushed across the side by a little, that both precincts along
// it share (as precinct maps cut from one source do), so no side is a straight line.
constexpr int kCols = 12;
// 12 columns by 10 rows gives 120 precincts; the whole grid spans 0.48 degrees on each side.
constexpr int kRows = 10;
constexpr double kCell = 0.04;
constexpr double kLon0 = -75.5;
constexpr double kLat0 = 39.0;

// Ordered so that cells can sit in std::set and be looked up by count().
struct GridCell {
    int col;
    int row;
    friend auto operator<=>(const GridCell &, const GridCell &) = default;
};

// Row-major ids from 1000: col 3, row 2 gives 1000 + 24 + 3 = 1027, and the last cell gives 1119.
qint64 gridId(GridCell cell) { return 1000 + cell.row * kCols + cell.col; }

// The push across the side for side `index` of a line, in degrees (up to a tenth of a cell).
double push(int line, int index, int k) { return ((line * 7 + index * 3 + k * 5) % 5 - 2) * 0.002; }

// The two inner points of the horizontal side on row line `row` from column `col` to col + 1.
std::vector<std::pair<double, double>> horizontalSide(int col, int row) {
    // Points sit at 1/3 and 2/3 along the side, with latitude pushed by push(row, col, k). They
    // depend only on the row line and the column, so the precincts below and above get the same
    // two points.
    return {{kLon0 + (col + 1.0 / 3) * kCell, kLat0 + row * kCell + push(row, col, 0)},
            {kLon0 + (col + 2.0 / 3) * kCell, kLat0 + row * kCell + push(row, col, 1)}};
}
// The two inner points of the vertical side on column line `col` from row `row` to row + 1.
std::vector<std::pair<double, double>> verticalSide(int col, int row) {
    // Uses col + 50 as the line number, so a vertical side's pushes do not mirror those of the
    // horizontal side with the same indices.
    return {{kLon0 + col * kCell + push(col + 50, row, 0), kLat0 + (row + 1.0 / 3) * kCell},
            {kLon0 + col * kCell + push(col + 50, row, 1), kLat0 + (row + 2.0 / 3) * kCell}};
}

// Walks the cell anticlockwise: bottom side forward, right side forward, then the top and left
// sides reversed, closing on the first corner. That gives 4 corners, 8 inner points and a repeated
// start: 13 points and 12 segments, 3 per side.
std::vector<std::pair<double, double>> gridRing(GridCell cell) {
    const auto corner = [](int col, int row) { return std::pair{kLon0 + col * kCell, kLat0 + row * kCell}; };
    const int c = cell.col;
    const int r = cell.row;
    // The ring starts at the lower-left corner, and it must end there again so that ringArea and
    // the closed-loop check see a closed ring.
    std::vector<std::pair<double, double>> ring{corner(c, r)};
    const auto append = [&ring](std::vector<std::pair<double, double>> points, bool reversed) {
        if (reversed) {
            std::reverse(points.begin(), points.end());
        }
        ring.insert(ring.end(), points.begin(), points.end());
    };
    append(horizontalSide(c, r), false);
    ring.push_back(corner(c + 1, r));
    append(verticalSide(c + 1, r), false);
    ring.push_back(corner(c + 1, r + 1));
    // Reversed because the shared side is generated left to right, while this walk crosses the top
    // from right to left.
    append(horizontalSide(c, r + 1), true);
    ring.push_back(corner(c, r + 1));
    append(verticalSide(c, r), true);
    ring.push_back(corner(c, r));
    return ring;
}

std::string gridState() {
    // One county, 'All', and one district, both squares covering the whole grid, registered as
    // state regions. Each precinct row holds its id, its name, its ring, and its centre latitude
    // and longitude. Every precinct is linked only to county 1.
    std::string sql = std::string(test::kStateSchema) + "INSERT INTO counties VALUES (1, 'All', " +
                      test::sqlBlob(test::wkbSquare(kLon0, kLat0, kCols * kCell)) + ", 39.2, -75.26);" +
                      "INSERT INTO congressional_districts VALUES (10, 'District 1', " +
                      test::sqlBlob(test::wkbSquare(kLon0, kLat0, kCols * kCell)) + ", 39.2, -75.26);" +
                      "INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), "
                      "(10, 'congressional_district');";
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const GridCell cell{c, r};
            const std::string id = std::to_string(gridId(cell));
            // The stored centre is the middle of the unpushed square; pushes of at most 0.004
            // degrees leave it 0.016 degrees or more inside every side.
            sql += "INSERT INTO precincts VALUES (" + id + ", 'G-" + id + "', " + test::sqlBlob(test::wkbPolygon(gridRing(cell))) +
                   ", " + std::to_string(kLat0 + (r + 0.5) * kCell) + ", " + std::to_string(kLon0 + (c + 0.5) * kCell) +
                   "); INSERT INTO county_precincts VALUES (1, " + id + ");";
        }
    }
    // Appends the contest data shared with the Delaware fixture.
    return sql + test::deContests();
}

// Shoelace area of one closed polygon.
double ringArea(const QPolygonF &ring) {
    // Sums over consecutive pairs, so the ring must repeat its first point at the end. The unit
    // square (0,0),(1,0),(1,1),(0,1),(0,0) gives twice = 2, so area 1.
    double twice = 0;
    for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
        twice += ring[i].x() * ring[i + 1].y() - ring[i + 1].x() * ring[i].y();
    }
    return std::abs(twice) / 2;
}

// One polygon per subpath of the path.
std::vector<QPolygonF> loopsOf(const QPainterPath &path) {
    std::vector<QPolygonF> loops;
    for (const QPolygonF &polygon : path.toSubpathPolygons()) {
        loops.push_back(polygon);
    }
    return loops;
}

class GridOutlineTest : public MapDataFixture {
protected:
    // Same setup as CustomCellsTest, except that the 2020 DE.db file holds the generated grid; the
    // precinct cells are cached for expectOutline.
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        test::writeDb(dbPath(QStringLiteral("2020/DE.db")), gridState());
        scan();
        selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
        QCoro::waitFor(customLayers->whenLoaded());
        layer = *QCoro::waitFor(customLayers->createLayer());
        precincts = store->cellsByLayer().peek().value(LayerType::precinct);
    }

    // Checks group `groupId`'s published cell against `members`, from the grid alone: the
    // outline has 3 segments for each side between a member and a non-member (or the grid's
    // edge) and `loops` closed loops (any number for -1; loops meeting at a corner may join),
    // the loops filled odd-even hold exactly the members' centres, and (with loops not
    // touching) enclose the members' summed area.
    void expectOutline(qint64 groupId, const std::set<GridCell> &members, int loops) {
        // Expected segments come from counting, for each member, the four neighbours outside the
        // set, with off-grid neighbours counting as outside. A lone precinct has 4 border sides,
        // so 12 segments. memberArea sums the first ring of each member's own fill.
        const RenderableCell *cell = store->customCellsById().peek().find(groupId);
        ASSERT_TRUE(cell);
        int borderSides = 0;
        double memberArea = 0;
        for (const GridCell &m : members) {
            for (const GridCell &n : {GridCell{m.col - 1, m.row}, GridCell{m.col + 1, m.row}, GridCell{m.col, m.row - 1},
                                      GridCell{m.col, m.row + 1}}) {
                borderSides += members.count(n) ? 0 : 1;
            }
            const RenderableCell *precinct = precincts.find(gridId(m));
            ASSERT_TRUE(precinct);
            memberArea += ringArea(precinct->fillPath.toSubpathPolygons().value(0));
        }
        const std::vector<QPolygonF> outline = loopsOf(cell->outlinePath);
        qsizetype segments = 0;
        for (const QPolygonF &loop : outline) {
            EXPECT_EQ(loop.first(), loop.last()) << "every loop closed";
            segments += loop.size() - 1;
        }
        // 3 segments per border side, because each grid side has two inner points.
        EXPECT_EQ(segments, 3 * borderSides);
        // Passing -1 skips the loop count and the area check, since loops joined at a corner make
        // the nesting depth unreliable.
        if (loops >= 0) {
            EXPECT_EQ(static_cast<int>(outline.size()), loops);
            // Odd-even area: a loop inside an odd number of others is a hole.
            double area = 0;
            for (std::size_t i = 0; i < outline.size(); ++i) {
                int depth = 0;
                for (std::size_t j = 0; j < outline.size(); ++j) {
                    // Depth counts the other loops that hold this loop's first point; at an even
                    // depth the loop adds area, and at an odd depth it is a hole and subtracts.
                    depth += j != i && outline[j].containsPoint(outline[i].first(), Qt::OddEvenFill) ? 1 : 0;
                }
                area += (depth % 2 == 0 ? 1 : -1) * ringArea(outline[i]);
            }
            // Relative tolerance of 1e-9 allows only floating-point rounding.
            EXPECT_NEAR(area, memberArea, memberArea * 1e-9);
        }
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                const RenderableCell *precinct = precincts.find(gridId({c, r}));
                ASSERT_TRUE(precinct);
                // Each precinct's own stored centre, a point well inside its square.
                const QPointF inside = store->projection().project(kLon0 + (c + 0.5) * kCell, kLat0 + (r + 0.5) * kCell);
                // Every one of the 120 centres must be inside the fill exactly when its cell is a
                // member.
                EXPECT_EQ(cell->fillPath.contains(inside), members.count({c, r}) == 1) << c << "," << r;
            }
        }
    }

    // Maps grid cells to precinct ids in the set's (col-major ordered) order.
    PrecinctIdSet idsOf(const std::set<GridCell> &cells) const {
        std::vector<qint64> ids;
        for (const GridCell &cell : cells) {
            ids.push_back(gridId(cell));
        }
        return PrecinctIdSet(ids);
    }

    CustomLayer layer;
    RenderableCellMap precincts;
};

// Both corners inclusive: block(1, 1, 4, 4) is 16 cells.
std::set<GridCell> block(int col0, int row0, int col1, int row1) {
    std::set<GridCell> cells;
    for (int r = row0; r <= row1; ++r) {
        for (int c = col0; c <= col1; ++c) {
            cells.insert({c, r});
        }
    }
    return cells;
}

TEST_F(GridOutlineTest, MergedOutlinesMatchTheGridWithHolesAndPartsApart) {
    // A: a 4 x 4 block around a 2 x 2 hole. B: a 2 x 2 block and a precinct apart from it.
    // C: a 5 x 4 block with a one-precinct hole, and a precinct far away. D: the rest of the
    // grid, each precinct in or out at random (a fixed seed); its loops may meet at corners.
    std::set<GridCell> a = block(1, 1, 4, 4);
    // A: 16 cells less the 4-cell hole leaves 12, drawn as an outer loop and the hole's loop.
    const std::set<GridCell> hole = block(2, 2, 3, 3);
    for (const GridCell &h : hole) {
        a.erase(h);
    }
    std::set<GridCell> b = block(6, 1, 7, 2);
    b.insert({10, 1});
    std::set<GridCell> c = block(6, 5, 10, 8);
    // C: 20 cells less (8, 6) plus the distant (1, 8), which gives the outer loop, the hole and
    // the lone precinct: 3 loops.
    c.erase({8, 6});
    c.insert({1, 8});
    std::set<GridCell> d;
    // Fixed seed so that D is the same on every run.
    std::mt19937 random(27);
    for (int r = 0; r < kRows; ++r) {
        for (int col = 0; col < kCols; ++col) {
            const GridCell cell{col, r};
            // D never takes the hole, so the hole stays empty for A now and is free for A later.
            if (!a.count(cell) && !hole.count(cell) && !b.count(cell) && !c.count(cell) && random() % 2 == 0) {
                d.insert(cell);
            }
        }
    }
    const auto addGroup = [&](const QString &title, const std::set<GridCell> &cells) {
        const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, title));
        EXPECT_TRUE(group);
        customLayers->assignPrecincts(layer.id, group->id, idsOf(cells));
        return group->id;
    };
    const qint64 groupA = addGroup(QStringLiteral("A"), a);
    const qint64 groupB = addGroup(QStringLiteral("B"), b);
    const qint64 groupC = addGroup(QStringLiteral("C"), c);
    const qint64 groupD = addGroup(QStringLiteral("D"), d);
    qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->customVersion().peek() > version; }, 10000));
    {
        SCOPED_TRACE("first build");
        expectOutline(groupA, a, 2);
        expectOutline(groupB, b, 2);
        expectOutline(groupC, c, 3);
        expectOutline(groupD, d, -1);
    }

    // Merged into the kept outlines: the hole fills A, and B's lone precinct moves to A.
    for (const GridCell &h : hole) {
        a.insert(h);
    }
    // After the change A is a solid 4 x 4 block plus (10, 1), which stands apart from it, so 2
    // loops; B keeps only its 2 x 2 block, so 1 loop.
    a.insert({10, 1});
    b.erase({10, 1});
    version = store->customVersion().peek();
    // Only A is reassigned; taking (10, 1) must also remove it from B, which the check on B
    // confirms.
    customLayers->assignPrecincts(layer.id, groupA, idsOf(a));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->customVersion().peek() > version; }, 10000));
    SCOPED_TRACE("after a change");
    expectOutline(groupA, a, 2);
    expectOutline(groupB, b, 1);
    expectOutline(groupC, c, 3);
}

} // namespace
} // namespace ballotra
