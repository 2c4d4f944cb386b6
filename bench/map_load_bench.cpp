// map_load_bench: the load of a state through the real stores, from the selection to the
// published cells, against a raw scan that reads every boundary byte of the same database,
// both measured in the same run. Fixtures: the largest state of the embedded "Sample 2020"
// election and a 20,000-precinct state written by ballotra_sample_data.
//
//   map_load_bench [--runs N] [--db FILE]     (--db: use FILE as the large state)
//
// Each figure is the median (and the minimum, steadier on a busy machine) of N runs after one
// warm-up run; the page cache is warm for both sides. The breakdown times the load's parts on one thread, to show what dominates.

#include "core/database/database_helper.h"
#include "core/database/db_connection.h"
#include "core/geometry/geometry_parser.h"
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
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace ballotra;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads every boundary byte of the three region tables with plain sqlite3 calls; returns a
// checksum so nothing can be optimised away.
std::uint64_t rawScan(const QString &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    std::uint64_t sum = 0;
    for (const char *sql : {"SELECT boundary FROM counties", "SELECT boundary FROM congressional_districts",
                            "SELECT boundary FROM precincts"}) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 0));
            const int size = sqlite3_column_bytes(statement, 0);
            for (int i = 0; i < size; ++i) {
                sum += bytes[i];
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return sum;
}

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    int runs = 5;
    QString largeDb;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            largeDb = args[++i];
        } else {
            std::fprintf(stderr, "usage: map_load_bench [--runs N] [--db FILE]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString benchDir = QDir(appDir).filePath(QStringLiteral("Databases/Bench"));
    QDir().mkpath(benchDir);
    const QString benchDb = QDir(benchDir).filePath(QStringLiteral("CA.db"));
    if (largeDb.isEmpty()) {
        std::printf("writing the 20,000-precinct benchmark state ...\n");
        std::fflush(stdout);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
                   {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--benchmark"),
                    benchDb, QStringLiteral("--precincts"), QStringLiteral("20000"), QStringLiteral("--quiet")});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            std::fprintf(stderr, "ballotra_sample_data failed\n");
            return 1;
        }
    } else if (!QFile::copy(largeDb, benchDb)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(largeDb));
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
    return 0;
}
