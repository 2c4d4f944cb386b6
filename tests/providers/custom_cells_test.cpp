#include "map_data_fixture.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace ballotra {
namespace {

using test::MapDataFixture;

int subPaths(const QPainterPath &path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        count += path.elementAt(i).isMoveTo() ? 1 : 0;
    }
    return count;
}

class CustomCellsTest : public MapDataFixture {
protected:
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        writeDelaware();
        scan();
        selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
        QCoro::waitFor(customLayers->whenLoaded());
        layer = *QCoro::waitFor(customLayers->createLayer());
    }

    qint64 addGroup(const QString &title, std::initializer_list<qint64> precincts) {
        const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, title));
        EXPECT_TRUE(group);
        customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet::of(precincts));
        return group->id;
    }
    // Waits for the next publish of the custom cells.
    bool waitForPublish(qint64 since) {
        return QTest::qWaitFor([&] { return store->customVersion().peek() > since; }, 10000);
    }
    const RenderableCell *cell(qint64 groupId) const { return store->customCellsById().peek().find(groupId); }

    CustomLayer layer;
};

TEST_F(CustomCellsTest, GroupsBecomeRegionsWithMergedOutlinesAndTotals) {
    const qint64 west = addGroup(QStringLiteral("West"), {100, 101});
    const qint64 empty = addGroup(QStringLiteral("Empty"), {});
    const qint64 ghost = addGroup(QStringLiteral("Ghost"), {999});
    const qint64 before = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(before));
    EXPECT_EQ(store->customVersion().peek(), before + 1) << "one publish for a burst";

    ASSERT_EQ(store->customCells().peek().size(), 3u);
    EXPECT_EQ(store->customCells().peek()[0].cell.id, west);
    EXPECT_EQ(store->customCells().peek()[0].cell.name, QStringLiteral("West"));
    EXPECT_EQ(store->customCells().peek()[0].cell.layer, LayerType::custom);

    // Two squares side by side: one loop of six edges, the shared side gone.
    const RenderableCell *westCell = cell(west);
    ASSERT_TRUE(westCell);
    EXPECT_EQ(subPaths(westCell->outlinePath), 1);
    EXPECT_EQ(westCell->outlinePath.elementCount(), 7);
    // The fill is that loop filled odd-even: both squares, nothing else.
    EXPECT_EQ(westCell->fillPath.fillRule(), Qt::OddEvenFill);
    const RenderableCellMap precincts = store->cellsByLayer().peek().value(LayerType::precinct);
    EXPECT_TRUE(westCell->fillPath.contains(precincts.find(100)->bounds.center()));
    EXPECT_TRUE(westCell->fillPath.contains(precincts.find(101)->bounds.center()));
    EXPECT_FALSE(westCell->fillPath.contains(precincts.find(102)->bounds.center()));
    EXPECT_TRUE(westCell->hasArea());

    for (const qint64 id : {empty, ghost}) {
        const RenderableCell *c = cell(id);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->fillPath.isEmpty());
        EXPECT_TRUE(c->outlinePath.isEmpty());
        EXPECT_EQ(c->bounds, QRectF(0, 0, 0, 0));
        EXPECT_FALSE(store->aggregateVotesForRegion(LayerType::custom, id)) << "no totals without precincts";
    }
    EXPECT_TRUE(store->precinctsByGroup().peek().find(empty)->empty());
    EXPECT_FALSE(store->aggregateVotesForRegion(LayerType::custom, empty));

    const std::optional<PrecinctVoteSummary> totals = store->aggregateVotesForRegion(LayerType::custom, west);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->total, 27); // 100: a 10, b 5; 101: a 3, b 9
    EXPECT_EQ(totals->votes.value(QStringLiteral("b")), 14);
    EXPECT_EQ(store->precinctToCustomCell().peek().value(101), west);
    EXPECT_EQ(store->customCellColors().peek().value(west), QColor::fromRgba(GroupCell::palette()[0]));
}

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
    EXPECT_EQ(store->precinctsByGroup().peek().find(b)->size(), 2u);
}

TEST_F(CustomCellsTest, PrecinctsMergedIntoTheKeptOutlineGiveWhatABuildFromScratchGives) {
    const qint64 a = addGroup(QStringLiteral("A"), {100});
    qint64 version = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(version));
    const RenderableCellMap precincts = store->cellsByLayer().peek().value(LayerType::precinct);
    // The outline of the group's precincts built in one go, for comparison.
    const auto fromScratch = [&] {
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
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        version = store->customVersion().peek();
        step.change();
        ASSERT_TRUE(waitForPublish(version));
        EXPECT_EQ(cell(a)->outlinePath, fromScratch());
        EXPECT_EQ(subPaths(cell(a)->outlinePath), step.subPaths);
    }
    EXPECT_EQ(cell(a)->bounds, QRectF(0, 0, 0, 0)) << "no precinct left";
}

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
    QTest::qWait(400);
    EXPECT_EQ(store->customVersion().peek(), version);
}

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
        SCOPED_TRACE(std::to_string(ids.size()) + " precincts");
        EXPECT_EQ(counties, c.counties);
        EXPECT_EQ(districts, c.districts);
        EXPECT_EQ(composition.remainingPrecincts, c.remaining);
        EXPECT_EQ(composition.totalPrecincts, static_cast<qint64>(ids.size()));
    }
}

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
        if (c.layer == LayerType::state) {
            std::sort(ids.begin(), ids.end());
        }
        EXPECT_EQ(ids, c.expected) << layerTypeName(c.layer).toStdString() << " " << c.id;
    }
}

} // namespace
} // namespace ballotra
