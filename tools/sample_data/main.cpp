// ballotra_sample_data: writes the sample election folders (or, on request, one large benchmark
// state database) from the vendored us-atlas topology.
//
//   ballotra_sample_data --atlas data/us-atlas/counties-10m.json --out <dir>
//                        [--election "Sample 2020"]... [--state DE]... [--outlines us_states.db]
//   ballotra_sample_data --atlas ... --benchmark <file.db> [--state CA] [--precincts 20000] [--vertices 150]
//                        [--seed N]   (another seed subdivides the state differently)
//   ballotra_sample_data --atlas ... --national <dir> [--state CA]... [--precincts 175000] [--vertices 80]
//                        (one election of every state, or of the states named, in <dir>/Synthetic Nation)

#include "sample_generator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace ballotra::sample;

namespace {

// Prints one row per report under a header with matching widths. Widths are minimums, so a long
// election or file name pushes the later columns to the right.
void printReports(const std::vector<FileReport> &reports) {
    std::printf("%-12s %-14s %12s %10s %12s %8s %9s\n", "election", "file", "bytes", "precincts", "vertices", "counties", "districts");
    for (const FileReport &r : reports) {
        std::printf("%-12s %-14s %12ju %10d %12zu %8d %9d\n", r.election.c_str(), r.file.c_str(), r.bytes, r.precincts,
                    r.precinctVertices, r.counties, r.districts);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes Ballotra's synthetic sample elections."));
    parser.addHelpOption();
    const QCommandLineOption atlas(QStringLiteral("atlas"), QStringLiteral("us-atlas counties-10m.json"), QStringLiteral("file"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder that receives the election folders."), QStringLiteral("dir"));
    const QCommandLineOption election(QStringLiteral("election"), QStringLiteral("Only this election (repeatable)."), QStringLiteral("name"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("Only this state code (repeatable); with --benchmark the state to draw."), QStringLiteral("code"));
    const QCommandLineOption benchmark(QStringLiteral("benchmark"), QStringLiteral("Write one large benchmark state database to this file instead."), QStringLiteral("file"));
    const QCommandLineOption precincts(QStringLiteral("precincts"), QStringLiteral("Benchmark precinct count."), QStringLiteral("n"), QStringLiteral("20000"));
    const QCommandLineOption vertices(QStringLiteral("vertices"), QStringLiteral("Benchmark mean vertices per precinct."), QStringLiteral("n"), QStringLiteral("150"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print nothing on success."));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Benchmark layout seed (another seed draws other precincts)."), QStringLiteral("n"));
    const QCommandLineOption outlines(QStringLiteral("outlines"), QStringLiteral("Also write the outlines of every state to this database."), QStringLiteral("file"));
    const QCommandLineOption national(QStringLiteral("national"), QStringLiteral("Write one election of the whole country (or of the --state codes) into this folder instead."), QStringLiteral("dir"));
    parser.addOptions({atlas, out, election, state, benchmark, precincts, vertices, quiet, seed, outlines, national});
    parser.process(app);

    // --atlas plus at least one output mode is required. Exit codes: usage errors return 2,
    // anything thrown during generation returns 1 from the catch below, and success returns 0.
    if (!parser.isSet(atlas) || (!parser.isSet(out) && !parser.isSet(benchmark) && !parser.isSet(national))) {
        std::fprintf(stderr, "--atlas and one of --out, --benchmark or --national are required\n");
        return 2;
    }
    // The clock starts before any work, so the printed time covers reading the atlas and writing
    // every file.
    const auto start = std::chrono::steady_clock::now();
    try {
        std::vector<FileReport> reports;
        // The layout seed of --seed, when given; false (after saying so) when it is no number.
        const auto readSeed = [&](std::uint64_t &target) {
            if (!parser.isSet(seed)) {
                return true;
            }
            bool ok = false;
            // Base 0 lets a 0x prefix read as hex and a leading 0 as octal, and anything else as
            // decimal. A failed parse still writes 0 into target, but the caller then stops with
            // exit code 2. Without --seed, target keeps the options' default.
            target = parser.value(seed).toULongLong(&ok, 0);
            if (!ok) {
                std::fprintf(stderr, "--seed needs a number\n");
            }
            return ok;
        };
        // Modes are checked in the order national, benchmark, sample, so only the first one set
        // runs. In that case --out is unused, and --election and --outlines count only in the
        // sample mode.
        if (parser.isSet(national)) {
            NationalOptions options;
            options.atlasPath = parser.value(atlas).toStdString();
            options.outputDir = parser.value(national).toStdString();
            for (const QString &code : parser.values(state)) options.states.push_back(stateByCode(code.toStdString()).code);
            bool ok1 = true, ok2 = true;
            // These are parsed only when given, because parser.value would otherwise return the
            // benchmark defaults "20000" and "150"; NationalOptions keeps its own defaults
            // instead. ok1 and ok2 start true so that an unset option passes the check.
            if (parser.isSet(precincts)) options.precincts = parser.value(precincts).toInt(&ok1);
            if (parser.isSet(vertices)) options.verticesPerPrecinct = parser.value(vertices).toInt(&ok2);
            // For example, "--vertices 3" parses as a number but fails the bound, and prints the
            // same message as text that does not parse.
            if (!ok1 || !ok2 || options.precincts < 1 || options.verticesPerPrecinct < 4) {
                std::fprintf(stderr, "--precincts and --vertices need positive numbers (vertices at least 4)\n");
                return 2;
            }
            if (!readSeed(options.seed)) {
                return 2;
            }
            reports = writeNationalElection(options);
        } else if (parser.isSet(benchmark)) {
            BenchmarkOptions options;
            options.atlasPath = parser.value(atlas).toStdString();
            options.outputFile = parser.value(benchmark).toStdString();
            if (parser.isSet(state)) options.state = parser.value(state).toStdString();
            // Here the parser defaults do apply, so value() yields "20000" and "150" unless
            // overridden. ok1 and ok2 start false and are set only by toInt.
            bool ok1 = false, ok2 = false;
            options.precincts = parser.value(precincts).toInt(&ok1);
            options.verticesPerPrecinct = parser.value(vertices).toInt(&ok2);
            if (!ok1 || !ok2 || options.precincts < 1 || options.verticesPerPrecinct < 4) {
                std::fprintf(stderr, "--precincts and --vertices need positive numbers (vertices at least 4)\n");
                return 2;
            }
            if (!readSeed(options.seed)) {
                return 2;
            }
            // The single database file gives exactly one report.
            reports.push_back(writeBenchmarkState(options));
        } else {
            GeneratorOptions options;
            options.atlasPath = parser.value(atlas).toStdString();
            options.outputDir = parser.value(out).toStdString();
            for (const QString &name : parser.values(election)) options.elections.push_back(name.toStdString());
            for (const QString &code : parser.values(state)) options.states.push_back(code.toStdString());
            // Any exception thrown here reaches the catch below before writeSampleElections runs,
            // so a bad name writes nothing.
            for (const std::string &name : options.elections) sampleElection(name); // rejects unknown names
            reports = writeSampleElections(options);
            if (parser.isSet(outlines)) {
                // The outline database is written after the election folders, and it adds no row
                // to the printed report.
                writeStateOutlines(options.atlasPath, parser.value(outlines).toStdString());
            }
        }
        // --quiet suppresses only the table and the timing line; error messages still go to
        // stderr.
        if (!parser.isSet(quiet)) {
            printReports(reports);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("generated in %.1f s\n", seconds);
        }
    } catch (const std::exception &e) {
        // Each std::exception, including the GEOS wrapper's runtime_error carrying its message,
        // ends here with exit code 1.
        std::fprintf(stderr, "ballotra_sample_data: %s\n", e.what());
        return 1;
    }
    return 0;
}
