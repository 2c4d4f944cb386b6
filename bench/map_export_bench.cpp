// Map export figures on the 20,000-precinct benchmark state (precinct and county layers,
// winner fill, legend), each set against a baseline measured in the same run:
//   UI-thread share   prepareMapExport at 1200 x 750 (recording the pictures and the legend,
//                     the part of a PNG export the UI thread does) vs the canvas recording the
//                     same layers for a fill-mode change - goal <= 1.2
//   UI stall          the longest gap between 10 ms ticks of the UI thread while a 2400 x 1500
//                     PNG (and SVG) export renders and writes on its worker, vs the same ticks
//                     with no export running - goal <= 3
//   SVG               writing the 1200 x 750 SVG vs writing the PNG of the same size (both on
//                     the export's worker) - goal <= 3
//
// Run: build/<preset>/bench/map_export_bench [--db FILE]
// Without --db the benchmark state is first written by ballotra_sample_data into a temporary
// folder (it takes a while). Wall times, medians of five runs.

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "modules/elections/map/layer_picture_cache.h"
#include "modules/elections/map/map_export.h"
#include "modules/elections/map/map_legend.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <SQLiteCpp/Database.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_events.h"
#include "bench_stats.h"

using namespace ballotra;
using ballotra::bench::Clock;
using ballotra::bench::waitFor;
using ballotra::bench::msSince;
using ballotra::bench::median;

namespace {

// Runs the event loop with a 10 ms timer until `done`, and returns the longest gap between
// two ticks (ms): how long the UI thread could not answer.
double longestTickGap(const std::function<bool()> &done) {
    QTimer ticker;
    ticker.setInterval(10);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, msSince(last));
        last = Clock::now();
    });
    ticker.start();
    waitFor(done, 600000);
    ticker.stop();
    return longest;
}

void print(const char *name, double value, double baseline, double goal, const char *unit) {
    const double ratio = baseline > 0 ? value / baseline : 0;
    std::printf("%-14s %9.1f %s vs baseline %9.1f %s  ratio %.2f  (goal <= %.1f) %s\n", name, value, unit, baseline,
                unit, ratio, goal, ratio <= goal ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QString dbFile;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            dbFile = args[++i];
        } else {
            std::fprintf(stderr, "usage: map_export_bench [--db FILE]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString electionDir = QDir(appDir).filePath(QStringLiteral("Databases/Bench"));
    QDir().mkpath(electionDir);
    const QString stateDb = QDir(electionDir).filePath(QStringLiteral("CA.db"));
    if (dbFile.isEmpty()) {
        std::printf("writing the benchmark state ...\n");
        std::fflush(stdout);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
                   {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--benchmark"),
                    stateDb, QStringLiteral("--state"), QStringLiteral("CA"), QStringLiteral("--precincts"),
                    QStringLiteral("20000"), QStringLiteral("--quiet")});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            std::fprintf(stderr, "ballotra_sample_data failed\n");
            return 1;
        }
    } else if (!QFile::copy(dbFile, stateDb)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(dbFile));
        return 1;
    }
    {
        SQLite::Database national(QDir(electionDir).filePath(QStringLiteral("National.db")).toStdString(),
                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        national.exec("CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
                      " center_lon REAL, db_name TEXT, vote_summary TEXT)");
    }

    DatabaseHelper helper(DatabaseHelper::Options{appDir, QDir(temp.path()).filePath(QStringLiteral("no-resources"))});
    ElectionStore elections(helper);
    elections.setRemoteMode(true);
    MapStateStore mapState;
    CustomLayerStore customLayers(elections, mapState);
    MapDataStore data(elections, mapState, customLayers);
    elections.loadLocalDatabases();
    const std::optional<ElectionSubItem> item = bench::listedState(elections, QStringLiteral("Bench"));
    if (!item) {
        return 1;
    }
    elections.selectSubItem(QStringLiteral("Bench"), *item);
    if (!waitFor([&] { return !data.isBusy() && !data.pendingSelection(); }, 600000) || !data.bounds().peek()) {
        std::fprintf(stderr, "the benchmark state did not load\n");
        return 1;
    }
    std::printf("benchmark state: %zu precincts\n", data.precinctCells().peek().size());
    mapState.setVisibleLayers({LayerType::county, LayerType::precinct});
    mapState.setFillMode(FillMode::winnerOpaque);

    const QSize view(1200, 750);
    const QSize large(2400, 1500);
    const QString png = QDir(temp.path()).filePath(QStringLiteral("map.png"));
    const QString svg = QDir(temp.path()).filePath(QStringLiteral("map.svg"));

    // UI-thread share of an export vs the canvas's own re-recording.
    std::vector<double> prepareMs;
    std::vector<double> recordMs;
    for (int run = 0; run < 5; ++run) {
        Clock::time_point start = Clock::now();
        LayerPictureCache pictures;
        pictures.update(MapSceneState::fromStores(data, mapState, view, 1),
                        [&](LayerType layer, const LayerCacheKey &key, const LayerCacheKey *, const LayerPictures *) {
                            return recordLayerPictures(data, layer, key);
                        });
        recordMs.push_back(msSince(start));
        start = Clock::now();
        const std::optional<MapExportJob> job = prepareMapExport(data, mapState, png, view, LegendStyle::dark());
        prepareMs.push_back(msSince(start));
        if (!job) {
            std::fprintf(stderr, "no export job\n");
            return 1;
        }
    }

    // UI stall while a large PNG export runs on its worker vs the same ticks idle.
    std::vector<double> idleGap;
    std::vector<double> exportGap;
    std::vector<double> svgGap;
    std::vector<double> pngMs;
    std::vector<double> svgMs;
    for (int run = 0; run < 5; ++run) {
        Clock::time_point idleStart = Clock::now();
        idleGap.push_back(longestTickGap([&] { return msSince(idleStart) > 500; }));

        for (const QString &path : {png, svg}) {
            std::optional<MapExportJob> job = prepareMapExport(data, mapState, path, large, LegendStyle::dark());
            QFutureWatcher<std::optional<QString>> watcher;
            bool finished = false;
            QObject::connect(&watcher, &QFutureWatcher<std::optional<QString>>::finished, [&] { finished = true; });
            watcher.setFuture(QtConcurrent::run([job = std::move(*job)] { return writeMapExport(job); }));
            (path == png ? exportGap : svgGap).push_back(longestTickGap([&] { return finished; }));
            if (watcher.result()) {
                std::fprintf(stderr, "the export failed: %s\n", qPrintable(*watcher.result()));
                return 1;
            }
        }

        const std::optional<MapExportJob> pngJob = prepareMapExport(data, mapState, png, view, LegendStyle::dark());
        Clock::time_point start = Clock::now();
        if (writeMapExport(*pngJob)) {
            return 1;
        }
        pngMs.push_back(msSince(start));
        const std::optional<MapExportJob> svgJob = prepareMapExport(data, mapState, svg, view, LegendStyle::dark());
        start = Clock::now();
        if (writeMapExport(*svgJob)) {
            return 1;
        }
        svgMs.push_back(msSince(start));
    }
    std::printf("SVG file: %.1f MB\n", static_cast<double>(QFileInfo(svg).size()) / 1e6);
    print("UI share", median(prepareMs), median(recordMs), 1.2, "ms");
    print("UI stall PNG", median(exportGap), median(idleGap), 3, "ms");
    print("UI stall SVG", median(svgGap), median(idleGap), 3, "ms");
    print("SVG", median(svgMs), median(pngMs), 3, "ms");
    return 0;
}
