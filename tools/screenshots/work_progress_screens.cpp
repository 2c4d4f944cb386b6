// work_progress_screens OUTDIR light|dark STATE_DB: the main window in one theme, over a fresh
// data folder holding the sample elections, the benchmark state STATE_DB (election "Bench")
// and 600 small elections (so that a library scan lasts). Saves to OUTDIR/<step>-<theme>.png:
// - scan: the elections list while a library scan runs;
// - switch: the map while a contest switch of the benchmark state runs;
// - outlines: the map while the outlines of a 50-group custom layer are merged;
// - comparison: the comparison headline and breakdown under the colour-blind palette;
// - tooltip: the map tooltip over a county (a window of its own: the screen is grabbed).
// On this machine all three pieces of work end within half a second, before their bars
// would show; the program sets the bars' show delay to 0 so that they are caught running.
// Run it under a display (xvfb-run on a machine without one).

#include "core/platform/app_paths.h"
#include "modules/common/work_progress_bar.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"
#include "screen_harness.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

#include <cstdio>
#include <functional>

using namespace ballotra;
using screens::settle;
using screens::waitFor;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: work_progress_screens OUTDIR light|dark STATE_DB\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const QString theme = QString::fromLocal8Bit(argv[2]);
    const QString stateDb = QString::fromLocal8Bit(argv[3]);
    QTemporaryDir data;
    AppPaths::setSupportDirOverride(data.path());
    const QString databases = QDir(data.path()).filePath(QStringLiteral("Ballotra/Databases"));
    if (!writeFile(QDir(databases).filePath(QStringLiteral("Bench/meta.json")), R"({"name":"Bench","dbs":[]})") ||
        !QFile::copy(stateDb, QDir(databases).filePath(QStringLiteral("Bench/CA.db")))) {
        std::fprintf(stderr, "cannot set up the data folder in %s\n", qPrintable(databases));
        return 1;
    }
    for (int e = 1; e <= 600; ++e) {
        const QString folder = QDir(databases).filePath(QStringLiteral("Older %1").arg(e, 3, 10, QLatin1Char('0')));
        writeFile(QDir(folder).filePath(QStringLiteral("meta.json")),
                  QStringLiteral(R"({"name":"Older %1","dbs":[]})").arg(e, 3, 10, QLatin1Char('0')).toUtf8());
        for (int f = 1; f <= 4; ++f) {
            SQLite::Database db(QDir(folder).filePath(QStringLiteral("S%1.db").arg(f)).toStdString(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE meta (key, value); INSERT INTO meta VALUES ('state_name', 'State " +
                    std::to_string(f) + "');");
        }
    }

    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    settings->setThemeMode(theme == QLatin1String("dark") ? ThemeMode::Dark : ThemeMode::Light);
    settings->setMapPalette(MapPalette::standard);
    Stores stores(std::move(settings));

    QWidget window;
    screens::showMainWindow(window, stores, QRect(0, 0, 1380, 860));

    ElectionStore &elections = stores.election();
    MapStateStore &state = stores.mapState();
    MapDataStore &mapData = stores.mapData();
    const auto path = [&](const char *step) { return out.filePath(QString::fromLatin1(step) + QLatin1Char('-') + theme + QStringLiteral(".png")); };
    const auto saveNow = [&](const char *step) {
        window.grab().save(path(step));
        std::printf("%s\n", qPrintable(path(step)));
    };
    const auto undelay = [&] {
        for (WorkProgressBar *bar : window.findChildren<WorkProgressBar *>()) {
            bar->setShowDelay(0);
        }
    };

    if (!waitFor([&] { return elections.subItemsByElection().peek().contains(QStringLiteral("Bench")); })) {
        std::fprintf(stderr, "the library did not appear\n");
        return 1;
    }
    if (auto *tab = window.findChild<ElectionsTab *>()) {
        tab->setShowElectionList(true);
    }
    settle(1500);

    // 1. A library scan, caught a tenth of the way.
    undelay();
    QElapsedTimer scanClock;
    scanClock.start();
    QCoro::Task<> scan = elections.refreshLocalDatabases();
    if (waitFor([&] {
            const auto bar = window.findChild<WorkProgressBar *>(QStringLiteral("libraryScanProgress"));
            return bar && bar->isVisible() && elections.libraryScanProgress().peek().value_or(0) > 0.1;
        }, 20000)) {
        saveNow("scan");
    } else {
        std::fprintf(stderr, "the scan ended before it was caught\n");
    }
    QCoro::waitFor(std::move(scan));
    std::printf("scan of %lld elections: %lld ms\n", static_cast<long long>(elections.localElections().peek().size()),
                static_cast<long long>(scanClock.elapsed()));

    // The benchmark state.
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("Bench"))) {
        if (item.dbName == QStringLiteral("CA.db")) {
            elections.selectSubItem(QStringLiteral("Bench"), item);
        }
    }
    waitFor([&] { return !mapData.isBusy() && mapData.loadedStateDb(); });
    settle(2500);

    // 2. A contest switch, caught once the candidates are read.
    undelay();
    for (const ElectionContest &contest : mapData.contests().peek()) {
        if (contest.office == QStringLiteral("US House") && !contest.special) {
            mapData.setContest(contest);
            break;
        }
    }
    if (waitFor([&] {
            const auto bar = window.findChild<WorkProgressBar *>(QStringLiteral("contestSwitchProgress"));
            return bar && bar->isVisible() && mapData.switchProgress().peek().value_or(0) > 0;
        }, 20000)) {
        saveNow("switch");
    } else {
        std::fprintf(stderr, "the switch ended before it was caught\n");
    }
    waitFor([&] { return !mapData.isBusy(); });
    settle(2500);

    // 3. A 50-group layer: county i in group i mod 50; its outlines caught a fifth of the way.
    CustomLayerStore &layers = stores.customLayers();
    QCoro::waitFor(layers.whenLoaded());
    constexpr int kGroups = 50;
    std::vector<std::vector<qint64>> members(kGroups);
    int index = 0;
    for (const auto &[county, precincts] : mapData.countyPrecinctIds().peek()) {
        auto &list = members[static_cast<std::size_t>(index++ % kGroups)];
        list.insert(list.end(), precincts.begin(), precincts.end());
    }
    QList<ImportedGroup> groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.append(ImportedGroup{QStringLiteral("Group %1").arg(g + 1), GroupCell::palette()[static_cast<std::size_t>(g % 24)],
                                    PrecinctIdSet(members[static_cast<std::size_t>(g)])});
    }
    const std::optional<CustomLayer> layer = QCoro::waitFor(layers.importLayer(QStringLiteral("Plan"), groups));
    if (layer) {
        state.setLayerVisible(LayerType::custom, true);
        undelay();
        layers.setActiveLayer(layer->id);
        if (waitFor([&] {
                const auto bar = window.findChild<WorkProgressBar *>(QStringLiteral("groupOutlineProgress"));
                return bar && bar->isVisible() && mapData.customRebuildProgress().peek().value_or(0) > 0.2;
            }, 20000)) {
            saveNow("outlines");
        } else {
            std::fprintf(stderr, "the outlines were merged before they were caught\n");
        }
        waitFor([&] { return !mapData.customRebuildProgress().peek(); });
        layers.setActiveLayer(std::nullopt);
        state.setLayerVisible(LayerType::custom, false);
    }

    // 4. The comparison under the colour-blind palette (the sample elections, Pennsylvania).
    stores.appSettings().setMapPalette(MapPalette::colorBlindSafe);
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("Sample 2020"))) {
        if (item.stateCode() == QStringLiteral("PA")) {
            elections.selectSubItem(QStringLiteral("Sample 2020"), item);
        }
    }
    waitFor([&] { return !mapData.isBusy() && mapData.loadedSubItem() && mapData.loadedSubItem()->stateCode() == QStringLiteral("PA"); });
    state.setFillMode(FillMode::twoPartyComparison);
    waitFor([&] { return mapData.resolveComparison().spec.has_value() && !mapData.comparisonLoading().peek(); });
    const RenderableCellList &counties = mapData.countyCells().peek();
    if (!counties.empty()) {
        state.setSelectedRegionId(counties[counties.size() / 3].cell.id);
    }
    settle(2500);
    saveNow("comparison");

    // 5. The tooltip over a county, in the standard palette's winner map.
    stores.appSettings().setMapPalette(MapPalette::standard);
    state.setFillMode(FillMode::winnerOpaque);
    state.setSelectedRegionId(std::nullopt);
    settle(2500);
    if (auto *canvas = window.findChild<MapCanvas *>()) {
        const QPointF at(canvas->width() * 0.45, canvas->height() * 0.5);
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        waitFor([&] { return !canvas->tooltipText().isEmpty(); }, 10000);
        settle(800);
        QPixmap screen = window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height());
        if (screen.isNull()) {
            screen = window.grab();
        }
        screen.save(path("tooltip"));
        std::printf("%s\n", qPrintable(path("tooltip")));
    }
    return 0;
}
