/*
 * Tests the settings store's theme mode against a real INI file in a temporary folder. load reads
 * the "themeMode" entry, and only the stored integers 1 and 2 map to Light and Dark; an absent,
 * out-of-range, negative or non-numeric entry leaves System. setThemeMode writes the new value and
 * notifies each listener once. When the mode is unchanged it neither notifies nor writes. Without
 * a preferences store it still applies the change and notifies. A listener removed while
 * notifications run is not called.
 */
#include "providers/app_settings_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSettings>

using namespace ballotra;

namespace {

// Each call opens a new QSettings over the same file, so a value written through one is seen by
// the next once the first is destroyed.
std::unique_ptr<QSettings> settingsAt(const test::TempDir &dir) {
    return std::make_unique<QSettings>(dir.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
}

} // namespace

struct StoredThemeCase {
    const char *name;
    QVariant stored;
    ThemeMode expected;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const StoredThemeCase &c, std::ostream *os) { *os << c.name; }

class StoredTheme : public ::testing::TestWithParam<StoredThemeCase> {};

TEST_P(StoredTheme, LoadReadsOnlyValidIndices) {
    test::TempDir dir;
    {
        auto prefs = settingsAt(dir);
        // An invalid QVariant marks the "absent" case, where no key is written at all.
        if (GetParam().stored.isValid()) {
            prefs->setValue(QStringLiteral("themeMode"), GetParam().stored);
        }
    }
    AppSettingsStore store;
    store.load(settingsAt(dir));
    EXPECT_EQ(store.themeMode(), GetParam().expected);
}

// The last argument names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredTheme,
    ::testing::Values(StoredThemeCase{"absent", QVariant(), ThemeMode::System},
                      StoredThemeCase{"light", QVariant(1), ThemeMode::Light},
                      StoredThemeCase{"dark", QVariant(2), ThemeMode::Dark},
                      StoredThemeCase{"outOfRange", QVariant(7), ThemeMode::System},
                      StoredThemeCase{"negative", QVariant(-1), ThemeMode::System},
                      StoredThemeCase{"notANumber", QVariant(QStringLiteral("dark")), ThemeMode::System}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(AppSettingsStore, ChoosingDarkIsStoredAndTheNextStartOpensDark) {
    test::TempDir dir;
    AppSettingsStore store;
    store.load(settingsAt(dir));
    int notified = 0;
    store.addListener([&] { ++notified; });
    store.setThemeMode(ThemeMode::Dark);
    EXPECT_EQ(notified, 1);
    // A fresh QSettings reading 2 shows that the write reached the file, not just the store's
    // memory.
    EXPECT_EQ(settingsAt(dir)->value(QStringLiteral("themeMode")).toInt(), 2);

    AppSettingsStore nextRun;
    nextRun.load(settingsAt(dir));
    EXPECT_EQ(nextRun.themeMode(), ThemeMode::Dark);
}

TEST(AppSettingsStore, SettingTheCurrentModeChangesAndWritesNothing) {
    test::TempDir dir;
    AppSettingsStore store;
    store.load(settingsAt(dir));
    int notified = 0;
    store.addListener([&] { ++notified; });
    store.setThemeMode(ThemeMode::System);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(settingsAt(dir)->contains(QStringLiteral("themeMode")));
}

TEST(AppSettingsStore, WithoutAPreferencesStoreAChangeStillAppliesButIsNotStored) {
    AppSettingsStore store;
    store.load(nullptr);
    EXPECT_FALSE(store.hasPreferences());
    int notified = 0;
    store.addListener([&] { ++notified; });
    store.setThemeMode(ThemeMode::Light);
    EXPECT_EQ(store.themeMode(), ThemeMode::Light);
    EXPECT_EQ(notified, 1);
}

TEST(AppSettingsStore, AListenerRemovedDuringNotificationIsNotCalledAgain) {
    AppSettingsStore store;
    store.load(nullptr);
    int first = 0;
    int second = 0;
    int secondId = 0;
    // The first listener runs before the second and removes it. The second is therefore skipped
    // during the first notification and stays removed for the next one. secondId is filled in
    // before any notification, so the captured reference already holds the right id.
    store.addListener([&] {
        ++first;
        store.removeListener(secondId);
    });
    secondId = store.addListener([&] { ++second; });
    store.setThemeMode(ThemeMode::Dark);
    store.setThemeMode(ThemeMode::Light);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}
