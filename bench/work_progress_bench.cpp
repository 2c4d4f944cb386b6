// work_progress_bench: how long the three pieces of user-started work that report progress
// take on the 20,000-precinct benchmark state, and so whether their bars (shown after 500 ms)
// appear at all. Each figure stands beside a baseline measured in the same run.
//
//   work_progress_bench [--runs N] [--db FILE]     (--db: use FILE as the benchmark state)
//
// 1. Rebuilding every group outline of a 50-group layer after the state was loaded again
//    (the custom cells are built anew for every load): from the end of the 120 ms wait to
//    the published cells. Baseline: the same outlines merged one after the other on this
//    thread, without the store.
// 2. A contest switch (President → US House and back): from setContest to the published
//    results. Baseline: the state's own load (selection to published map).
// 3. A library scan (refreshLocalDatabases) of a library holding the benchmark state, a copy
//    of it and `--elections` (600) small elections of four state files. Baseline: listing
//    the same folders.
// The bars' own share: the progress values each reported (their count), to show that the
// progress was published as the work went.

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/region_outline.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "modules/elections/map/map_canvas.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_stats.h"

using namespace ballotra;

using ballotra::bench::Clock;
using ballotra::bench::msSince;
using ballotra::bench::median;
using ballotra::bench::minimum;

namespace {

template <typename Done>
void runUntil(Done done) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
}

void line(const char *what, const std::vector<double> &figures, const char *baselineName,
          const std::vector<double> &baseline) {
    std::printf("%-44s %8.1f ms (min %.1f)   %s %8.1f ms (min %.1f)   ratio %.2f   bar shown (> 500 ms): %s\n", what,
                median(figures), minimum(figures), baselineName, median(baseline), minimum(baseline),
                median(figures) / median(baseline), median(figures) > 500 ? "yes" : "no");
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    int runs = 5;
    int extraElections = 600;
    QString largeDb;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            largeDb = args[++i];
        } else if (args[i] == QLatin1String("--elections") && i + 1 < args.size()) {
            extraElections = std::max(0, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: work_progress_bench [--runs N] [--db FILE] [--elections N]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString databases = QDir(appDir).filePath(QStringLiteral("Databases"));
    const QString benchDir = QDir(databases).filePath(QStringLiteral("Bench"));
    QDir().mkpath(benchDir);
    const QString benchDb = QDir(benchDir).filePath(QStringLiteral("CA.db"));
    if (!ballotra::bench::provideBenchmarkState(largeDb, benchDb)) {
        return 1;
    }
    const auto describe = [](const QString &folder, const QString &name) {
        QFile meta(QDir(folder).filePath(QStringLiteral("meta.json")));
        return meta.open(QIODevice::WriteOnly) &&
               meta.write(QStringLiteral(R"({"name": "%1", "dbs": []})").arg(name).toUtf8()) > 0;
    };
    if (!describe(benchDir, QStringLiteral("Bench"))) {
        return 1;
    }
    // A copy of the state as an election of its own (the baseline load alternates between
    // the two), and `--elections` small elections of four state files each, so that the
    // library scan has a library of some size to read.
    const QString copyDir = QDir(databases).filePath(QStringLiteral("Copy 01"));
    QDir().mkpath(copyDir);
    if (!describe(copyDir, QStringLiteral("Copy 01")) ||
        !QFile::copy(benchDb, QDir(copyDir).filePath(QStringLiteral("CA.db")))) {
        std::fprintf(stderr, "cannot copy the state\n");
        return 1;
    }
    for (int e = 0; e < extraElections; ++e) {
        const QString name = QStringLiteral("Older %1").arg(e + 1, 3, 10, QLatin1Char('0'));
        const QString folder = QDir(databases).filePath(name);
        QDir().mkpath(folder);
        if (!describe(folder, name)) {
            return 1;
        }
        for (int f = 1; f <= 4; ++f) {
            SQLite::Database db(QDir(folder).filePath(QStringLiteral("S%1.db").arg(f)).toStdString(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE meta (key, value); INSERT INTO meta VALUES ('state_name', 'State');");
        }
    }

    DatabaseHelper helper(DatabaseHelper::Options{appDir, QStringLiteral(":/no-resources")});
    ElectionStore elections(helper);
    MapStateStore mapState;
    CustomLayerStore layers(elections, mapState);
    MapDataStore data(elections, mapState, layers);
    // Nothing is selected by the scan in remote mode; the local list is read all the same.
    elections.setRemoteMode(true);
    elections.loadLocalDatabases();
    const std::optional<ElectionSubItem> item = bench::listedState(elections, QStringLiteral("Bench"));
    if (!item) {
        return 1;
    }
    Clock::time_point start = Clock::now();
    elections.selectSubItem(QStringLiteral("Bench"), *item);
    data.waitUntilIdle();
    std::vector<double> stateLoad;
    (void)msSince(start);
    QCoro::waitFor(layers.whenLoaded());
    const std::size_t precinctCount = data.precinctCells().peek().size();

    // --- 1. Group outlines ---------------------------------------------------------------
    constexpr int kGroups = 50;
    const RegionPrecinctMap counties = data.countyPrecinctIds().peek();
    std::vector<std::vector<qint64>> members(kGroups);
    int index = 0;
    for (const auto &[county, precincts] : counties) {
        auto &list = members[static_cast<std::size_t>(index++ % kGroups)];
        list.insert(list.end(), precincts.begin(), precincts.end());
    }
    QList<ImportedGroup> groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.append(ImportedGroup{QStringLiteral("G-%1").arg(g + 1), GroupCell::palette()[static_cast<std::size_t>(g % 24)],
                                    PrecinctIdSet(members[static_cast<std::size_t>(g)])});
    }
    const std::optional<CustomLayer> layer = QCoro::waitFor(layers.importLayer(QStringLiteral("Bench plan"), groups));
    if (!layer) {
        std::fprintf(stderr, "could not build the layer\n");
        return 1;
    }
    std::size_t customReports = 0;
    std::optional<Clock::time_point> firstValue;
    reactive::ReactionHandle watchCustom = reactive::autorun([&] {
        if (data.customRebuildProgress().get()) {
            ++customReports;
            if (!firstValue) {
                firstValue = Clock::now();
            }
        }
    });
    const auto allGroupsBuilt = [&] {
        return data.customCells().peek().size() == std::size_t(kGroups) && !data.customRebuildProgress().peek();
    };
    layers.setActiveLayer(layer->id);
    runUntil(allGroupsBuilt);

    std::vector<double> outlines;
    std::vector<double> outlinesBaseline;
    for (int run = 0; run < runs; ++run) {
        // Choosing the layer again after none builds every group cell anew; time the
        // rebuild from its first progress value (the end of the 120 ms wait).
        layers.setActiveLayer(std::nullopt);
        runUntil([&] { return data.customCells().peek().empty(); });
        customReports = 0;
        firstValue.reset();
        layers.setActiveLayer(layer->id);
        runUntil(allGroupsBuilt);
        if (!firstValue) {
            std::fprintf(stderr, "no progress reported for the rebuild\n");
            return 1;
        }
        outlines.push_back(msSince(*firstValue));

        const RenderableCellMap precincts = data.cellsByLayer().peek().value(LayerType::precinct);
        start = Clock::now();
        for (const auto &group : members) {
            std::vector<geometry::GeoCoordData> decoded;
            for (const qint64 id : group) {
                if (const RenderableCell *cell = precincts.find(id); cell && cell->cell.boundary) {
                    decoded.push_back(geometry::GeometryParser::parseWkbToCoords(*cell->cell.boundary, data.projection()));
                }
            }
            if (geometry::RegionOutline::outlineOf(decoded).isEmpty()) {
                std::fprintf(stderr, "empty outline\n");
            }
        }
        outlinesBaseline.push_back(msSince(start));
    }
    watchCustom.reset();
    layers.setActiveLayer(std::nullopt);
    data.waitUntilIdle();

    // --- 2. Contest switch --------------------------------------------------------------
    const QList<ElectionContest> contests = data.contests().peek();
    const auto president = std::find_if(contests.cbegin(), contests.cend(),
                                        [](const ElectionContest &c) { return c.office == QStringLiteral("President"); });
    const auto house = std::find_if(contests.cbegin(), contests.cend(),
                                    [](const ElectionContest &c) { return c.office == QStringLiteral("US House"); });
    if (president == contests.cend() || house == contests.cend()) {
        std::fprintf(stderr, "the benchmark state lacks its contests\n");
        return 1;
    }
    std::size_t switchReports = 0;
    reactive::ReactionHandle watchLoad = reactive::autorun([&] {
        if (data.switchProgress().get()) {
            ++switchReports;
        }
    });
    // The map on screen: precincts visible and filled, as heavy as the switch gets.
    mapState.setLayerVisible(LayerType::precinct, true);
    mapState.setFilledLayer(LayerType::precinct);
    MapCanvas canvas(data, mapState, elections);
    canvas.resize(1200, 750);
    canvas.show();
    canvas.rebuildNow();
    runUntil([&] { return !canvas.isRendering() && !canvas.viewImage().isNull(); });
    std::vector<double> switches;
    std::vector<double> switchesOnScreen;
    for (int run = 0; run < runs * 2; ++run) {
        switchReports = 0;
        const qint64 version = data.dataVersion().peek();
        bool newImage = false;
        const QMetaObject::Connection shown = QObject::connect(&canvas, &MapCanvas::viewImageChanged, [&] {
            newImage = data.dataVersion().peek() > version;
        });
        start = Clock::now();
        data.setContest(run % 2 == 0 ? *house : *president);
        runUntil([&] { return data.dataVersion().peek() > version && !data.isBusy(); });
        switches.push_back(msSince(start));
        runUntil([&] { return newImage && !canvas.isRendering(); });
        switchesOnScreen.push_back(msSince(start));
        QObject::disconnect(shown);
    }
    watchLoad.reset();

    // --- 3. Library scan ----------------------------------------------------------------
    std::vector<double> scans;
    std::vector<double> listing;
    std::size_t scanReports = 0;
    reactive::ReactionHandle watchScan = reactive::autorun([&] {
        if (elections.libraryScanProgress().get()) {
            ++scanReports;
        }
    });
    for (int run = 0; run < runs; ++run) {
        scanReports = 0;
        start = Clock::now();
        QCoro::waitFor(elections.refreshLocalDatabases());
        scans.push_back(msSince(start));
        start = Clock::now();
        qint64 files = 0;
        for (QDirIterator it(databases, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) {
            ++files;
        }
        listing.push_back(msSince(start) + (files < 0 ? 1 : 0));
    }
    watchScan.reset();

    // The baseline of the switch: loading the state, alternating with a copy of it.
    for (int run = 0; run < runs; ++run) {
        for (const QString &election : {QStringLiteral("Copy 01"), QStringLiteral("Bench")}) {
            for (const ElectionSubItem &candidate : elections.subItemsByElection().peek().value(election)) {
                if (candidate.dbName == QStringLiteral("CA.db")) {
                    start = Clock::now();
                    elections.selectSubItem(election, candidate);
                    data.waitUntilIdle();
                    stateLoad.push_back(msSince(start));
                }
            }
        }
    }

    std::printf("work_progress_bench: %zu precincts, %d groups, %d elections in the library; %d runs, median (min)\n",
                precinctCount, kGroups, extraElections + 2, runs);
    line("1. all group outlines rebuilt", outlines, "merge alone", outlinesBaseline);
    std::printf("   progress values reported in the last rebuild: %zu\n", customReports);
    line("2. contest switch", switches, "state load", stateLoad);
    line("   ... until its new map image is shown", switchesOnScreen, "state load", stateLoad);
    std::printf("   progress values reported in the last switch: %zu\n", switchReports);
    line("3. library scan", scans, "folder listing", listing);
    std::printf("   progress values reported in the last scan: %zu\n", scanReports);
    return 0;
}
