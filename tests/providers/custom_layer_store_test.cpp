/*
 * Tests CustomLayerStore: first its pure helpers for default layer names, group titles and palette
 * colours, then its behaviour against a real layer file. Each fixture writes 2016 and 2020 data
 * but selects nothing, so each test picks its scope. Changes show in memory at once while writes
 * run on a worker. settle() waits for the writes and then for the load. reloaded() opens a second
 * store over the same file, so what it returns shows what actually reached disk. Other tests cover
 * scope changes, stale loads, failed or impossible writes, and an unreadable file.
 */
#include "providers/custom_layer_store.h"

#include "map_data_fixture.h"
#include "repositories/custom_layer_repository.h"

#include <QCoro/QCoroTask>
#include <QFile>

#include <SQLiteCpp/Database.h>

#include <QTest>

#include <gtest/gtest.h>

namespace ballotra {
namespace {

using test::MapDataFixture;

// Ids run from 1 in list order; only the names vary between cases.
QList<CustomLayer> layersNamed(const QStringList &names) {
    QList<CustomLayer> layers;
    qint64 id = 1;
    for (const QString &name : names) {
        layers.append(CustomLayer{id++, QStringLiteral("E"), QStringLiteral("DE.db"), name, {}});
    }
    return layers;
}

// The cases show the number passes both the count of layers and the highest number in use. "Wards"
// alone gives 2, while layers 1 and 3 give 4 rather than 3. Group titles follow the same pattern
// with the G- prefix.
TEST(CustomLayerNames, DefaultNamesSkipThoseInUse) {
    struct Case {
        QStringList names;
        QString expected;
    };
    const Case cases[] = {
        {{}, QStringLiteral("Custom layer 1")},
        {{QStringLiteral("Custom layer 1"), QStringLiteral("Custom layer 3")}, QStringLiteral("Custom layer 4")},
        {{QStringLiteral("Wards")}, QStringLiteral("Custom layer 2")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CustomLayerStore::defaultLayerName(layersNamed(c.names)), c.expected) << c.names.join(u',').toStdString();
    }

    struct TitleCase {
        QStringList titles;
        QString expected;
    };
    const TitleCase titleCases[] = {
        {{}, QStringLiteral("G-1")},
        {{QStringLiteral("G-1"), QStringLiteral("G-2")}, QStringLiteral("G-3")},
        {{QStringLiteral("G-2")}, QStringLiteral("G-3")},
        {{QStringLiteral("North")}, QStringLiteral("G-2")},
    };
    for (const TitleCase &c : titleCases) {
        CustomLayer layer;
        for (const QString &title : c.titles) {
            layer.groups.append(GroupCell{1, 1, title, 0, 0, {}});
        }
        EXPECT_EQ(CustomLayerStore::defaultGroupTitle(layer), c.expected) << c.titles.join(u',').toStdString();
    }
}

// With some palette colours used, nextColor returns the first unused one in palette order,
// whatever order the used list is in. Once every palette colour is taken, each of the 20 draws
// must still be opaque, with HSL saturation 0.65 and lightness 0.55.
TEST(GroupColors, NextColorTakesTheFirstFreePaletteColour) {
    const auto &palette = GroupCell::palette();
    EXPECT_EQ(GroupCell::nextColor({}), 0xFFE53935u);
    const QRgb third[] = {palette[2]};
    EXPECT_EQ(GroupCell::nextColor(third), palette[0]) << "recoloured first group frees colour 1";
    const QRgb firstTwo[] = {palette[1], palette[0]};
    EXPECT_EQ(GroupCell::nextColor(firstTwo), palette[2]);
    const std::vector<QRgb> all(palette.begin(), palette.end());
    for (int i = 0; i < 20; ++i) {
        const QRgb random = GroupCell::nextColor(all);
        EXPECT_EQ(qAlpha(random), 255);
        const QColor hsl = QColor::fromRgba(random).toHsl();
        EXPECT_NEAR(hsl.hslSaturationF(), 0.65, 0.01);
        EXPECT_NEAR(hsl.lightnessF(), 0.55, 0.01);
    }
}

class CustomLayerStoreTest : public MapDataFixture {
protected:
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        writeDelaware();
        writeNational(QStringLiteral("2016"));
        writeDelaware(QStringLiteral("2016"));
        scan();
    }
    QString layerFile() const { return helper.customLayerDbPath(); }
    // A store of its own over the same file, loaded for the current selection.
    QList<CustomLayer> reloaded() {
        // Built over the same file, this store's load sees only what the writes put there, not the
        // first store's memory.
        CustomLayerStore fresh(*elections, *mapState);
        QCoro::waitFor(fresh.whenLoaded());
        return fresh.customLayers().peek();
    }
    // Writes first, so that the load which follows reads the file after they have landed.
    void settle() {
        QCoro::waitFor(customLayers->whenWritesDone());
        QCoro::waitFor(customLayers->whenLoaded());
    }
};

// Titles are trimmed. A blank title becomes the default G-2. Colours and sort orders follow the
// order the groups were added. A layer rename to blank is refused, and a blank group rename leaves
// "North".
TEST_F(CustomLayerStoreTest, ChangesShowAtOnceAndReachTheFileInOrder) {
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const std::optional<CustomLayer> layer = QCoro::waitFor(customLayers->createLayer());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->name, QStringLiteral("Custom layer 1"));
    EXPECT_FALSE(customLayers->activeLayerId().peek()) << "creating does not activate";
    const std::optional<GroupCell> north = QCoro::waitFor(customLayers->addGroup(layer->id, QStringLiteral("  North ")));
    const std::optional<GroupCell> south = QCoro::waitFor(customLayers->addGroup(layer->id, QStringLiteral("   ")));
    ASSERT_TRUE(north && south);
    EXPECT_EQ(north->title, QStringLiteral("North"));
    EXPECT_EQ(north->color, GroupCell::palette()[0]);
    EXPECT_EQ(north->sortOrder, 0);
    EXPECT_EQ(south->title, QStringLiteral("G-2"));
    EXPECT_EQ(south->color, GroupCell::palette()[1]);
    EXPECT_EQ(south->sortOrder, 1);

    const qint64 ids[] = {100, 101};
    customLayers->toggleCellInGroup(layer->id, north->id, ids);
    const qint64 some[] = {101, 102};
    // A precinct sits in at most one group, so adding 101 to South removes it from North.
    customLayers->toggleCellInGroup(layer->id, south->id, some); // takes 101 from North
    customLayers->setGroupColor(layer->id, south->id, 0xFF010203);
    customLayers->renameLayer(layer->id, QStringLiteral(" Wards "));
    customLayers->renameLayer(layer->id, QStringLiteral("   ")); // refused
    customLayers->renameGroup(layer->id, north->id, QStringLiteral(" "));

    // In memory at once, before any write finished.
    std::optional<CustomLayer> now = customLayers->layerById(layer->id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name, QStringLiteral("Wards"));
    EXPECT_EQ(now->groups[0].precinctIds.ids(), (std::vector<qint64>{100}));
    EXPECT_EQ(now->groups[1].precinctIds.ids(), (std::vector<qint64>{101, 102}));
    EXPECT_EQ(now->groups[0].title, QStringLiteral("North"));

    // Toggling a region whose precincts are all in the group takes them out.
    customLayers->toggleCellInGroup(layer->id, south->id, some);
    EXPECT_TRUE(customLayers->layerById(layer->id)->groups[1].precinctIds.empty());
    // Toggling again puts 101 and 102 back into South, so the file must end with the state before
    // the removal.
    customLayers->toggleCellInGroup(layer->id, south->id, some);

    settle();
    const QList<CustomLayer> stored = reloaded();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("Wards"));
    ASSERT_EQ(stored[0].groups.size(), 2);
    EXPECT_EQ(stored[0].groups[0].precinctIds.ids(), (std::vector<qint64>{100}));
    std::vector<qint64> southIds = stored[0].groups[1].precinctIds.ids();
    // Sorted because only South's membership is compared here, not its stored order.
    std::sort(southIds.begin(), southIds.end());
    EXPECT_EQ(southIds, (std::vector<qint64>{101, 102}));
    EXPECT_EQ(stored[0].groups[1].color, 0xFF010203u);

    // Unchanged groups keep their set object; a changed group gets a new one.
    const CustomLayer before = *customLayers->layerById(layer->id);
    customLayers->assignPrecincts(layer->id, north->id, PrecinctIdSet::of({103}));
    const CustomLayer after = *customLayers->layerById(layer->id);
    EXPECT_TRUE(after.groups[1].precinctIds == before.groups[1].precinctIds);
    EXPECT_FALSE(after.groups[0].precinctIds == before.groups[0].precinctIds);
}

// Activating shows the custom map layer. Deleting the active layer clears the active id and hides
// the layer. Selecting another election does the same.
TEST_F(CustomLayerStoreTest, ActiveLayerDrivesTheCustomMapLayer) {
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const std::optional<CustomLayer> layer = QCoro::waitFor(customLayers->createLayer());
    ASSERT_TRUE(layer);
    customLayers->setActiveLayer(layer->id);
    EXPECT_TRUE(mapState->isLayerVisible(LayerType::custom));
    ASSERT_TRUE(customLayers->activeLayer().get());
    EXPECT_EQ(customLayers->activeLayer().get()->id, layer->id);
    customLayers->deleteLayer(layer->id);
    EXPECT_FALSE(customLayers->activeLayerId().peek());
    EXPECT_FALSE(mapState->isLayerVisible(LayerType::custom));
    EXPECT_TRUE(customLayers->customLayers().peek().isEmpty());
    settle();
    EXPECT_TRUE(reloaded().isEmpty());

    // A new scope clears the active layer.
    const std::optional<CustomLayer> second = QCoro::waitFor(customLayers->createLayer());
    customLayers->setActiveLayer(second->id);
    select(QStringLiteral("2016"), QStringLiteral("DE.db"));
    EXPECT_FALSE(customLayers->activeLayerId().peek());
    EXPECT_FALSE(mapState->isLayerVisible(LayerType::custom));
}

// The National scope shows no layers and refuses createLayer. The DE.db load that started earlier
// must not publish once National is selected.
TEST_F(CustomLayerStoreTest, NationalScopeHasNoLayers) {
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    ASSERT_TRUE(QCoro::waitFor(customLayers->createLayer()));
    select(QStringLiteral("2020"), QStringLiteral("National"));
    EXPECT_TRUE(customLayers->customLayers().peek().isEmpty());
    EXPECT_FALSE(QCoro::waitFor(customLayers->createLayer()));
    settle();
    EXPECT_TRUE(customLayers->customLayers().peek().isEmpty()) << "the earlier load must not publish";
}

// Three quick scope switches end on 2016, which has no layers; the Reaction records every size
// published afterwards, and none may be non-zero.
TEST_F(CustomLayerStoreTest, OnlyTheNewestLoadPublishes) {
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    ASSERT_TRUE(QCoro::waitFor(customLayers->createLayer()));
    settle();
    select(QStringLiteral("2016"), QStringLiteral("DE.db"));
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    select(QStringLiteral("2016"), QStringLiteral("DE.db"));
    // Record everything published from here on.
    std::vector<qsizetype> published;
    reactive::Reaction watch([&] { published.push_back(customLayers->customLayers().get().size()); });
    settle();
    for (const qsizetype size : published) {
        EXPECT_EQ(size, 0) << "a layer of 2020 showed while 2016 was selected";
    }
    EXPECT_FALSE(customLayers->isLoadingLayers().peek());
}

// Deleting 2016's layers leaves the visible 2020 list and the active layer alone. Deleting 2020's
// layers empties both, and the file's custom_layers table ends with no rows.
TEST_F(CustomLayerStoreTest, DeletingAnElectionsLayers) {
    select(QStringLiteral("2016"), QStringLiteral("DE.db"));
    ASSERT_TRUE(QCoro::waitFor(customLayers->createLayer()));
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const std::optional<CustomLayer> kept = QCoro::waitFor(customLayers->createLayer());
    ASSERT_TRUE(kept);
    customLayers->setActiveLayer(kept->id);

    EXPECT_TRUE(QCoro::waitFor(customLayers->deleteLayersOfElection(QStringLiteral("2016"))));
    EXPECT_EQ(customLayers->customLayers().peek().size(), 1) << "another election's deletion leaves the list";
    EXPECT_EQ(customLayers->activeLayerId().peek(), kept->id);

    EXPECT_TRUE(QCoro::waitFor(customLayers->deleteLayersOfElection(QStringLiteral("2020"))));
    EXPECT_TRUE(customLayers->customLayers().peek().isEmpty());
    EXPECT_FALSE(customLayers->activeLayerId().peek());
    SQLite::Database db(layerFile().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM custom_layers").getInt(), 0);
}

TEST_F(CustomLayerStoreTest, FailedWriteIsRolledBackAndLaterWritesStillRun) {
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const std::optional<CustomLayer> layer = QCoro::waitFor(customLayers->createLayer());
    ASSERT_TRUE(layer);
    const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer->id, QString()));
    ASSERT_TRUE(group);
    settle();
    {
        // The trigger makes every name update on custom_layers fail, so only the rename fails and
        // the precinct write still succeeds.
        SQLite::Database db(layerFile().toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE UPDATE OF name ON custom_layers "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    }
    customLayers->renameLayer(layer->id, QStringLiteral("Lost"));
    customLayers->assignPrecincts(layer->id, group->id, PrecinctIdSet::of({100}));
    EXPECT_EQ(customLayers->layerById(layer->id)->name, QStringLiteral("Lost")) << "optimistic";
    // Both writes end on a worker: wait for their outcome, however slow the machine is.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // settle() runs inside the poll because the rollback and notice arrive from the worker
            // later than the writes seem done.
            settle();
            const std::optional<CustomLayer> current = customLayers->layerById(layer->id);
            return current && customLayers->notice().peek() && !current->groups.isEmpty() &&
                   current->groups[0].precinctIds.ids() == std::vector<qint64>{100};
        },
        20000));
    const std::optional<CustomLayer> now = customLayers->layerById(layer->id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name, QStringLiteral("Custom layer 1")) << "the failed rename is rolled back";
    EXPECT_EQ(now->groups[0].precinctIds.ids(), (std::vector<qint64>{100})) << "the later write ran";
    ASSERT_TRUE(customLayers->notice().peek());
    EXPECT_TRUE(customLayers->notice().peek()->contains(QStringLiteral("could not be saved")));
}

TEST_F(CustomLayerStoreTest, UnopenableFileFailsEveryWriteWithoutBlocking) {
    // A repository factory that always throws: loading must still finish empty and not loading,
    // and every write must report failure rather than hang.
    CustomLayerStore broken(*elections, *mapState, []() -> std::unique_ptr<CustomLayerRepository> {
        throw std::runtime_error("no disk");
    });
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    QCoro::waitFor(broken.whenLoaded());
    EXPECT_TRUE(broken.customLayers().peek().isEmpty());
    EXPECT_FALSE(broken.isLoadingLayers().peek());
    EXPECT_FALSE(QCoro::waitFor(broken.createLayer()));
    EXPECT_FALSE(QCoro::waitFor(broken.deleteLayersOfElection(QStringLiteral("2020"))));
}

TEST_F(CustomLayerStoreTest, BrokenFileIsSetAsideAndTheUserIsToldOnce) {
    QDir().mkpath(QFileInfo(layerFile()).absolutePath());
    {
        QFile file(layerFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4096 bytes of 'z' leave the file unreadable as SQLite.
        file.write(QByteArray(4096, 'z'));
    }
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    QCoro::waitFor(customLayers->whenLoaded());
    ASSERT_TRUE(customLayers->notice().peek());
    // The notice names the set-aside copy. After clearNotice, a new layer can be created in a
    // fresh file without raising the notice again, and exactly one set-aside copy is left.
    EXPECT_TRUE(customLayers->notice().peek()->contains(QStringLiteral(".broken-")));
    customLayers->clearNotice();
    ASSERT_TRUE(QCoro::waitFor(customLayers->createLayer()));
    settle();
    EXPECT_FALSE(customLayers->notice().peek());
    EXPECT_EQ(QDir(QFileInfo(layerFile()).absolutePath())
                  .entryList({QStringLiteral("custom_layers.db.broken-*")}, QDir::Files)
                  .size(),
              1);
}

} // namespace
} // namespace ballotra
