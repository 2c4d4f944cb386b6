// chart_bench: the chart panel, the brush and the data export on the 20,000-precinct benchmark
// state, each figure beside its goal or a baseline measured in the same run.
//
//   chart_bench [--runs N] [--db FILE]     (--db: use FILE as the benchmark state)
//
// 1. Scatter of all precincts drawn: a paint of the chart with new data (the dots' image drawn
//    again), goal ≤ 16 ms.
// 2. Brush update on the UI thread: the regions under a rectangle, their summed results (the
//    chart's line and the inspector's rows) and the map's outline of them, repainted (a tenth
//    of the state and all of it), goal ≤ 16 ms.
// 3. Chart rebuilt after a contest switch (data, axes, dots) against the map's own redraw of the
//    same switch (the precinct layer recorded again and rendered at the canvas's size).
// 4. Precinct CSV export of the state (read from the stores, formatted, file written: what the
//    command line and the window do) against writing the same bytes with a plain loop of fwrite
//    calls, goal ≤ 2 ×.
// 5. Precinct GeoPackage export against `ogr2ogr` converting the program's own GeoJSON export
//    to GeoPackage, goal ≤ 1 ×.

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "modules/elections/charts/chart_data.h"
#include "modules/elections/charts/chart_panel.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_export.h"
#include "providers/app_settings_store.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/region_data_export.h"
#include "providers/stores.h"
#include "core/platform/app_paths.h"
#include "core/platform/memory_reuse.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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

// Runs a nested event loop and checks `done` on a 1 ms timer, quitting once it holds. A predicate
// that is already true still costs one tick, and there is no timeout: the call returns only when
// `done` turns true.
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

// Judges by the median only; the minimum is printed for reference. For example, figures {12, 14,
// 20} against a goal of 16 print 14 ms (min 12) and "met". With an even count the median is the
// upper middle figure.
void goalLine(const char *what, const std::vector<double> &figures, double goalMs) {
    std::printf("%-52s %8.2f ms (min %.2f)   goal <= %.0f ms: %s\n", what, median(figures), minimum(figures), goalMs,
                median(figures) <= goalMs ? "met" : "NOT met");
}

// The ratio is of medians. For example, medians 30 ms and 20 ms give 1.50, which meets a goal of
// 2. An empty baseline has median 0, so the division gives infinity or NaN, and either prints "NOT
// met".
void ratioLine(const char *what, const std::vector<double> &figures, const char *baselineName,
               const std::vector<double> &baseline, double goalRatio) {
    const double ratio = median(figures) / median(baseline);
    std::printf("%-52s %8.1f ms (min %.1f)   %s %8.1f ms (min %.1f)   ratio %.2f   goal <= %.1f: %s\n", what,
                median(figures), minimum(figures), baselineName, median(baseline), minimum(baseline), ratio, goalRatio,
                ratio <= goalRatio ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv) {
    // Freed memory kept for reuse, as the program starts (runApplication).
    platform::keepFreedMemoryForReuse();
    // Renders offscreen so the benchmark needs no display. A platform already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    int runs = 5;
    QString largeDb;
    const QStringList args = QCoreApplication::arguments();
    // Each flag takes the next argument as its value. `--runs` is clamped to at least 1, so a
    // non-number, which `toInt` reads as 0, gives 1. Any other argument, or a flag with no value
    // after it, prints the usage and exits with 2.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            largeDb = args[++i];
        } else {
            std::fprintf(stderr, "usage: chart_bench [--runs N] [--db FILE]\n");
            return 2;
        }
    }

    // The support folder is redirected into the temporary directory, so the databases folder and
    // the Bench election live there for this run only. The override is cleared only on the normal
    // exit at the end.
    QTemporaryDir temp;
    AppPaths::setSupportDirOverride(temp.path());
    const QString databases = DatabaseHelper::instance().dbDir();
    const QString benchDir = QDir(databases).filePath(QStringLiteral("Bench"));
    QDir().mkpath(benchDir);
    const QString benchDb = QDir(benchDir).filePath(QStringLiteral("CA.db"));
    if (!bench::provideBenchmarkState(largeDb, benchDb)) {
        return 1;
    }
    {
        // Names the election "Bench", the name looked up when the state is listed below. A write
        // of zero bytes also counts as a failure.
        QFile meta(QDir(benchDir).filePath(QStringLiteral("meta.json")));
        if (!meta.open(QIODevice::WriteOnly) || meta.write(R"({"name": "Bench", "dbs": []})") <= 0) {
            std::fprintf(stderr, "cannot describe the benchmark election\n");
            return 1;
        }
    }
    // The settings are loaded first, then handed to `Stores`, which owns them from here on.
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load(nullptr);
    Stores stores(std::move(settings));
    ElectionStore &elections = stores.election();
    MapStateStore &mapState = stores.mapState();
    MapDataStore &data = stores.mapData();
    elections.setRemoteMode(true);
    elections.loadLocalDatabases();
    const std::optional<ElectionSubItem> item = bench::listedState(elections, QStringLiteral("Bench"));
    if (!item) {
        return 1;
    }
    // Selecting the state starts its load. `waitUntilIdle` blocks until the load ends, so the
    // precinct count read below is already filled in.
    elections.selectSubItem(QStringLiteral("Bench"), *item);
    data.waitUntilIdle();
    mapState.setLayerVisible(LayerType::precinct, true);
    mapState.setFilledLayer(LayerType::precinct);
    const std::size_t precincts = data.precinctCells().peek().size();

    // The canvas fills the left 1200 px. The chart panel and the hidden inspector share the right
    // 360 px column. The inspector stays hidden but is still flushed during the brush timing.
    QWidget window;
    window.resize(1560, 750);
    auto *canvas = new MapCanvas(data, mapState, elections, &window);
    canvas->setGeometry(0, 0, 1200, 750);
    auto *panel = new ChartPanel(stores, canvas, &window);
    panel->setGeometry(1200, 0, 360, 750);
    auto *inspector = new InspectorPanel(stores, &window);
    inspector->setGeometry(1200, 0, 360, 750);
    inspector->hide();
    window.show();
    // Waits for the first map render to finish, so none of the later figures includes it.
    canvas->rebuildNow();
    runUntil([&] { return !canvas->isRendering() && !canvas->viewImage().isNull(); });
    panel->rebuildNow();
    ChartView *view = panel->view();
    // One image the size of the chart view, reused by every chart render below.
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    std::printf("chart_bench: %zu precincts, %zu dots, %d runs, median (min)\n", precincts, view->data().points.size(),
                runs);

    // --- 1. Scatter drawn -----------------------------------------------------------------------
    std::vector<double> draws;
    // Four times the run count, e.g. 20 draws for 5 runs. Only `render` is timed; copying and
    // setting the data happen before the clock starts.
    for (int run = 0; run < runs * 4; ++run) {
        ChartData copy = view->data();
        view->setData(std::move(copy)); // new data: the dots are drawn again
        const Clock::time_point start = Clock::now();
        view->render(&target);
        draws.push_back(msSince(start));
    }
    goalLine("1. scatter of all precincts drawn", draws, 16);

    // --- 2. Brush update ------------------------------------------------------------------------
    const QRectF area = view->plotArea();
    // `share` is the fraction of the plot's width the brush rectangle spans. The rectangle reaches
    // 10 px past each edge so dots on the border are caught. For example, a plot 300 px wide at
    // left 40 with share 0.1 gives a rectangle from x 30, 32 px wide.
    for (const double share : {0.1, 1.0}) {
        std::vector<double> brushes;
        std::vector<double> selectAndSum;
        std::size_t brushed = 0;
        QImage mapImage(canvas->size(), QImage::Format_ARGB32_Premultiplied);
        for (int run = 0; run < runs * 2; ++run) {
            // Clears the brush first, so every run selects starting from nothing.
            panel->brush({});
            const QRectF rect(area.left() - 10, area.top() - 10, (area.width() + 20) * share, area.height() + 20);
            // One start point serves two figures. `selectAndSum` stops after the inspector flush;
            // `brushes` stops after both repaints, so it includes `selectAndSum`.
            const Clock::time_point start = Clock::now();
            const QSet<qint64> ids = view->pointsIn(rect);
            panel->brush(ids);
            inspector->flush();
            selectAndSum.push_back(msSince(start));
            view->render(&target);
            canvas->render(&mapImage);
            brushes.push_back(msSince(start));
            // Keeps the last run's count; the rectangle is fixed, so each run selects the same
            // dots.
            brushed = ids.size();
        }
        char what[96];
        std::snprintf(what, sizeof what, "2. brush of %zu precincts (select, sum, outline)", brushed);
        goalLine(what, brushes, 16);
        // The repaint share is a difference of medians, not the median of each run's difference.
        std::printf("   of which: selection, sums (chart line and inspector rows) and outline path %.1f ms; chart and map repainted %.1f ms\n",
                    median(selectAndSum), median(brushes) - median(selectAndSum));
    }
    // Clears the brush so the contest switches below are not measured with a selection.
    panel->brush({});

    // --- 3. Contest switch ----------------------------------------------------------------------
    const QList<ElectionContest> contests = data.contests().peek();
    const auto president = std::find_if(contests.cbegin(), contests.cend(),
                                        [](const ElectionContest &c) { return c.office == QStringLiteral("President"); });
    const auto house = std::find_if(contests.cbegin(), contests.cend(),
                                    [](const ElectionContest &c) { return c.office == QStringLiteral("US House"); });
    // The switch timing needs both contests; if either is missing the run stops with 1.
    if (president == contests.cend() || house == contests.cend()) {
        std::fprintf(stderr, "the benchmark state lacks its contests\n");
        return 1;
    }
    std::vector<double> chartRebuilds;
    std::vector<double> mapRedraws;
    // Even runs switch to US House and odd runs to President, so each run after the first changes
    // the contest.
    for (int run = 0; run < runs * 2; ++run) {
        // Reads the version before the switch. The wait then ends only once a newer version is
        // published and the store is no longer busy.
        const qint64 version = data.dataVersion().peek();
        data.setContest(run % 2 == 0 ? *house : *president);
        runUntil([&] { return data.dataVersion().peek() > version && !data.isBusy(); });
        // What the panel's rebuild does, timed whether or not the event loop ran it already.
        Clock::time_point start = Clock::now();
        // Builds the chart data directly, so the figure does not depend on whether the panel's own
        // rebuild has already run.
        view->setData(buildChartData(data, mapState, std::nullopt, std::nullopt));
        view->render(&target);
        chartRebuilds.push_back(msSince(start));
        // The map's own redraw of the same data: record the layers and render them.
        start = Clock::now();
        const std::optional<MapExportJob> job =
            prepareMapExport(data, mapState, temp.filePath(QStringLiteral("x.png")), canvas->size(), std::nullopt);
        // If the export cannot be prepared, no image is rendered and the figure covers only the
        // preparation.
        const QImage image = job ? renderMapExportImage(*job) : QImage();
        mapRedraws.push_back(msSince(start));
    }
    ratioLine("3. chart rebuilt after a contest switch", chartRebuilds, "map redraw", mapRedraws, 1);

    // --- 4. CSV export --------------------------------------------------------------------------
    const QString csv = temp.filePath(QStringLiteral("precincts.csv"));
    const QString plain = temp.filePath(QStringLiteral("plain.csv"));
    std::vector<double> csvExports;
    std::vector<double> tableBuilds;
    std::vector<double> csvWrites;
    std::vector<double> plainWrites;
    // Each run times three figures from two clock readings. `tableBuilds` covers preparation,
    // `csvWrites` covers the file write, and `csvExports` covers both from the same start.
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        const RegionDataExport prepared = prepareRegionDataExport(data, LayerType::precinct, std::nullopt,
                                                                  mapState.fillMode().peek(), RegionDataFormat::csv);
        tableBuilds.push_back(msSince(start));
        const Clock::time_point written = Clock::now();
        // A true result from `writeRegionData` is taken as a failure and ends the run with 1.
        if (writeRegionData(prepared, csv)) {
            std::fprintf(stderr, "CSV export failed\n");
            return 1;
        }
        csvWrites.push_back(msSince(written));
        csvExports.push_back(msSince(start));
        // Reads back the exported bytes without timing them. The baseline then writes them with
        // one `fwrite` per line, newline included. For example, "a\nb" is written as "a\n" and
        // then "b".
        QFile file(csv);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        start = Clock::now();
        std::FILE *out = std::fopen(qPrintable(plain), "wb");
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype end = bytes.indexOf('\n', at);
            const qsizetype stop = end < 0 ? bytes.size() : end + 1;
            std::fwrite(bytes.constData() + at, 1, std::size_t(stop - at), out);
            at = stop;
        }
        std::fclose(out);
        plainWrites.push_back(msSince(start));
    }
    ratioLine("4. precinct CSV export", csvExports, "plain loop", plainWrites, 2);
    std::printf("   of which: read from the stores and formatted %.1f ms, file written %.1f ms\n",
                median(tableBuilds), median(csvWrites));

    // --- 5. GeoPackage export -------------------------------------------------------------------
    const QString geojson = temp.filePath(QStringLiteral("precincts.geojson"));
    {
        const RegionDataTable table = regionDataTable(data, LayerType::precinct, std::nullopt, mapState.fillMode().peek());
        if (writeRegionData(table, RegionDataFormat::geojson, geojson)) {
            std::fprintf(stderr, "GeoJSON export failed\n");
            return 1;
        }
    }
    std::vector<double> gpkgExports;
    std::vector<double> ogrRuns;
    // Each run times building the table plus writing the GeoPackage. It then times ogr2ogr's
    // conversion of the same GeoJSON separately.
    for (int run = 0; run < runs; ++run) {
        const QString gpkg = temp.filePath(QStringLiteral("precincts.gpkg"));
        Clock::time_point start = Clock::now();
        const RegionDataTable table = regionDataTable(data, LayerType::precinct, std::nullopt, mapState.fillMode().peek());
        if (writeRegionData(table, RegionDataFormat::gpkg, gpkg)) {
            std::fprintf(stderr, "GeoPackage export failed\n");
            return 1;
        }
        gpkgExports.push_back(msSince(start));
        const QString converted = temp.filePath(QStringLiteral("ogr.gpkg"));
        // Removes the previous run's conversion, so each ogr2ogr run starts without it.
        QFile::remove(converted);
        QProcess ogr;
        start = Clock::now();
        // `ogr2ogr` is found through the search path. A failed start or a non-zero exit prints its
        // error output and ends the run with 1.
        ogr.start(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("GPKG"), converted, geojson});
        if (!ogr.waitForFinished(-1) || ogr.exitCode() != 0) {
            std::fprintf(stderr, "ogr2ogr failed: %s\n", ogr.readAllStandardError().constData());
            return 1;
        }
        ogrRuns.push_back(msSince(start));
    }
    ratioLine("5. precinct GeoPackage export", gpkgExports, "ogr2ogr GeoJSON->GPKG", ogrRuns, 1);
    AppPaths::setSupportDirOverride(QString());
    return 0;
}
