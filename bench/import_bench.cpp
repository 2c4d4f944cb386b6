// import_bench: two imports of the 20,000-precinct benchmark state, each against `ogr2ogr`
// converting the same precinct shapefile to GeoPackage, all measured in the same run as whole
// processes:
//   - `ballotra-import vest` of the state written as a shapefile with six contests
//     (goal: import / ogr2ogr <= 2);
//   - `ballotra-import openelections` of an OpenElections-style CSV with the six contests
//     joined to the same 20,000 boundaries (a shapefile without results; goal <= 3).
//
//   import_bench [--runs N] [--db FILE] [--keep DIR]
//     --db: an existing benchmark state database; --keep: write the inputs and outputs into DIR
//     (kept) instead of a temporary folder
//
// Each figure is the median (with the minimum and maximum; the minimum is steadier on a busy
// machine) of N runs after one warm-up run of each; the page cache is warm for both sides.

#include "fixture_writer.h"
#include "sample_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"

using namespace ballotra::importer;

using ballotra::bench::Clock;
using ballotra::bench::median;

namespace {

double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user + system) of the last program run by timed().
double lastCpu = 0;

// Runs a program to completion; returns wall seconds, or a negative number when it failed.
double timed(const QString &program, const QStringList &arguments) {
    const double cpuBefore = childCpuSeconds();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit %d)\n", qPrintable(program), process.exitCode());
        return -1;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    lastCpu = childCpuSeconds() - cpuBefore;
    return wall;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int runs = 3;
    std::string db, keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--db" && i + 1 < argc) db = argv[++i];
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: import_bench [--runs N] [--db FILE] [--keep DIR]\n");
            return 2;
        }
    }
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    const std::filesystem::path dir = keep.empty() ? std::filesystem::path(temp.path().toStdString()) : std::filesystem::path(keep);
    std::filesystem::create_directories(dir);
    if (db.empty()) {
        db = (dir / "benchmark.db").string();
        std::printf("generating the 20,000-precinct benchmark state ...\n");
        std::fflush(stdout);
        ballotra::sample::BenchmarkOptions options;
        options.atlasPath = BALLOTRA_US_ATLAS_FILE;
        options.outputFile = db;
        ballotra::sample::writeBenchmarkState(options);
    }
    fixture::SourceState state = fixture::readSourceState(db, "CA");
    const int own = static_cast<int>(state.contests.size());
    fixture::addDerivedContests(state, std::max(0, 6 - own));
    const std::string shp = (dir / "precincts.shp").string();
    fixture::writeVectorFile(state, shp, {}, true);
    std::size_t shapefileBytes = 0;
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"}) {
        std::filesystem::path p = shp;
        p.replace_extension(ext);
        shapefileBytes += std::filesystem::file_size(p);
    }
    std::printf("input: %zu precincts, %zu contests (%d generated, %d derived), shapefile %.1f MB\n", state.precincts.size(),
                state.contests.size(), own, static_cast<int>(state.contests.size()) - own, shapefileBytes / 1e6);

    const std::string boundaries = (dir / "boundaries.shp").string();
    fixture::writeVectorFile(state, boundaries, {}, false);
    const std::string csv = (dir / "results.csv").string();
    fixture::writeOpenElectionsCsv(state, csv);
    std::printf("OpenElections table: %.1f MB\n", std::filesystem::file_size(csv) / 1e6);

    const QString gpkg = QString::fromStdString((dir / "out.gpkg").string());
    const QStringList ogrArgs = {QStringLiteral("-f"), QStringLiteral("GPKG"), QStringLiteral("-overwrite"), gpkg, QString::fromStdString(shp)};
    const QString gpkgBoundaries = QString::fromStdString((dir / "boundaries.gpkg").string());
    const QStringList ogrBoundaryArgs = {QStringLiteral("-f"), QStringLiteral("GPKG"), QStringLiteral("-overwrite"), gpkgBoundaries,
                                         QString::fromStdString(boundaries)};
    const QString dataDir = QString::fromStdString((dir / "data").string());
    const QStringList common = {QStringLiteral("--election"), QStringLiteral("Bench"), QStringLiteral("--state"), QStringLiteral("CA"),
                                QStringLiteral("--data-dir"), dataDir, QStringLiteral("--id-field"), QStringLiteral("PRECINCTID"),
                                QStringLiteral("--county-field"), QStringLiteral("COUNTYFP"), QStringLiteral("--district-field"), QStringLiteral("CD")};
    const QStringList importArgs = QStringList{QStringLiteral("vest")} + common +
                                   QStringList{QStringLiteral("--name-field"), QStringLiteral("NAME"), QString::fromStdString(shp)};
    const QStringList joinArgs = QStringList{QStringLiteral("openelections")} + common +
                                 QStringList{QStringLiteral("--results"), QString::fromStdString(csv), QStringLiteral("--boundaries"),
                                             QString::fromStdString(boundaries), QStringLiteral("--join"), QStringLiteral("county=COUNTY,precinct=NAME")};
    const QString importer = QStringLiteral(BALLOTRA_IMPORT_PROGRAM);

    struct Case {
        const char *label;
        const QStringList *baseline;
        const QStringList *arguments;
        double goal;
    };
    const Case cases[] = {{"vest shapefile (6 contests)", &ogrArgs, &importArgs, 2.0},
                          {"openelections CSV joined (6 contests)", &ogrBoundaryArgs, &joinArgs, 3.0}};
    std::printf("%-44s %10s %10s %10s %10s\n", "", "median s", "min s", "max s", "CPU s");
    for (const Case &c : cases) {
        // Warm-up of both (page cache, PROJ database).
        if (timed(QStringLiteral("ogr2ogr"), *c.baseline) < 0 || timed(importer, *c.arguments) < 0) return 1;
        std::vector<double> ogr, import, ogrCpu, importCpu;
        for (int r = 0; r < runs; ++r) {
            ogr.push_back(timed(QStringLiteral("ogr2ogr"), *c.baseline));
            ogrCpu.push_back(lastCpu);
            import.push_back(timed(importer, *c.arguments));
            importCpu.push_back(lastCpu);
            if (ogr.back() < 0 || import.back() < 0) return 1;
        }
        const double ogrMedian = median(ogr), importMedian = median(import);
        const double ogrMin = *std::min_element(ogr.begin(), ogr.end()), importMin = *std::min_element(import.begin(), import.end());
        const double ogrMax = *std::max_element(ogr.begin(), ogr.end()), importMax = *std::max_element(import.begin(), import.end());
        std::printf("%-44s %10.2f %10.2f %10.2f %10.2f\n", "ogr2ogr shapefile -> GeoPackage", ogrMedian, ogrMin, ogrMax, median(ogrCpu));
        std::printf("%-44s %10.2f %10.2f %10.2f %10.2f\n", (std::string("ballotra-import ") + c.label).c_str(), importMedian, importMin,
                    importMax, median(importCpu));
        // Each run's ratio: the two programs of a run ran one after the other, under about the
        // same load.
        std::vector<double> ratios, cpuRatios;
        for (int r = 0; r < runs; ++r) {
            ratios.push_back(import[static_cast<std::size_t>(r)] / ogr[static_cast<std::size_t>(r)]);
            cpuRatios.push_back(importCpu[static_cast<std::size_t>(r)] / ogrCpu[static_cast<std::size_t>(r)]);
        }
        // On a shared machine the wall times carry other programs' load; the processes' own CPU
        // time (user + system) is the steadier figure.
        std::printf("  ratio import / ogr2ogr: median %.2f (runs %.2f to %.2f), of the minimums %.2f, CPU median %.2f (runs %.2f to %.2f) "
                    "(goal <= %.0f)\n",
                    importMedian / ogrMedian, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    importMin / ogrMin, median(importCpu) / median(ogrCpu), *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                    *std::max_element(cpuRatios.begin(), cpuRatios.end()), c.goal);
    }
    return 0;
}
