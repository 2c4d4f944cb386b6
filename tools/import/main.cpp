// ballotra-import: turns public precinct data sets into an election folder that Ballotra opens.
//
//   ballotra-import [global options] FORMAT --election NAME --state XX [options] INPUT...
//   ballotra-import [global options] inspect [--json] FILE...

#include "core/platform/memory_reuse.h"
#include "importer.h"
#include "inspection.h"

#include "core/platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#ifndef BALLOTRA_US_ATLAS_DEFAULT
#define BALLOTRA_US_ATLAS_DEFAULT ""
#endif

using namespace ballotra::importer;

namespace {

// Printed to stdout for --help and to stderr after each usage error.
const char *const kUsage =
    "Usage: ballotra-import [options] FORMAT --election NAME --state XX [options] INPUT...\n"
    "       ballotra-import [options] inspect [--json] FILE...\n"
    "\n"
    "Writes <data>/Ballotra/Databases/NAME/XX.db, adds or replaces the state in the election's\n"
    "National.db and writes or merges its meta.json. Nothing changes unless the whole import succeeds.\n"
    "Options may come before or after FORMAT.\n"
    "\n"
    "Formats (each takes several files of one layout, such as a state split by county):\n"
    "  vest           precinct shapefiles (or .zip, or any GDAL vector file) with results columns\n"
    "                 like G20PREDBID (type, year, office, party, candidate)\n"
    "  nyt            precinct GeoJSON with GEOID, votes_dem, votes_rep, votes_total\n"
    "  columns        precinct files with one column per candidate, named by --map FILE.json\n"
    "  openelections  --results FILE.csv (county, precinct, office, district, party, candidate, votes)\n"
    "                 with --boundaries FILE and --join county=FIELD,precinct=FIELD\n"
    "  medsl          --results FILE.csv or .zip (state_po, county_name, precinct, office, district,\n"
    "                 party_simplified, candidate, special, mode, votes) with --boundaries and --join\n"
    "  inspect        says what each file is: layers, fields, the format its columns look like, the\n"
    "                 state its precincts lie in (--json for the machine-readable form)\n"
    "\n"
    "Options:\n"
    "  --election NAME        the election folder (created when new)\n"
    "  --state XX             the state's postal code\n"
    "  --data-dir DIR         keep the program's files in DIR/Ballotra (also BALLOTRA_DATA_DIR)\n"
    "  --results FILE         results table (openelections, medsl); may be given several times\n"
    "  --boundaries FILE      precinct boundaries (openelections, medsl); may be given several times\n"
    "  --join county=F,precinct=F  boundary fields matched to the results' county and precinct;\n"
    "                         precinct=F alone joins by the precinct only. A row whose county label\n"
    "                         differs falls back to its precinct when that names one boundary\n"
    "  --layer NAME           the layer of a file with several (GeoPackage, zip of shapefiles)\n"
    "  --map FILE.json        columns: the office, party and name of each candidate column\n"
    "                         (vest: overrides the columns it names, adds full candidate names)\n"
    "  --id-field F           precinct id field (nyt: GEOID)\n"
    "  --name-field F         precinct name field\n"
    "  --county-field F       county FIPS (173, 173.0, 17173) or county name field (else counties by\n"
    "                         the results' county name or the precincts' centres)\n"
    "  --district-field F     congressional district field\n"
    "  --districts FILE       district polygons, used by the precincts' centres\n"
    "  --source-crs CRS       coordinate reference system of every input (EPSG:26915); wins over\n"
    "                         the file's own, GeoJSON's default included\n"
    "  --offices LIST         only these offices, comma-separated (\"President,US Senate\")\n"
    "  --allow-unmatched      import even when result rows holding more than 1% of the votes\n"
    "                         match no boundary (said in the summary)\n"
    "  --missing-votes zero   count missing (empty, null) vote values as 0 instead of refusing\n"
    "  --description TEXT     description of a new election\n"
    "  --atlas FILE           Census county outlines (us-atlas counties-10m.json)\n"
    "  --dry-run              read and check everything, write nothing\n"
    "  --json                 print the result (or the refusal) as one JSON object on stdout\n"
    "  --progress json        print progress as JSON lines on stdout ({\"step\": ..., \"progress\": 0.4})\n"
    "  -h, --help             this text\n";

int usageError(const std::string &message) {
    // Exit code 2 marks a wrong command line, apart from 1 for a refused import and 0 for success.
    std::fprintf(stderr, "ballotra-import: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Only asks for a cancel; the running import is expected to notice it. extern "C" gives the
// handler the C linkage that signal expects.
extern "C" void onTerminate(int) { requestCancel(); }

using Json = nlohmann::ordered_json;

void printJson(const Json &json) {
    // dump(-1) writes a single line; the replace handler swaps bytes that are not valid UTF-8
    // instead of throwing, so file names in any encoding can be printed.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line so that a process reading the pipe gets every progress line as soon
    // as it is written.
    std::fflush(stdout);
}

Json resultJson(const ImportOptions &options, const ImportResult &result, const ImportReport &report) {
    Json json;
    json["ok"] = true;
    json["dryRun"] = result.dryRun;
    json["election"] = options.election;
    json["state"] = options.state;
    json["stateName"] = result.stateName;
    json["stateFile"] = result.stateFile.filename().string();
    json["precincts"] = result.precincts;
    json["counties"] = result.counties;
    json["districts"] = result.districts;
    json["contests"] = Json::array();
    for (const ImportResult::ContestTotals &c : result.contestTotals) {
        Json contest = {{"name", c.name}, {"office", c.office}, {"special", c.special}, {"votes", c.votes}, {"candidates", Json::array()}};
        for (const ImportResult::CandidateTotal &k : c.candidates) {
            contest["candidates"].push_back({{"id", k.id}, {"name", k.name}, {"party", k.partyId}, {"district", k.district}, {"votes", k.votes}});
        }
        json["contests"].push_back(std::move(contest));
    }
    if (result.replaced) {
        json["replaces"] = {{"name", result.replaced->name}, {"precincts", result.replaced->precincts}};
    } else {
        // An explicit null, so "replaces" is present even when nothing is replaced.
        json["replaces"] = nullptr;
    }
    json["unmatchedRows"] = result.unmatchedRows;
    json["unmatchedVoteShare"] = result.unmatchedVoteShare;
    json["notes"] = report.notes();
    json["summary"] = summaryLine(options, result);
    return json;
}

// Pieces are trimmed and empty ones dropped: " President, ,US Senate" gives two offices and ""
// gives none.
std::vector<std::string> splitList(const std::string &text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= lets a trailing comma end cleanly: in "a," start reaches the size, substr gives "",
    // which is dropped, and npos ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!part.empty()) parts.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

} // namespace

int main(int argc, char **argv) {
    // Outline unions allocate and free millions of small blocks: keep freed memory for reuse
    // instead of handing it back to the system and faulting it in again.
    ballotra::platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    // A terminate request (the window's Cancel) stops the import before anything is replaced.
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);

    ImportOptions options;
    // Set before parsing, so a given --atlas replaces the default.
    options.atlasPath = BALLOTRA_US_ATLAS_DEFAULT;
    std::string dataDir, join, offices, missingVotes, progressMode;
    std::string results, boundaries; // the last of each, collected into the lists below
    // Each valued option and the string it fills; a repeated option keeps only its last value
    // there.
    const std::map<std::string, std::string *> valued = {
        {"--election", &options.election},       {"--state", &options.state},
        {"--results", &results},                 {"--boundaries", &boundaries},
        {"--id-field", &options.idField},        {"--name-field", &options.nameField},
        {"--county-field", &options.countyField}, {"--district-field", &options.districtField},
        {"--districts", &options.districtsFile}, {"--source-crs", &options.sourceCrs},
        {"--description", &options.description}, {"--atlas", &options.atlasPath},
        {"--data-dir", &dataDir},                {"--join", &join},
        {"--layer", &options.layer},             {"--map", &options.mapFile},
        {"--offices", &offices},                 {"--missing-votes", &missingVotes},
        {"--progress", &progressMode}};
    bool json = false;
    std::set<std::string> given;
    std::string formatWord;
    std::vector<std::string> positional;
    // Options may sit anywhere; the first word that is not an option is the format, and every
    // later word is an input.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
            break;
        }
        // Only arguments starting with "--" are options; any other dash word, "-h" aside, is taken
        // as a word.
        if (arg.rfind("--", 0) == 0) {
            std::string value;
            bool inlineValue = false;
            // "--state=IL" is split into the option and its inline value.
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
            if (arg == "--json" || arg == "--dry-run" || arg == "--allow-unmatched") {
                if (inlineValue) return usageError(arg + " takes no value");
                if (arg == "--json") json = true;
                if (arg == "--dry-run") options.dryRun = true;
                if (arg == "--allow-unmatched") options.allowUnmatched = true;
                continue;
            }
            const auto it = valued.find(arg);
            if (it == valued.end()) return usageError("unknown option " + arg);
            if (!inlineValue) {
                if (i + 1 >= argc) return usageError(arg + " needs a value");
                // The next argument is taken as the value even when it starts with "--":
                // "--election --state" names the election "--state".
                value = argv[++i];
            }
            *it->second = value;
            // Unlike the single strings, these lists grow with each repeat, so several results and
            // boundary files are all kept.
            if (arg == "--results") options.results.push_back(value);
            if (arg == "--boundaries") options.boundaries.push_back(value);
            given.insert(arg);
            continue;
        }
        if (formatWord.empty()) formatWord = arg;
        else positional.push_back(arg);
    }
    if (formatWord.empty()) return usageError("no format given");
    // Checked before the inspect branch, so inspect also refuses a bad --progress, --missing-votes
    // or --offices.
    if (!progressMode.empty() && progressMode != "json") return usageError("--progress takes json");
    if (!missingVotes.empty() && missingVotes != "zero") return usageError("--missing-votes takes zero");
    options.missingVotesZero = missingVotes == "zero";
    options.offices = splitList(offices);
    // "--offices ," or "--offices=" leaves no office and is refused, rather than meaning all
    // offices.
    if (given.count("--offices") != 0 && options.offices.empty()) return usageError("--offices needs at least one office");

    if (formatWord == "inspect") {
        if (positional.empty()) return usageError("inspect needs a file");
        // Inspect needs no election or state and exits 0 even when every file has an error, since
        // the errors are in the report.
        const Json report = inspectFiles(positional, options.layer, options.sourceCrs, options.atlasPath);
        if (json) {
            printJson(report);
        } else {
            std::fputs(describeInspection(report).c_str(), stdout);
        }
        return 0;
    }
    const auto format = formatOf(formatWord);
    if (!format) return usageError("unknown format \"" + formatWord + "\"");
    options.format = *format;
    // Every format takes the positional words as inputs; openelections and medsl get their files
    // from --results and --boundaries instead.
    options.inputs = positional;

    // The refusal always goes to stderr; with --json it is also one JSON object on stdout,
    // carrying the notes that would otherwise go to stderr.
    auto fail = [&](const std::string &message, const ImportReport &report) {
        if (json) {
            Json error = {{"ok", false}, {"error", message}, {"notes", report.notes()}};
            printJson(error);
        } else {
            for (const std::string &note : report.notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
        }
        std::fprintf(stderr, "ballotra-import: %s\nNothing was changed.\n", message.c_str());
        return 1;
    };
    // Declared outside the try so that notes gathered before a throw reach fail.
    ImportReport report;
    try {
        // Usage errors inside the try return 2 at once, without fail's "Nothing was changed" line.
        if (given.count("--election") == 0) return usageError("--election NAME is required");
        if (given.count("--state") == 0) return usageError("--state XX is required");
        // A join text that parseJoin refuses throws, and it ends in fail with exit code 1.
        if (!join.empty()) parseJoin(join, options);
        if (options.atlasPath.empty()) return usageError("--atlas FILE is required (no built-in path)");

        if (!dataDir.empty()) {
            // An explicit --data-dir wins; otherwise the environment override is applied.
            ballotra::AppPaths::setSupportDirOverride(QString::fromStdString(dataDir));
        } else {
            ballotra::AppPaths::applyEnvironmentOverride();
        }
        // The program's Databases folder; created only when an import succeeds.
        options.databasesDir = QDir(ballotra::AppPaths::supportDir()).filePath(QStringLiteral("Ballotra/Databases")).toStdString();

        if (progressMode == "json") {
            // A new step always prints; within a step, a share less than 0.01 past the last
            // printed one is dropped. At 0.400, a call at 0.405 is skipped and one at 0.411
            // prints. lastShare moves only when a line prints.
            options.progress = [last = std::string(), lastShare = -1.0](const std::string &step, double share) mutable {
                if (step == last && share - lastShare < 0.01) return;
                last = step;
                lastShare = share;
                printJson(Json{{"step", step}, {"progress", share}});
            };
        } else if (!json) {
            // Plain progress prints each step's text to stderr once and ignores the share. With
            // --json and no --progress, no progress callback is set.
            options.progress = [last = std::string()](const std::string &step, double) mutable {
                if (step == last) return;
                last = step;
                std::fprintf(stderr, "%s ...\n", step.c_str());
            };
        }
        const ImportResult result = runImport(options, report);
        if (json) {
            printJson(resultJson(options, result, report));
        } else {
            for (const std::string &note : report.notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
            // The summary and then the state file's path go to stdout; the notes go to stderr.
            std::printf("%s\n%s\n", summaryLine(options, result).c_str(), result.stateFile.string().c_str());
        }
        return 0;
    } catch (const std::exception &e) {
        return fail(e.what(), report);
    }
}
