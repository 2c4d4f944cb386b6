// comparison_bench: comparing a state with a differently subdivided version of itself,
// through the real stores. Fixtures: two 20,000-precinct benchmark states written by
// ballotra_sample_data with different seeds ("Bench" and "Bench Other", both CA.db), so their
// precincts share neither ids nor boundaries.
//
//   comparison_bench [--runs N] [--precincts N]
//
// Figures, each the median (and the minimum) of N runs after one warm-up run:
//   own load        select the state → its cells published (the baseline)
//   comparison      choose the other election in single-party mode → its results matched,
//                   summed and published
//   ratio           comparison / own load, goal ≤ 1
//   UI stall        the longest gap between two ticks of a 1 ms timer on the UI thread during
//                   the comparison, goal ≤ 16 ms (the same during the own load for reference)

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "core/platform/memory_reuse.h"
#include "core/platform/vector_state.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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
using ballotra::bench::minimum;

namespace {

// Records the longest gap between ticks of a 1 ms timer while it runs.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = msSince(start_);
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        start_ = Clock::now();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return std::max(longest_, msSince(start_) - last_);
    }

private:
    QTimer timer_;
    Clock::time_point start_;
    double last_ = 0;
    double longest_ = 0;
};

bool writeState(const QString &folder, const QString &seed, int precincts) {
    QDir().mkpath(folder);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
               {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--benchmark"),
                QDir(folder).filePath(QStringLiteral("CA.db")), QStringLiteral("--precincts"), QString::number(precincts),
                QStringLiteral("--seed"), seed, QStringLiteral("--quiet")});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
        return false;
    }
    QFile meta(QDir(folder).filePath(QStringLiteral("meta.json")));
    return meta.open(QIODevice::WriteOnly) &&
           meta.write(QStringLiteral(R"({"name": "%1", "dbs": []})").arg(QDir(folder).dirName()).toUtf8()) > 0;
}

} // namespace

int main(int argc, char **argv) {
    // Started as the program starts: freed memory kept for reuse, a clean vector state.
    platform::keepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    platform::clearUpperVectorState();
    int runs = 5;
    int precincts = 20000;
    // A folder that keeps the two states between runs of the benchmark (for profiling).
    QString keepIn;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--precincts") && i + 1 < args.size()) {
            precincts = std::max(100, args[++i].toInt());
        } else if (args[i] == QLatin1String("--keep-states") && i + 1 < args.size()) {
            keepIn = args[++i];
        } else {
            std::fprintf(stderr, "usage: comparison_bench [--runs N] [--precincts N] [--keep-states DIR]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(keepIn.isEmpty() ? temp.path() : keepIn).filePath(QStringLiteral("Ballotra"));
    const QString databases = QDir(appDir).filePath(QStringLiteral("Databases"));
    // Kept states are written once per precinct count.
    const QString stamp = QDir(databases).filePath(QStringLiteral("written-%1").arg(precincts));
    const bool written = !keepIn.isEmpty() && QFileInfo::exists(stamp);
    if (!written) {
        std::printf("writing two %d-precinct benchmark states with different seeds ...\n", precincts);
        std::fflush(stdout);
    }
    if (!written &&
        (!writeState(QDir(databases).filePath(QStringLiteral("Bench")), QStringLiteral("0xBE4C"), precincts) ||
         !writeState(QDir(databases).filePath(QStringLiteral("Bench Other")), QStringLiteral("0x0DD5EED"), precincts) ||
         !QFile(stamp).open(QIODevice::WriteOnly))) {
        std::fprintf(stderr, "ballotra_sample_data failed\n");
        return 1;
    }

    DatabaseHelper helper(DatabaseHelper::Options{appDir, QStringLiteral(":/no-resources")});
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

    StallMeter stalls;
    std::vector<double> loads, loadStalls, comparisons, comparisonStalls;
    std::size_t matched = 0;
    for (int run = 0; run <= runs; ++run) {
        elections.selectSubItem(QString(), ElectionSubItem::national()); // clears
        mapState.setFillMode(FillMode::winnerOpaque);
        stalls.start();
        Clock::time_point start = Clock::now();
        elections.selectSubItem(QStringLiteral("Bench"), *item);
        data.waitUntilIdle();
        const double loadMs = msSince(start);
        const double loadStall = stalls.stop();
        if (data.lastError() || data.precinctCells().peek().empty()) {
            std::fprintf(stderr, "the state did not load\n");
            return 1;
        }

        mapState.setFillMode(FillMode::singlePartyComparison);
        stalls.start();
        start = Clock::now();
        mapState.setComparisonElection(QStringLiteral("Bench Other"));
        data.waitUntilComparisonIdle();
        const double comparisonMs = msSince(start);
        const double comparisonStall = stalls.stop();
        if (!data.comparisonStateTotals().peek() || data.comparisonPrecinctVotes().peek().empty()) {
            std::fprintf(stderr, "the comparison did not load\n");
            return 1;
        }
        matched = data.comparisonPrecinctVotes().peek().size();
        if (run == 0) {
            continue; // warm-up
        }
        loads.push_back(loadMs);
        loadStalls.push_back(loadStall);
        comparisons.push_back(comparisonMs);
        comparisonStalls.push_back(comparisonStall);
    }

    std::printf("%zu of %zu precincts matched; %d runs after one warm-up; %d worker threads\n", matched,
                data.precinctCells().peek().size(), runs, data.workers().maxThreadCount());
    std::printf("%-34s %10s %10s\n", "", "median", "min");
    std::printf("%-34s %10.1f %10.1f\n", "own load (ms)", median(loads), minimum(loads));
    std::printf("%-34s %10.1f %10.1f\n", "comparison load (ms)", median(comparisons), minimum(comparisons));
    std::printf("%-34s %10.2f %10.2f   goal <= 1\n", "comparison / own load", median(comparisons) / median(loads),
                minimum(comparisons) / minimum(loads));
    std::printf("%-34s %10.1f %10.1f   goal <= 16 ms (worst run %.1f)\n", "longest UI stall, comparison (ms)",
                median(comparisonStalls), minimum(comparisonStalls),
                *std::max_element(comparisonStalls.begin(), comparisonStalls.end()));
    std::printf("%-34s %10.1f %10.1f   (reference)\n", "longest UI stall, own load (ms)", median(loadStalls),
                minimum(loadStalls));
    return 0;
}
