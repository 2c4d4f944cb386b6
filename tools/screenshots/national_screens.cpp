// national_screens OUTDIR: opens the main window over a fresh data folder (the sample
// elections), shows the national map of Sample 2020 (Alaska and Hawaii as insets), selects
// Alaska by a click on its inset, and saves the window in the light and the dark theme as
// OUTDIR/national-<theme>.png and OUTDIR/national-alaska-<theme>.png. A load of Pennsylvania
// is caught half-way as OUTDIR/loading-progress.png. Run it under a display (xvfb-run on a
// machine without one).

#include "core/platform/app_paths.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"
#include "screen_harness.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace ballotra;
using screens::settle;
using screens::waitFor;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: national_screens OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    QTemporaryDir data;
    AppPaths::setSupportDirOverride(data.path());
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    Stores stores(std::move(settings));

    QWidget window;
    screens::showMainWindow(window, stores, QRect(10, 10, 1300, 800));

    ElectionStore &elections = stores.election();
    MapStateStore &state = stores.mapState();
    MapDataStore &mapData = stores.mapData();
    const auto save = [&](const QString &name, int settleMs = 2500) {
        settle(settleMs);
        const QString path = out.filePath(name);
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    const auto select = [&](const std::function<bool(const ElectionSubItem &)> &which) {
        for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("Sample 2020"))) {
            if (which(item)) {
                elections.selectSubItem(QStringLiteral("Sample 2020"), item);
                return;
            }
        }
    };

    if (!waitFor([&] { return elections.subItemsByElection().peek().contains(QStringLiteral("Sample 2020")); })) {
        std::fprintf(stderr, "the sample elections did not appear\n");
        return 1;
    }
    if (auto *tab = window.findChild<ElectionsTab *>()) {
        tab->setShowElectionList(true);
    }

    // A state load caught while its bar shows.
    select([](const ElectionSubItem &item) { return item.stateCode() == QStringLiteral("PA"); });
    if (waitFor([&] { return mapData.loadProgress().peek().value_or(0) > 0.2; }, 20000)) {
        save(QStringLiteral("loading-progress.png"), 0);
    }
    waitFor([&] { return !mapData.isBusy(); });

    select([](const ElectionSubItem &item) { return item.isNational; });
    waitFor([&] { return !mapData.isBusy() && !mapData.stateCells().peek().empty(); });
    auto *canvas = window.findChild<MapCanvas *>();

    for (const ThemeMode theme : {ThemeMode::Light, ThemeMode::Dark}) {
        const QString name = theme == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        stores.appSettings().setThemeMode(theme);
        state.setSelectedRegionId(std::nullopt);
        save(QStringLiteral("national-") + name + QStringLiteral(".png"));
        const RenderableCell *alaska = mapData.cellsByLayer().peek().value(LayerType::state).find(2);
        if (canvas != nullptr && alaska != nullptr) {
            const QTransform fit = fitTransform(*mapData.bounds().peek(), QSizeF(canvas->size()));
            const QPointF at = fit.map(alaska->placedCenter.value_or(alaska->bounds.center()));
            screens::clickAt(*canvas, at);
            save(QStringLiteral("national-alaska-") + name + QStringLiteral(".png"));
        }
    }
    return 0;
}
