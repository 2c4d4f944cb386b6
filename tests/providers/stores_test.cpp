/*
 * Checks the Stores container and the update store. A new Stores holds only the settings and
 * update stores; any other store is built on its first get<>(), after the stores it needs, and
 * later calls return the same object. creationOrder() records each construction by class name,
 * which is how dependency order is checked. The last test covers how AppUpdateStore::dismiss
 * treats the release it is shown.
 */
#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include "core/platform/app_paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace ballotra;

// Points AppPaths at a temporary folder, so stores that resolve paths through it stay inside that
// folder.
class StoresTest : public ::testing::Test {
protected:
    void SetUp() override { AppPaths::setSupportDirOverride(dir_.path()); }
    void TearDown() override { AppPaths::setSupportDirOverride(QString()); }
    test::TempDir dir_;
};

TEST_F(StoresTest, OnlyTheSettingsAndUpdateStoresExistAtStart) {
    Stores stores(nullptr);
    EXPECT_EQ(stores.creationOrder(), (QStringList{QStringLiteral("AppSettingsStore"), QStringLiteral("AppUpdateStore")}));
}

// Asking for MapDataStore first builds ElectionStore, MapStateStore and CustomLayerStore. A second
// get<>() and the election() accessor return the existing objects, and the count stays at six.
TEST_F(StoresTest, AStoreCreatesWhatItNeedsFirstAndEachStoreExistsOnce) {
    Stores stores(nullptr);
    MapDataStore &data = stores.get<MapDataStore>();
    EXPECT_EQ(stores.creationOrder(),
              (QStringList{QStringLiteral("AppSettingsStore"), QStringLiteral("AppUpdateStore"),
                           QStringLiteral("ElectionStore"), QStringLiteral("MapStateStore"),
                           QStringLiteral("CustomLayerStore"), QStringLiteral("MapDataStore")}));
    EXPECT_EQ(&stores.get<MapDataStore>(), &data);
    EXPECT_EQ(&stores.get<ElectionStore>(), &stores.election());
    EXPECT_EQ(stores.creationOrder().size(), 6);
}

TEST_F(StoresTest, CustomLayerStoreCreatesOnlyItsTwoDependencies) {
    Stores stores(nullptr);
    (void)stores.get<CustomLayerStore>();
    // mid(2) skips the two stores created at construction.
    EXPECT_EQ(stores.creationOrder().mid(2),
              (QStringList{QStringLiteral("ElectionStore"), QStringLiteral("MapStateStore"),
                           QStringLiteral("CustomLayerStore")}));
}

// dismiss() records any version, but clears availableRelease only when the dismissed release
// equals the one shown.
TEST(AppUpdateStore, DismissClearsOnlyTheSameRelease) {
    AppUpdateStore updates;
    const AppRelease current{QStringLiteral("2.0.0"), QStringLiteral("https://example.org/r"), std::nullopt};
    const AppRelease older{QStringLiteral("1.9.0"), std::nullopt, std::nullopt};
    updates.availableRelease.set(current);

    updates.dismiss(older);
    EXPECT_EQ(updates.dismissedVersion, QStringLiteral("1.9.0"));
    EXPECT_EQ(updates.availableRelease.peek(), current);

    updates.dismiss(current);
    EXPECT_EQ(updates.dismissedVersion, QStringLiteral("2.0.0"));
    EXPECT_FALSE(updates.availableRelease.peek().has_value());
}
