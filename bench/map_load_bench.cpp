// map_load_bench: the load of a state through the real stores, from the selection to the
// published cells, against a raw scan that reads every boundary byte of the same database,
// both measured in the same run. Fixtures: the largest state of the embedded "Sample 2020"
// election and a 20,000-precinct state written by ballotra_sample_data.
//
//   map_load_bench [--runs N] [--db FILE] [--default-allocator]
//     --db: use FILE as the large state; --default-allocator: leave the C library's allocator
//     as it is instead of keeping freed memory for reuse as the program does
//
// Each figure is the median (and the minimum, steadier on a busy machine) of N runs after one
// warm-up run; the page cache is warm for both sides. The breakdown times the load's parts on one thread, to show what dominates.
//
// Two more comparisons on the large state, each against a baseline measured in the same run:
// - Vector-state guard: decoding and projecting every boundary in a worker task of the
//   application (after the GUI application object exists) against the same decode in a child
//   process that never creates one ("bare"). Toolkit start-up can leave the upper halves of the
//   AVX registers dirty, which makes every later SSE instruction slow on many Intel processors;
//   the worker tasks clean that state first. Goal: at most 1.5 times the bare decode; the
//   program exits with 1 when the guard fails.
// - The command-line load (`ballotra regions` of the state, a process of its own) against
//   `ogr2ogr` writing the same precincts to a GeoPackage with the same Lambert conformal conic
//   projection. Goal: at most 0.5.
//
// Internal mode: map_load_bench --bare-decode FILE RUNS prints "bare-decode-ms <median>".

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "core/database/db_connection.h"
#include "core/geometry/geometry_parser.h"
#include "core/platform/memory_reuse.h"
#include "core/platform/vector_state.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "repositories/election_repository.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bench_stats.h"
#include "raw_scan.h"

using namespace ballotra;

using ballotra::bench::Clock;
using ballotra::bench::msSince;
using ballotra::bench::median;
using ballotra::bench::rawScan;

namespace {

// The stores of one run, over a databases folder.
struct Stores {
    std::unique_ptr<DatabaseHelper> helper;
    std::unique_ptr<ElectionStore> elections;
    std::unique_ptr<MapStateStore> mapState;
    std::unique_ptr<CustomLayerStore> customLayers;
    std::unique_ptr<MapDataStore> data;
};

struct Fixture {
    QString election;
    ElectionSubItem item;
    QString path;
};

struct Breakdown {
    double rowsMs = 0;
    double decodeMs = 0;
    double pathsMs = 0;
};

// The load's parts on one thread: reading the region rows, decoding and projecting, building
// the paths.
Breakdown breakdown(const QString &path) {
    Breakdown result;
    const DbConnectionPtr connection = DbConnection::open(path);
    Clock::time_point start = Clock::now();
    std::vector<GeoCell> cells = ElectionRepository::getCountiesForState(*connection, {});
    std::vector<GeoCell> districts = ElectionRepository::getCongressionalDistrictsForState(*connection, {});
    std::vector<GeoCell> precincts = ElectionRepository::getPrecinctsForState(*connection);
    std::move(districts.begin(), districts.end(), std::back_inserter(cells));
    std::move(precincts.begin(), precincts.end(), std::back_inserter(cells));
    result.rowsMs = msSince(start);

    const geometry::MapProjection projection = MapDataStore::projectionFor(cells);
    std::vector<geometry::GeoCoordData> coords;
    coords.reserve(cells.size());
    start = Clock::now();
    for (const GeoCell &cell : cells) {
        if (cell.boundary) {
            coords.push_back(geometry::GeometryParser::parseWkbToCoords(*cell.boundary, projection));
        }
    }
    result.decodeMs = msSince(start);
    start = Clock::now();
    std::size_t elements = 0;
    for (const geometry::GeoCoordData &c : coords) {
        elements += static_cast<std::size_t>(geometry::GeometryParser::coordsToPath(c).fillPath.elementCount());
    }
    result.pathsMs = msSince(start);
    if (elements == 0) {
        std::fprintf(stderr, "no path elements\n");
    }
    return result;
}

void measure(Stores &stores, const Fixture &fixture, int runs) {
    MapDataStore &data = *stores.data;
    const auto load = [&] {
        stores.elections->selectSubItem(QString(), ElectionSubItem::national()); // clears
        const Clock::time_point start = Clock::now();
        stores.elections->selectSubItem(fixture.election, fixture.item);
        data.waitUntilIdle();
        const double ms = msSince(start);
        if (data.lastError() || !data.bounds().peek()) {
            std::fprintf(stderr, "%s did not load: %s\n", qPrintable(fixture.path),
                         qPrintable(data.lastError().value_or(QStringLiteral("no bounds"))));
            std::exit(1);
        }
        return ms;
    };

    std::uint64_t checksum = rawScan(fixture.path);
    load();
    std::vector<double> raw;
    std::vector<double> loads;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        checksum ^= rawScan(fixture.path);
        raw.push_back(msSince(start));
        loads.push_back(load());
    }

    std::size_t vertices = 0;
    for (const RenderableCell &cell : data.precinctCells().peek()) {
        vertices += static_cast<std::size_t>(cell.fillPath.elementCount());
    }
    const double rawMs = median(raw);
    const double loadMs = median(loads);
    const double rawMin = *std::min_element(raw.begin(), raw.end());
    const double loadMin = *std::min_element(loads.begin(), loads.end());
    std::printf("%-22s %9zu %10zu %8.1f %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f\n",
                qPrintable(fixture.election + QLatin1Char('/') + *fixture.item.dbName), data.precinctCells().peek().size(),
                vertices, QFileInfo(fixture.path).size() / 1e6, rawMs, loadMs, loadMs / rawMs, rawMin, loadMin,
                loadMin / rawMin);

    const Breakdown parts = breakdown(fixture.path);
    std::printf("  one thread: rows %.1f ms, decode+project %.1f ms, paths %.1f ms (sum %.1f ms); checksum %llx\n",
                parts.rowsMs, parts.decodeMs, parts.pathsMs, parts.rowsMs + parts.decodeMs + parts.pathsMs,
                static_cast<unsigned long long>(checksum & 0xffff));
    std::fflush(stdout);
}

// --- Vector-state guard ------------------------------------------------------------------

// Every region row of a state database and the projection the store would fit to them.
struct DecodeInput {
    std::vector<QByteArray> blobs;
    geometry::MapProjection projection;
};

DecodeInput decodeInput(const QString &path) {
    const DbConnectionPtr connection = DbConnection::open(path);
    std::vector<GeoCell> cells = ElectionRepository::getCountiesForState(*connection, {});
    std::vector<GeoCell> districts = ElectionRepository::getCongressionalDistrictsForState(*connection, {});
    std::vector<GeoCell> precincts = ElectionRepository::getPrecinctsForState(*connection);
    std::move(districts.begin(), districts.end(), std::back_inserter(cells));
    std::move(precincts.begin(), precincts.end(), std::back_inserter(cells));
    DecodeInput input;
    input.projection = MapDataStore::projectionFor(cells);
    for (const GeoCell &cell : cells) {
        if (cell.boundary) {
            input.blobs.push_back(*cell.boundary);
        }
    }
    return input;
}

// The median time of decoding and projecting every blob, over `runs` runs after a warm-up.
double decodeMs(const DecodeInput &input, int runs) {
    std::vector<double> times;
    std::size_t points = 0;
    for (int run = 0; run <= runs; ++run) {
        const Clock::time_point start = Clock::now();
        for (const QByteArray &blob : input.blobs) {
            const geometry::GeoCoordData coords = geometry::GeometryParser::parseWkbToCoords(blob, input.projection);
            for (const QPolygonF &ring : coords.outerRings) {
                points += static_cast<std::size_t>(ring.size());
            }
        }
        if (run > 0) {
            times.push_back(msSince(start));
        }
    }
    if (points == 0) {
        std::fprintf(stderr, "nothing decoded\n");
    }
    return median(times);
}

// Whether the upper halves of the YMM registers are in use on this thread (XGETBV with ECX=1,
// the XINUSE bitmap); none where the processor cannot tell.
std::optional<bool> upperVectorStateDirty() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!platform::hasAvxState() || __get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) == 0 || (eax & 4u) == 0) {
        return std::nullopt;
    }
    unsigned int low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & 4u) != 0;
#else
    return std::nullopt;
#endif
}

const char *stateText(std::optional<bool> dirty) {
    return !dirty ? "unknown on this processor" : (*dirty ? "dirty" : "clean");
}

// Runs in a child process that never creates an application object.
int bareDecode(const QString &path, int runs) {
    const DecodeInput input = decodeInput(path);
    std::printf("bare-decode-ms %.3f\n", decodeMs(input, runs));
    return 0;
}

bool measureVectorGuard(MapDataStore &data, const QString &path, int runs) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--bare-decode"), path, QString::number(runs)});
    double bareMs = -1;
    if (child.waitForFinished(-1) && child.exitCode() == 0) {
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        if (words.size() == 2 && words[0] == "bare-decode-ms") {
            bareMs = words[1].toDouble();
        }
    }
    if (!(bareMs > 0)) {
        std::fprintf(stderr, "the bare decode did not run\n");
        return false;
    }
    const DecodeInput input = decodeInput(path);
    const std::optional<bool> mainDirty = upperVectorStateDirty();
    // On the UI thread as the application left it, not cleaned: shows whether this machine
    // pays for a dirty state at all.
    const double mainMs = decodeMs(input, runs);
    // In a worker task of the store's pool, which cleans the state first like every decode task.
    std::optional<bool> workerDirtyBefore;
    const double workerMs = QtConcurrent::run(&data.workers(), [&] {
                                workerDirtyBefore = upperVectorStateDirty();
                                platform::clearUpperVectorState();
                                return decodeMs(input, runs);
                            }).result();
    const double ratio = workerMs / bareMs;
    const bool pass = ratio <= 1.5;
    std::printf("\nvector-state guard (decode + project every boundary of the large state, median of %d):\n", runs);
    std::printf("  upper AVX state after the application start: main thread %s, worker thread %s\n",
                stateText(mainDirty), stateText(workerDirtyBefore));
    std::printf("  bare decode (no application object) %.1f ms; UI thread, not cleaned %.1f ms (%.2f x); "
                "worker task %.1f ms\n",
                bareMs, mainMs, mainMs / bareMs, workerMs);
    std::printf("  worker decode / bare decode = %.2f (goal <= 1.5): %s\n", ratio, pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}

// --- Command line against ogr2ogr -----------------------------------------------------------

double runProcessMs(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const Clock::time_point start = Clock::now();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit %d)\n", qPrintable(program), process.exitCode());
        return -1;
    }
    return msSince(start);
}

// The PROJ definition of the cone the store fits to the state's centre points.
QString lccDefinition(const QString &path) {
    const DbConnectionPtr connection = DbConnection::open(path);
    std::vector<GeoCell> cells = ElectionRepository::getCountiesForState(*connection, {});
    std::vector<GeoCell> districts = ElectionRepository::getCongressionalDistrictsForState(*connection, {});
    std::vector<GeoCell> precincts = ElectionRepository::getPrecinctsForState(*connection);
    std::move(districts.begin(), districts.end(), std::back_inserter(cells));
    std::move(precincts.begin(), precincts.end(), std::back_inserter(cells));
    double minLat = 1e9, maxLat = -1e9, minLon = 1e9, maxLon = -1e9;
    for (const GeoCell &cell : cells) {
        if (cell.centerLat && cell.centerLon) {
            minLat = std::min(minLat, *cell.centerLat);
            maxLat = std::max(maxLat, *cell.centerLat);
            minLon = std::min(minLon, *cell.centerLon);
            maxLon = std::max(maxLon, *cell.centerLon);
        }
    }
    const double s = (maxLat - minLat) / 6;
    return QStringLiteral("+proj=lcc +lat_1=%1 +lat_2=%2 +lat_0=%3 +lon_0=%4 +R=57.29577951308232 +units=m +no_defs")
        .arg(minLat + s, 0, 'g', 17)
        .arg(maxLat - s, 0, 'g', 17)
        .arg((minLat + maxLat) / 2, 0, 'g', 17)
        .arg((minLon + maxLon) / 2, 0, 'g', 17);
}

void measureCliAgainstOgr(const QString &dataDir, const Fixture &fixture, int runs) {
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty()) {
        std::printf("\nCLI load vs ogr2ogr: skipped, ogr2ogr is not installed (gdal-bin)\n");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BALLOTRA_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList cliArgs{QStringLiteral("regions"), QStringLiteral("--election"), fixture.election,
                              QStringLiteral("--db"), *fixture.item.dbName};
    const QString gpkg = QDir(dataDir).filePath(QStringLiteral("bench-precincts.gpkg"));
    // The boundary column is plain WKB, which GDAL's SQLite dialect reads with GeomFromWKB; both
    // coordinate systems lie on the program's sphere (radius 180/pi), as the store's plane does.
    const QStringList ogrArgs{
        QStringLiteral("-f"), QStringLiteral("GPKG"), QStringLiteral("-overwrite"), QStringLiteral("-nln"),
        QStringLiteral("precincts"), QStringLiteral("-s_srs"),
        QStringLiteral("+proj=longlat +R=57.29577951308232 +no_defs"), QStringLiteral("-t_srs"),
        lccDefinition(fixture.path), gpkg, fixture.path, QStringLiteral("-dialect"), QStringLiteral("SQLite"),
        QStringLiteral("-sql"), QStringLiteral("SELECT id, name, GeomFromWKB(boundary) AS geom FROM precincts")};
    std::vector<double> cli;
    std::vector<double> ogr;
    for (int run = 0; run <= runs; ++run) {
        const double c = runProcessMs(QStringLiteral(BALLOTRA_CLI), cliArgs, env);
        const double o = runProcessMs(ogr2ogr, ogrArgs, env);
        if (c < 0 || o < 0) {
            return;
        }
        if (run > 0) { // the first pair warms the page cache
            cli.push_back(c);
            ogr.push_back(o);
        }
    }
    const double cliMs = median(cli);
    const double ogrMs = median(ogr);
    std::printf("\nCLI load vs ogr2ogr on %s/%s (whole processes, median of %d):\n", qPrintable(fixture.election),
                qPrintable(*fixture.item.dbName), runs);
    std::printf("  ballotra %s: %.1f ms\n", qPrintable(cliArgs.join(QLatin1Char(' '))), cliMs);
    std::printf("  ogr2ogr -f GPKG (precincts, same LCC): %.1f ms\n", ogrMs);
    std::printf("  CLI load / ogr2ogr = %.2f (goal <= 0.5); minima %.1f / %.1f ms = %.2f\n", cliMs / ogrMs,
                *std::min_element(cli.begin(), cli.end()), *std::min_element(ogr.begin(), ogr.end()),
                *std::min_element(cli.begin(), cli.end()) / *std::min_element(ogr.begin(), ogr.end()));
    std::fflush(stdout);
}

std::optional<Fixture> fixtureFor(Stores &stores, const QString &election, const QString &file) {
    for (const ElectionSubItem &item : stores.elections->subItemsByElection().peek().value(election)) {
        if (item.dbName == file) {
            return Fixture{election, item, *stores.helper->databasePath(election, file)};
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--bare-decode") == 0) {
        return bareDecode(QString::fromLocal8Bit(argv[2]), std::max(1, std::atoi(argv[3])));
    }
    // As the program does at start (--default-allocator leaves the allocator as it is, to
    // show what keeping freed memory saves).
    bool defaultAllocator = false;
    for (int i = 1; i < argc; ++i) {
        defaultAllocator = defaultAllocator || std::strcmp(argv[i], "--default-allocator") == 0;
    }
    if (!defaultAllocator) {
        platform::keepFreedMemoryForReuse();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    int runs = 5;
    QString largeDb;
    // Only the loads of the two states: for profiling the load alone.
    bool loadOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            largeDb = args[++i];
        } else if (args[i] == QLatin1String("--default-allocator")) {
            continue;
        } else if (args[i] == QLatin1String("--load-only")) {
            loadOnly = true;
        } else {
            std::fprintf(stderr, "usage: map_load_bench [--runs N] [--db FILE] [--default-allocator] [--load-only]\n");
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
        std::fprintf(stderr, "cannot write meta.json\n");
        return 1;
    }
    meta.close();

    Stores stores;
    stores.helper = std::make_unique<DatabaseHelper>(DatabaseHelper::Options{appDir, QStringLiteral(":/assets/db")});
    stores.elections = std::make_unique<ElectionStore>(*stores.helper);
    stores.elections->setRemoteMode(true);
    stores.mapState = std::make_unique<MapStateStore>();
    stores.customLayers = std::make_unique<CustomLayerStore>(*stores.elections, *stores.mapState);
    stores.data = std::make_unique<MapDataStore>(*stores.elections, *stores.mapState, *stores.customLayers);
    stores.elections->loadLocalDatabases(); // copies the embedded sample elections

    // The largest state database of the sample election.
    const QString sample = QStringLiteral("Sample 2020");
    std::optional<Fixture> largestSample;
    qint64 largestSize = -1;
    for (const ElectionSubItem &item : stores.elections->subItemsByElection().peek().value(sample)) {
        if (item.isNational || !item.dbName) {
            continue;
        }
        const qint64 size = QFileInfo(*stores.helper->databasePath(sample, *item.dbName)).size();
        if (size > largestSize) {
            largestSize = size;
            largestSample = fixtureFor(stores, sample, *item.dbName);
        }
    }
    const std::optional<Fixture> bench = fixtureFor(stores, QStringLiteral("Bench"), QStringLiteral("CA.db"));
    if (!largestSample || !bench) {
        std::fprintf(stderr, "the fixtures are not listed (sample elections embedded? benchmark state written?)\n");
        return 1;
    }

    std::printf("load from selection to published cells vs a raw scan of every boundary byte; %d runs, median; "
                "%d worker threads\n",
                runs, stores.data->workers().maxThreadCount());
    std::printf("%-22s %9s %10s %8s %9s %9s %7s %9s %9s %7s\n", "database", "precincts", "vertices", "MB", "raw med",
                "load med", "ratio", "raw min", "load min", "ratio");
    measure(stores, *largestSample, runs);
    measure(stores, *bench, runs);
    if (loadOnly) {
        return 0;
    }
    const bool guard = measureVectorGuard(*stores.data, bench->path, runs);
    measureCliAgainstOgr(temp.path(), *bench, runs);
    return guard ? 0 : 1;
}
