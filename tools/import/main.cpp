// ballotra-import: turns public precinct data sets into an election folder that Ballotra opens.
//
//   ballotra-import FORMAT --election NAME --state XX [options] INPUT...

#include "core/platform/memory_reuse.h"
#include "importer.h"

#include "core/platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <map>

#ifndef BALLOTRA_US_ATLAS_DEFAULT
#define BALLOTRA_US_ATLAS_DEFAULT ""
#endif

using namespace ballotra::importer;

namespace {

const char *const kUsage =
    "Usage: ballotra-import FORMAT --election NAME --state XX [options] INPUT...\n"
    "\n"
    "Writes <data>/Ballotra/Databases/NAME/XX.db, adds or replaces the state in the election's\n"
    "National.db and writes or merges its meta.json. Nothing changes unless the whole import succeeds.\n"
    "\n"
    "Formats:\n"
    "  vest           a precinct shapefile (or .zip of one, or any GDAL vector file) with results\n"
    "                 columns like G20PREDBID (type, year, office, party, candidate)\n"
    "  nyt            precinct GeoJSON with GEOID, votes_dem, votes_rep, votes_total\n"
    "  openelections  --results FILE.csv (county, precinct, office, district, party, candidate, votes)\n"
    "                 with --boundaries FILE and --join county=FIELD,precinct=FIELD\n"
    "  medsl          --results FILE.csv (state_po, county_name, precinct, office, district,\n"
    "                 party_simplified, candidate, special, mode, votes) with --boundaries and --join\n"
    "\n"
    "Options:\n"
    "  --election NAME        the election folder (created when new)\n"
    "  --state XX             the state's postal code\n"
    "  --data-dir DIR         keep the program's files in DIR/Ballotra (also BALLOTRA_DATA_DIR)\n"
    "  --results FILE         results table (openelections, medsl)\n"
    "  --boundaries FILE      precinct boundaries (openelections, medsl)\n"
    "  --join county=F,precinct=F  boundary fields matched to the results' county and precinct\n"
    "  --id-field F           precinct id field (nyt: GEOID)\n"
    "  --name-field F         precinct name field\n"
    "  --county-field F       county name or FIPS field (else counties by the precincts' centres)\n"
    "  --district-field F     congressional district field\n"
    "  --districts FILE       district polygons, used by the precincts' centres\n"
    "  --source-crs CRS       coordinate reference system of an input that names none (EPSG:4269)\n"
    "  --description TEXT     description of a new election\n"
    "  --atlas FILE           Census county outlines (us-atlas counties-10m.json)\n"
    "  -h, --help             this text\n";

int usageError(const std::string &message) {
    std::fprintf(stderr, "ballotra-import: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // Outline unions allocate and free millions of small blocks: keep freed memory for reuse
    // instead of handing it back to the system and faulting it in again.
    ballotra::platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    if (argc < 2) return usageError("no format given");
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::map<std::string, InputFormat> formats = {
        {"vest", InputFormat::Vest}, {"nyt", InputFormat::Nyt}, {"openelections", InputFormat::OpenElections}, {"medsl", InputFormat::Medsl}};
    const auto format = formats.find(first);
    if (format == formats.end()) return usageError("unknown format \"" + first + "\"");

    ImportOptions options;
    options.format = format->second;
    options.atlasPath = BALLOTRA_US_ATLAS_DEFAULT;
    std::string dataDir;
    std::map<std::string, std::string *> valued = {
        {"--election", &options.election},     {"--state", &options.state},
        {"--results", &options.results},       {"--boundaries", &options.boundaries},
        {"--id-field", &options.idField},      {"--name-field", &options.nameField},
        {"--county-field", &options.countyField}, {"--district-field", &options.districtField},
        {"--districts", &options.districtsFile}, {"--source-crs", &options.sourceCrs},
        {"--description", &options.description}, {"--atlas", &options.atlasPath},
        {"--data-dir", &dataDir}};
    std::string join;
    valued["--join"] = &join;
    bool electionGiven = false, stateGiven = false;
    try {
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "-h" || arg == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (arg == "--") {
                for (++i; i < argc; ++i) options.inputs.emplace_back(argv[i]);
                break;
            }
            if (arg.rfind("--", 0) == 0) {
                std::string value;
                bool inlineValue = false;
                if (const auto eq = arg.find('='); eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                    arg = arg.substr(0, eq);
                    inlineValue = true;
                }
                const auto it = valued.find(arg);
                if (it == valued.end()) return usageError("unknown option " + arg);
                if (!inlineValue) {
                    if (i + 1 >= argc) return usageError(arg + " needs a value");
                    value = argv[++i];
                }
                *it->second = value;
                if (arg == "--election") electionGiven = true;
                if (arg == "--state") stateGiven = true;
                continue;
            }
            options.inputs.push_back(arg);
        }
        if (!electionGiven) return usageError("--election NAME is required");
        if (!stateGiven) return usageError("--state XX is required");
        if (!join.empty()) parseJoin(join, options);
        if (options.atlasPath.empty()) return usageError("--atlas FILE is required (no built-in path)");

        if (!dataDir.empty()) {
            ballotra::AppPaths::setSupportDirOverride(QString::fromStdString(dataDir));
        } else {
            ballotra::AppPaths::applyEnvironmentOverride();
        }
        // The program's Databases folder; created only when an import succeeds.
        options.databasesDir = QDir(ballotra::AppPaths::supportDir()).filePath(QStringLiteral("Ballotra/Databases")).toStdString();

        options.progress = [](const std::string &step) { std::fprintf(stderr, "%s ...\n", step.c_str()); };
        ImportReport report;
        try {
            const ImportResult result = runImport(options, report);
            for (const std::string &note : report.notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
            std::printf("Imported %s into \"%s\": %d precincts, %d counties, %d districts, %d contest(s), %lld votes in the first\n%s\n",
                        options.state.c_str(), options.election.c_str(), result.precincts, result.counties, result.districts,
                        result.contests, static_cast<long long>(result.firstContestVotes), result.stateFile.string().c_str());
            return 0;
        } catch (const ImportError &) {
            for (const std::string &note : report.notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
            throw;
        }
    } catch (const ImportError &e) {
        std::fprintf(stderr, "ballotra-import: %s\nNothing was changed.\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ballotra-import: %s\nNothing was changed.\n", e.what());
        return 1;
    }
}
