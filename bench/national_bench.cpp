// The whole country precinct by precinct: the national view with the precinct layer of every
// state database of a synthetic all-states election (the 50 states and DC, about 175,000
// precincts), in a 1200 x 750 canvas. Each figure beside its baseline, measured in the same run:
//   first frame     showing the precinct layer on the national map until the canvas holds its
//                   first coloured image of every state's precincts, vs a raw scan (SQLite read
//                   of every boundary blob of every state database, each byte summed) - goal <= 3
//   memory          resident memory with that view shown, vs the bytes of the decoded vertices
//                   as two floats each - goal <= 2
//   pan frame       one paint of the canvas while the view moves, vs a memcpy of the window's
//                   pixels - goal <= 2
//   zoom redraw     from the moment a zoom settles (the canvas's settle delay after the last
//                   wheel step) until the new image is shown - goal <= 100 ms
//   hover hit test  99th percentile of the canvas's hit test at random points of the country
//                   - goal <= 50 us
//   UI stall        the longest single event the UI thread handled from the first selection to
//                   the end - goal <= 16 ms
// The load and first frame are taken --runs times (default 3): median and range are printed.
//
// Run: build/<preset>/bench/national_bench [--data DIR] [--precincts N] [--runs N]
// DIR (default: a temporary folder) is the databases folder; the election "Synthetic Nation" is
// written there by ballotra_sample_data --national when it is not there yet (that takes a
// while; keep DIR to reuse it).

#include "core/database/database_helper.h"
#include "core/geometry/map_transform.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "bench_events.h"
#include "bench_stats.h"

using namespace ballotra;
using namespace ballotra::bench;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 750;
const QString kElection = QStringLiteral("Synthetic Nation");

// Resident memory of this process, in bytes (0 when /proc cannot be read).
double residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
        }
    }
    return 0;
}

// Reads every boundary blob of every state database and sums its bytes; returns the bytes read.
// Pages are read through a mapping of the file, as the program's own connections read them.
std::uint64_t rawScan(const QStringList &files, std::uint64_t &checksum) {
    std::uint64_t bytes = 0;
    for (const QString &file : files) {
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
        db.exec("PRAGMA mmap_size = 1073741824"); // as the program's own connections read
        for (const char *table : {"precincts"}) {
            SQLite::Statement query(db, std::string("SELECT boundary FROM ") + table);
            while (query.executeStep()) {
                const SQLite::Column blob = query.getColumn(0);
                const auto *data = static_cast<const unsigned char *>(blob.getBlob());
                const int size = blob.getBytes();
                for (int i = 0; i < size; ++i) {
                    checksum += data[i];
                }
                bytes += static_cast<std::uint64_t>(size);
            }
        }
    }
    return bytes;
}

ElectionSubItem itemOf(const ElectionStore &elections, bool national, const QString &file = {}) {
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(kElection)) {
        if (national ? item.isNational : item.dbName == file) {
            return item;
        }
    }
    return {};
}

void printSeries(const char *what, const std::vector<double> &ms) {
    std::printf("%-18s median %9.1f ms  range %.1f - %.1f ms (%zu runs)\n", what, median(ms), minimum(ms), maximum(ms),
                ms.size());
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimingApplication app(argc, argv);
    QString dataDir;
    int precinctTarget = 175000;
    int runs = 3;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data") && i + 1 < args.size()) {
            dataDir = args[++i];
        } else if (args[i] == QLatin1String("--precincts") && i + 1 < args.size()) {
            precinctTarget = args[++i].toInt();
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: national_bench [--data DIR] [--precincts N] [--runs N]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString databases = QDir(appDir).filePath(QStringLiteral("Databases"));
    QDir().mkpath(databases);
    if (dataDir.isEmpty()) {
        dataDir = QDir(temp.path()).filePath(QStringLiteral("data"));
    }
    const QString source = QDir(dataDir).filePath(kElection);
    if (!QFile::exists(QDir(source).filePath(QStringLiteral("National.db")))) {
        std::printf("writing the all-states election (%d precincts) into %s ...\n", precinctTarget, qPrintable(dataDir));
        std::fflush(stdout);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
                   {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--national"),
                    dataDir, QStringLiteral("--precincts"), QString::number(precinctTarget)});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            std::fprintf(stderr, "ballotra_sample_data failed\n");
            return 1;
        }
    }
    // The library reads the election through a link, so a kept data folder is not copied.
    if (!QFile::link(source, QDir(databases).filePath(kElection))) {
        std::fprintf(stderr, "cannot link %s\n", qPrintable(source));
        return 1;
    }
    QStringList stateFiles;
    for (const QString &name : QDir(source).entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
        if (name != QLatin1String("National.db")) {
            stateFiles << QDir(source).filePath(name);
        }
    }

    // --- Baseline: raw scan of every boundary blob -----------------------------------------------
    std::vector<double> scanMs;
    std::uint64_t scanBytes = 0;
    std::uint64_t checksum = 0;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        scanBytes = rawScan(stateFiles, checksum);
        scanMs.push_back(msSince(start));
    }

    // --- The stores and the canvas ------------------------------------------------------------------
    const double residentBefore = residentBytes();
    DatabaseHelper helper(DatabaseHelper::Options{appDir, QDir(temp.path()).filePath(QStringLiteral("no-resources"))});
    ElectionStore elections(helper);
    elections.setRemoteMode(true);
    MapStateStore mapState;
    CustomLayerStore customLayers(elections, mapState);
    MapDataStore data(elections, mapState, customLayers);
    elections.loadLocalDatabases();
    const ElectionSubItem national = itemOf(elections, true);
    const ElectionSubItem someState = itemOf(elections, false, QStringLiteral("DE.db"));
    if (!national.isNational || !someState.dbName) {
        std::fprintf(stderr, "the all-states election is not listed\n");
        return 1;
    }
    MapCanvas canvas(data, mapState, elections);
    canvas.resize(kWidth, kHeight);
    canvas.show();
    const auto idle = [&] { return !data.isBusy() && !data.pendingSelection(); };
    const auto rendered = [&] { return !canvas.viewImage().isNull() && !canvas.isRendering(); };

    app.recording = true;
    std::vector<double> firstFrameMs;
    std::vector<double> loadMs;
    for (int run = 0; run < runs; ++run) {
        // A state first, so every run starts from a new national load.
        elections.selectSubItem(kElection, someState);
        waitFor(idle, 600000);
        elections.selectSubItem(kElection, national);
        if (!waitFor(idle, 600000)) {
            std::fprintf(stderr, "the national view did not load\n");
            return 1;
        }
        canvas.rebuildNow();
        waitFor(rendered, 60000);
        int images = 0;
        double firstImage = 0;
        const Clock::time_point start = Clock::now();
        const QMetaObject::Connection counting = QObject::connect(&canvas, &MapCanvas::viewImageChanged, [&] {
            if (data.hasNationalDetail() && !data.isBusy() && images++ == 0) {
                firstImage = msSince(start);
            }
        });
        mapState.setVisibleLayers({LayerType::state, LayerType::precinct});
        if (!waitFor(idle, 600000)) {
            std::fprintf(stderr, "the national precincts did not load\n");
            return 1;
        }
        loadMs.push_back(msSince(start));
        waitFor([&] { return images > 0 && rendered(); }, 600000);
        QObject::disconnect(counting);
        firstFrameMs.push_back(firstImage);
    }
    const RenderableCellList precincts = data.precinctCells().peek();
    std::size_t vertices = 0;
    for (const RenderableCell &cell : precincts) {
        vertices += static_cast<std::size_t>(cell.fillPath.elementCount());
    }
    pause(300);
    const double resident = residentBytes();
    const double vertexBytes = static_cast<double>(vertices) * 2 * sizeof(float);
    canvas.grab().save(QDir(temp.path()).filePath(QStringLiteral("national.png")));

    // --- Pan frames -------------------------------------------------------------------------------------
    canvas.viewTransform().setTransform(QTransform::fromTranslate(-kWidth / 2.0, -kHeight / 2.0).scale(2, 2));
    pause(MapCanvas::kSettleDelayMs + 50);
    waitFor(rendered, 60000);
    const bench::PanFrames pan = panFrames(canvas);

    // --- Redraw after a zoom settles --------------------------------------------------------------------
    canvas.viewTransform().setTransform(QTransform());
    pause(MapCanvas::kSettleDelayMs + 50);
    waitFor(rendered, 60000);
    std::vector<double> redrawMs;
    const QPointF centre(kWidth * 0.6, kHeight * 0.45);
    for (int step = 0; step < 6; ++step) {
        bool changed = false;
        const QMetaObject::Connection watching =
            QObject::connect(&canvas, &MapCanvas::viewImageChanged, [&] { changed = true; });
        QWheelEvent event(centre, canvas.mapToGlobal(centre), QPoint(), QPoint(0, step < 4 ? 240 : -240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const Clock::time_point wheel = Clock::now();
        QApplication::sendEvent(&canvas, &event);
        waitFor([&] { return changed && rendered(); }, 60000);
        redrawMs.push_back(std::max(0.0, msSince(wheel) - MapCanvas::kSettleDelayMs));
        QObject::disconnect(watching);
        pause(50);
    }

    // --- Hover hit tests --------------------------------------------------------------------------------
    canvas.viewTransform().setTransform(QTransform());
    const QRectF bounds = *data.bounds().peek();
    const QRectF mapOnScreen = fitTransform(bounds, QSizeF(kWidth, kHeight)).mapRect(bounds);
    QRandomGenerator random(11);
    std::vector<double> hitUs;
    int hits = 0;
    for (int i = 0; i < 200000; ++i) {
        const QPointF p(mapOnScreen.left() + random.generateDouble() * mapOnScreen.width(),
                        mapOnScreen.top() + random.generateDouble() * mapOnScreen.height());
        const Clock::time_point start = Clock::now();
        const std::optional<qint64> id = canvas.hitTest(p);
        hitUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        hits += id ? 1 : 0;
    }
    app.recording = false;

    // --- Report -----------------------------------------------------------------------------------------
    std::printf("\nall-states election: %zu state databases, %zu precincts, %zu vertices, %.1f MB of boundaries "
                "(checksum %llu)\n",
                static_cast<std::size_t>(stateFiles.size()), precincts.size(), vertices, scanBytes / 1e6,
                static_cast<unsigned long long>(checksum % 1000));
    printSeries("raw scan", scanMs);
    printSeries("precincts loaded", loadMs);
    printSeries("first frame", firstFrameMs);
    std::printf("resident memory    %.1f MB (%.1f MB before the stores); vertices as 2 x float %.1f MB\n",
                resident / 1e6, residentBefore / 1e6, vertexBytes / 1e6);
    std::printf("pan frame          %.3f ms  memcpy of %dx%d pixels %.3f ms\n", median(pan.frameMs), kWidth, kHeight,
                median(pan.copyMs));
    std::printf("zoom redraw        median %.1f ms, longest %.1f ms (%zu zooms)\n", median(redrawMs), maximum(redrawMs),
                redrawMs.size());
    std::printf("hover hit test     median %.2f us, p99 %.2f us (%d of %zu points hit a precinct)\n", median(hitUs),
                percentile(hitUs, 0.99), hits, hitUs.size());
    int longestType = 0;
    const double longestStall = app.longestStall(&longestType);
    std::printf("longest UI event   %.2f ms (event type %d)\n", longestStall, longestType);
    std::printf("\nRatios and goals, same run:\n");
    std::printf("  first frame / raw scan        %7.2f   (goal <= 3)\n", median(firstFrameMs) / median(scanMs));
    std::printf("  resident memory / vertices    %7.2f   (goal <= 2; %.2f counting only what the stores added)\n",
                resident / vertexBytes, (resident - residentBefore) / vertexBytes);
    std::printf("  pan frame / memcpy            %7.2f   (goal <= 2)\n", median(pan.frameMs) / median(pan.copyMs));
    std::printf("  redraw after a zoom settles   %7.1f ms (goal <= 100 ms)\n", maximum(redrawMs));
    std::printf("  hover hit test p99            %7.2f us (goal <= 50 us)\n", percentile(hitUs, 0.99));
    std::printf("  longest UI-thread stall       %7.2f ms (goal <= 16 ms)\n", longestStall);
    return 0;
}
