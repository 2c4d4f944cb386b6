// The main window's memory between runs: the saved geometry is put back (and moved onto a
// screen when it lies off every screen), and the Elections tab's list and inspector toggles
// come back as the user left them. Preferences are a real INI file in a temporary folder.

#include "modules/app/window_memory.h"
#include "modules/elections/elections_tab.h"
#include "shell_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace ballotra::test {
namespace {

// Each case runs under its own trace label, so a failure names the case. A centred result follows
// from the sizes: 1200x750 on 1920x1080 lands at ((1920-1200)/2, (1080-750)/2) = (360, 165). A
// window still showing 120 px at the right edge (1800 to 1920) is kept. One showing only 20 px at
// the left edge (-1180 + 1200) is moved. The test therefore pins both sides of the reach rule
// without fixing its exact limit.
TEST(WindowMemoryPlacement, ASavedRectangleIsKeptOnlyWhenItCanBeReached) {
    const QList<QRect> oneScreen = {QRect(0, 0, 1920, 1080)};
    // A second monitor to the right of the first, lower and smaller.
    const QList<QRect> twoScreens = {QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 800)};
    struct Case {
        const char *what;
        QRect saved;
        QList<QRect> screens;
        std::optional<QRect> placed;
    };
    // On the second screen (1920, 200, 1280, 800), an 800x600 window that overlaps only that
    // screen is centred at (1920 + 240, 200 + 100) = (2160, 300). A 2400x1400 window is shrunk to
    // fill the whole remaining screen. With no screens known, the rectangle is returned as it was.
    // An empty saved QRect gives no placement at all.
    const Case cases[] = {
        {"inside the screen", QRect(100, 80, 1200, 750), oneScreen, QRect(100, 80, 1200, 750)},
        {"partly off to the right, title bar reachable", QRect(1800, 100, 1200, 750), oneScreen,
         QRect(1800, 100, 1200, 750)},
        {"on the second screen", QRect(2100, 300, 900, 600), twoScreens, QRect(2100, 300, 900, 600)},
        {"far to the right of every screen: centred on the first", QRect(5000, 100, 1200, 750), oneScreen,
         QRect(360, 165, 1200, 750)},
        {"above the screen (title bar unreachable)", QRect(100, -700, 1200, 750), oneScreen, QRect(360, 165, 1200, 750)},
        {"only 20 px visible at the left edge", QRect(-1180, 100, 1200, 750), oneScreen, QRect(360, 165, 1200, 750)},
        {"second screen unplugged: larger than the one left, shrunk", QRect(2000, 0, 2400, 1400), oneScreen,
         QRect(0, 0, 1920, 1080)},
        {"off the second screen, mostly over it: centred on it", QRect(1950, 950, 800, 600), twoScreens,
         QRect(2160, 300, 800, 600)},
        {"no screens known: unchanged", QRect(-5000, -5000, 300, 200), {}, QRect(-5000, -5000, 300, 200)},
        {"nothing saved", QRect(), oneScreen, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowMemory::placeOnScreens(c.saved, c.screens), c.placed);
    }
}

class WindowMemoryFixture : public ShellFixture {
protected:
    // Each call opens a new QSettings over the same prefs.ini in the fixture's folder. The tests
    // end a writer's scope before opening a reader, because QSettings writes its changes back when
    // it is destroyed.
    std::unique_ptr<QSettings> preferences() const {
        return std::make_unique<QSettings>(dir_.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }
    // Stores whose settings store reads and writes the fixture's preferences file.
    void useStoredPreferences() {
        // Each call replaces stores_ with new stores whose settings store was loaded from that
        // file, acting like a fresh start of the app over the same preferences.
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(preferences());
        stores_ = std::make_unique<Stores>(std::move(settings));
    }
    // Windows are placed relative to the primary screen's available area, so the expectations hold
    // on whatever display the tests run on.
    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(WindowMemoryFixture, GeometryComesBackInTheNextRun) {
    const QRect area = screen();
    // Half the available area, set 40 and 30 px in from its corner, lies fully inside the screen,
    // so restoring it needs no move.
    const QRect chosen(area.left() + 40, area.top() + 30, area.width() / 2, area.height() / 2);
    {
        QWidget window;
        window.setGeometry(chosen);
        auto prefs = preferences();
        WindowMemory::saveGeometry(window, prefs.get());
    }
    QWidget next;
    // The window starts from a different geometry, so the equality below proves the restore and
    // not the starting state.
    next.setGeometry(10, 10, 200, 100);
    auto prefs = preferences();
    // The result reports the saved maximised state (see the next test), which is false for this
    // plain window.
    EXPECT_FALSE(WindowMemory::restoreGeometry(next, prefs.get()));
    EXPECT_EQ(next.geometry(), chosen);
}

TEST_F(WindowMemoryFixture, AWindowSavedOffEveryScreenIsBroughtBack) {
    const QRect area = screen();
    {
        auto prefs = preferences();
        // The keys are written directly to set up a previous run whose window sat 4000 px to the
        // right of the available area and was maximised.
        prefs->setValue(QLatin1String(WindowMemory::kGeometryKey),
                        QRect(area.right() + 4000, area.top() + 10, area.width() / 2, area.height() / 2));
        prefs->setValue(QLatin1String(WindowMemory::kMaximizedKey), true);
    }
    QWidget window;
    window.setGeometry(10, 10, 200, 100);
    auto prefs = preferences();
    EXPECT_TRUE(WindowMemory::restoreGeometry(window, prefs.get())) << "maximised state comes back";
    EXPECT_TRUE(area.contains(window.geometry())) << "placed at " << window.geometry().x() << ","
                                                  << window.geometry().y();
    // Half the area fits on the screen, so only the position changes and the saved size is kept.
    EXPECT_EQ(window.size(), QSize(area.width() / 2, area.height() / 2));
}

TEST_F(WindowMemoryFixture, WithoutPreferencesNothingIsRestoredOrWritten) {
    QWidget window;
    window.setGeometry(10, 10, 200, 100);
    // A null preferences pointer means there is no store. Restore reports false and leaves the
    // geometry alone, save writes nowhere, and a toggle read gives an empty optional.
    EXPECT_FALSE(WindowMemory::restoreGeometry(window, nullptr));
    WindowMemory::saveGeometry(window, nullptr);
    EXPECT_EQ(window.geometry(), QRect(10, 10, 200, 100));
    EXPECT_FALSE(WindowMemory::readToggle(nullptr, WindowMemory::kInspectorKey).has_value());
}

TEST_F(WindowMemoryFixture, ElectionListAndInspectorTogglesComeBackInTheNextRun) {
    useStoredPreferences();
    struct Step {
        bool list;
        bool inspector;
    };
    // The four steps cover every list/inspector pair, and each differs from the one before, so a
    // value left over from the previous run would fail the check.
    for (const Step step : {Step{true, false}, Step{false, true}, Step{true, true}, Step{false, false}}) {
        SCOPED_TRACE(std::to_string(step.list) + "/" + std::to_string(step.inspector));
        {
            // The tab lives only in this scope, so it is gone before the next stores read the
            // file.
            ElectionsTab tab(*stores_);
            tab.setShowElectionList(step.list);
            tab.setShowInspector(step.inspector);
        }
        // A new run: new stores over the same preferences file.
        useStoredPreferences();
        ElectionsTab next(*stores_);
        EXPECT_EQ(next.showElectionList(), step.list);
        EXPECT_EQ(next.showInspector(), step.inspector);
    }
}

TEST_F(WindowMemoryFixture, TogglesNeverSavedKeepTheirDefaults) {
    // The defaults come from a tab built on the fixture's own stores. They are then compared with
    // a tab whose stores read an empty preferences file, so a toggle never saved must fall back to
    // the same values.
    bool list = false;
    bool inspector = false;
    {
        // Without a preferences store: the built-in defaults.
        ElectionsTab defaults(*stores_);
        list = defaults.showElectionList();
        inspector = defaults.showInspector();
    }
    useStoredPreferences();
    ElectionsTab fresh(*stores_);
    EXPECT_EQ(fresh.showElectionList(), list);
    EXPECT_EQ(fresh.showInspector(), inspector);
}

} // namespace
} // namespace ballotra::test
