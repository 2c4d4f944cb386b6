// custom_layer_bench: custom layers on the 20,000-precinct benchmark state with a 50-group
// layer, each figure beside a baseline measured in the same run.
//
//   custom_layer_bench [--runs N] [--db FILE]     (--db: use FILE as the benchmark state)
//
// 0. The first build of all 50 group cells when the layer is activated (after the 120 ms
//    wait), and the processor time all threads spent meanwhile. Goal: <= 150 ms.
// 1. Adding one county to a group: from the store call to the published custom cells. The
//    rebuild waits 120 ms for a burst of changes to end by design; the figures are the time
//    after that wait until the cells are published, and the longest stretch the UI thread was
//    busy meanwhile (measured by a 1 ms heartbeat timer). Baseline: decoding and outlining that
//    group's precincts once on one thread, with no store around it. Measured twice: for a
//    group of the 50-group layer (~400 precincts) and for a group of 10,000 precincts (a
//    two-group layer). Goal: published <= 50 ms after the wait, whatever the group's size.
// 2. Export + import of a 20,000-row assignment CSV (write, parse, check, store in one
//    transaction). Baseline: reading and writing the same bytes as a file.

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/region_outline.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_stats.h"

using namespace ballotra;

using ballotra::bench::Clock;
using ballotra::bench::msSince;
using ballotra::bench::median;

namespace {

// Processor time of all the process's threads so far (user and system), in ms.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the event loop until `done` holds; returns the longest gap between two heartbeats
// (the longest the UI thread was busy in one piece), in ms.
template <typename Done>
double runUntil(Done done) {
    QEventLoop loop;
    QElapsedTimer beat;
    beat.start();
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, static_cast<double>(beat.nsecsElapsed()) / 1e6);
        beat.restart();
        if (done()) {
            loop.quit();
        }
    });
    heartbeat.start();
    loop.exec();
    return longest;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    int runs = 7;
    QString largeDb;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            largeDb = args[++i];
        } else {
            std::fprintf(stderr, "usage: custom_layer_bench [--runs N] [--db FILE]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString benchDir = QDir(appDir).filePath(QStringLiteral("Databases/Bench"));
    QDir().mkpath(benchDir);
    const QString benchDb = QDir(benchDir).filePath(QStringLiteral("CA.db"));
    if (!ballotra::bench::provideBenchmarkState(largeDb, benchDb)) {
        return 1;
    }
    QFile meta(QDir(benchDir).filePath(QStringLiteral("meta.json")));
    if (!meta.open(QIODevice::WriteOnly) || meta.write(R"({"name": "Bench", "dbs": []})") < 0) {
        return 1;
    }
    meta.close();

    DatabaseHelper helper(DatabaseHelper::Options{appDir, QStringLiteral(":/no-resources")});
    ElectionStore elections(helper);
    elections.setRemoteMode(true);
    MapStateStore mapState;
    CustomLayerStore layers(elections, mapState);
    MapDataStore data(elections, mapState, layers);
    elections.loadLocalDatabases();
    const std::optional<ElectionSubItem> item = bench::listedState(elections, QStringLiteral("Bench"));
    if (!item) {
        return 1;
    }
    elections.selectSubItem(QStringLiteral("Bench"), *item);
    data.waitUntilIdle();
    QCoro::waitFor(layers.whenLoaded());
    const std::size_t precinctCount = data.precinctCells().peek().size();
    const RegionPrecinctMap counties = data.countyPrecinctIds().peek();

    // A 50-group layer: county i goes to group i mod 50; the last county of group 0 is left
    // out, to be added during the measurement.
    constexpr int kGroups = 50;
    std::vector<std::vector<qint64>> members(kGroups);
    std::vector<qint64> spareCounty;
    int index = 0;
    for (const auto &[county, precincts] : counties) {
        if (index == kGroups * (static_cast<int>(counties.size()) / kGroups) - kGroups) {
            spareCounty = precincts; // a county of group 0, held back
        } else {
            auto &list = members[static_cast<std::size_t>(index % kGroups)];
            list.insert(list.end(), precincts.begin(), precincts.end());
        }
        ++index;
    }
    QList<ImportedGroup> groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.append(ImportedGroup{QStringLiteral("G-%1").arg(g + 1), GroupCell::palette()[static_cast<std::size_t>(g % 24)],
                                    PrecinctIdSet(members[static_cast<std::size_t>(g)])});
    }
    const std::optional<CustomLayer> layer = QCoro::waitFor(layers.importLayer(QStringLiteral("Bench plan"), groups));
    if (!layer || spareCounty.empty()) {
        std::fprintf(stderr, "could not build the layer\n");
        return 1;
    }
    qint64 before = data.customVersion().peek();
    const double cpuBefore = processCpuMs();
    layers.setActiveLayer(layer->id);
    const Clock::time_point firstStart = Clock::now();
    runUntil([&] { return data.customVersion().peek() > before; });
    const double firstBuild = msSince(firstStart) - 120;
    const double firstBuildCpu = processCpuMs() - cpuBefore;

    std::printf("custom_layer_bench: %zu precincts, %zu counties, %d groups; %d runs, median (min)\n", precinctCount,
                static_cast<std::size_t>(counties.size()), kGroups, runs);
    std::printf("first build of all %d group cells after the 120 ms wait: %.1f ms   goal <= 150 ms\n", kGroups,
                firstBuild);
    std::printf("  processor time of all threads meanwhile: %.1f ms (on a machine others share, the time\n"
                "  above can be several times this divided by the cores)\n",
                firstBuildCpu);

    const auto minOf = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    // 1. One county added to a group, then removed again (each a measured rebuild).
    const auto measureGroup = [&](qint64 layerId, qint64 groupId, const PrecinctIdSet &county, std::size_t groupSize) {
        std::vector<double> publish;
        std::vector<double> stall;
        std::vector<double> call;
        std::vector<double> baseline;
        for (int run = 0; run < runs * 2; ++run) {
            const qint64 since = data.customVersion().peek();
            const Clock::time_point start = Clock::now();
            if (run % 2 == 0) {
                layers.assignPrecincts(layerId, groupId, county);
            } else {
                layers.removePrecincts(layerId, groupId, county);
            }
            call.push_back(msSince(start));
            stall.push_back(runUntil([&] { return data.customVersion().peek() > since; }));
            publish.push_back(msSince(start) - 120);

            // Baseline: the group's outline from its boundaries, on this thread, no store.
            const CustomLayer now = *layers.layerById(layerId);
            const RenderableCellMap precincts = data.cellsByLayer().peek().value(LayerType::precinct);
            const Clock::time_point rawStart = Clock::now();
            std::vector<geometry::GeoCoordData> decoded;
            for (const qint64 id : now.groupById(groupId)->precinctIds) {
                if (const RenderableCell *cell = precincts.find(id); cell && cell->cell.boundary) {
                    decoded.push_back(geometry::GeometryParser::parseWkbToCoords(*cell->cell.boundary, data.projection()));
                }
            }
            const QPainterPath outline = geometry::RegionOutline::outlineOf(decoded);
            baseline.push_back(msSince(rawStart));
            if (outline.isEmpty()) {
                std::fprintf(stderr, "empty outline\n");
            }
        }
        QCoro::waitFor(layers.whenWritesDone());
        std::printf("add/remove one county (%zu precincts) to a group of ~%zu precincts:\n", county.size(), groupSize);
        std::printf("  store call on the UI thread        %7.2f ms (%.2f)\n", median(call), minOf(call));
        std::printf("  longest UI-thread stretch           %7.2f ms (%.2f)   goal <= 20 ms\n", median(stall), minOf(stall));
        std::printf("  published after the 120 ms wait     %7.2f ms (%.2f)   goal <= 50 ms\n", median(publish),
                    minOf(publish));
        std::printf("  baseline: decode + outline, 1 thread %7.2f ms (%.2f);  publish / baseline = %.2f\n",
                    median(baseline), minOf(baseline), median(publish) / median(baseline));
    };
    const qint64 layerId = layer->id;
    measureGroup(layerId, layer->groups.first().id, PrecinctIdSet(spareCounty), members[0].size());

    // The large-group case: a two-group layer whose first group holds about 10,000 precincts
    // (whole counties in order), the county after them held back to be added and removed.
    {
        std::vector<qint64> large;
        std::vector<qint64> rest;
        std::vector<qint64> largeSpare;
        for (const auto &[county, precincts] : counties) {
            if (large.size() < 10000) {
                large.insert(large.end(), precincts.begin(), precincts.end());
            } else if (largeSpare.empty()) {
                largeSpare = precincts;
            } else {
                rest.insert(rest.end(), precincts.begin(), precincts.end());
            }
        }
        QList<ImportedGroup> twoGroups{ImportedGroup{QStringLiteral("Large"), GroupCell::palette()[0], PrecinctIdSet(large)},
                                       ImportedGroup{QStringLiteral("Rest"), GroupCell::palette()[1], PrecinctIdSet(rest)}};
        const std::optional<CustomLayer> two =
            QCoro::waitFor(layers.importLayer(QStringLiteral("Large plan"), twoGroups));
        if (!two || largeSpare.empty()) {
            std::fprintf(stderr, "could not build the large layer\n");
            return 1;
        }
        const qint64 since = data.customVersion().peek();
        layers.setActiveLayer(two->id);
        runUntil([&] { return data.customVersion().peek() > since; });
        measureGroup(two->id, two->groups.first().id, PrecinctIdSet(largeSpare), large.size());
        const qint64 back = data.customVersion().peek();
        layers.setActiveLayer(layerId);
        runUntil([&] { return data.customVersion().peek() > back; });
    }

    // 2. Export + import of every precinct as a 20,000-row CSV.
    const std::optional<CustomLayer> full = layers.layerById(layerId);
    const QSet<qint64> known = precinctIdsInStateDb(benchDb);
    std::vector<double> roundTrip;
    std::vector<double> fileCopy;
    std::size_t rows = 0;
    for (int run = 0; run < runs; ++run) {
        const QString path = QDir(temp.path()).filePath(QStringLiteral("plan-%1.csv").arg(run));
        Clock::time_point start = Clock::now();
        const QByteArray csv = writeAssignmentCsv(*full);
        {
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(csv);
        }
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        const AssignmentFile parsed = readAssignmentCsv(in.readAll(), known);
        const std::optional<CustomLayer> imported =
            QCoro::waitFor(layers.importLayer(QStringLiteral("Imported %1").arg(run), parsed.groups));
        roundTrip.push_back(msSince(start));
        if (!imported || parsed.error) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        rows = static_cast<std::size_t>(parsed.rows);

        start = Clock::now();
        {
            QFile out(path + QStringLiteral(".copy"));
            out.open(QIODevice::WriteOnly);
            out.write(csv);
        }
        QFile again(path + QStringLiteral(".copy"));
        again.open(QIODevice::ReadOnly);
        const QByteArray bytes = again.readAll();
        fileCopy.push_back(msSince(start));
        if (bytes.size() != csv.size()) {
            return 1;
        }
    }
    std::printf("export + import of a %zu-row CSV      %7.1f ms (%.1f)   goal <= 1000 ms\n", rows, median(roundTrip),
                minOf(roundTrip));
    std::printf("  baseline: write + read the same bytes %6.2f ms (%.2f);  ratio = %.0f\n", median(fileCopy),
                minOf(fileCopy), median(roundTrip) / median(fileCopy));
    return 0;
}
