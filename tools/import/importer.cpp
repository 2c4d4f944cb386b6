/*
 * Drives a command-line import from options to a written election. buildImportedState checks the
 * state code and the options for the chosen format. It then reads every boundary feature into a
 * precinct, places precincts in districts, and parses the results with the reader for that format.
 * After checking that the requested offices were found, it orders the contests, assigns counties
 * and builds the region outlines. runImport adds the checks on the election name, summarises the
 * totals into an ImportResult, and writes the election unless it is a dry run. Refusals pile up in
 * the report and are turned into an ImportError at fixed checkpoints between the steps.
 */
#include "importer.h"

#include "csv_table.h"
#include "election_writer.h"
#include "formats.h"
#include "geometry_ops.h"
#include "regions.h"
#include "state_catalog.h"
#include "topo_atlas.h"
#include "vector_source.h"

#include "models/plain_name.h"

#include <cpl_vsi.h>
#include <sqlite3.h>
#include <cpl_string.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace ballotra::importer {

// The names a format is given by on the command line; formatOf is the inverse, and a value outside
// the enum gives "".
const char *formatName(InputFormat format) {
    switch (format) {
    case InputFormat::Vest: return "vest";
    case InputFormat::Nyt: return "nyt";
    case InputFormat::OpenElections: return "openelections";
    case InputFormat::Medsl: return "medsl";
    case InputFormat::Columns: return "columns";
    }
    return "";
}

// Exact, case-sensitive match against each of the five names; anything else gives none.
std::optional<InputFormat> formatOf(const std::string &name) {
    for (InputFormat f : {InputFormat::Vest, InputFormat::Nyt, InputFormat::OpenElections, InputFormat::Medsl, InputFormat::Columns}) {
        if (name == formatName(f)) return f;
    }
    return std::nullopt;
}

namespace {

// The table keeps every feature's field values after the geometry has moved into the precincts, so
// the results readers can still read them. precinctOfFeature maps a feature index to its precinct
// index, or -1 for a feature left out. optionFields holds the field indexes named by options, and
// is passed on to readVestResults.
struct Precincts {
    VectorTable table;
    std::vector<int> precinctOfFeature;
    std::set<int> optionFields;
};

// An empty name means no such field (-1). Otherwise requireField resolves the name, with `option`
// naming its source, and the index is recorded in `used`.
int optionalField(const VectorTable &table, const std::string &name, const std::string &option, std::set<int> &used) {
    if (name.empty()) return -1;
    const int index = table.requireField(name, option);
    used.insert(index);
    return index;
}

// Names of the fields the precincts are read with (options, else the map file, else the format's own).
struct PrecinctFields {
    std::string id, name, county, district;
};

// Turns the features of the boundaries files into precincts (ids, names, centres, county and
// district values); features without a usable polygon are left out (already reported). A
// precinct id given in two files is refused naming both.
Precincts readPrecincts(const std::vector<std::string> &paths, const ImportOptions &options, const PrecinctFields &fields,
                        bool idFromOption, GeosContext &geos, ImportedState &state, ImportReport &report,
                        const std::function<void(double)> &fraction) {
    Precincts result;
    VectorReadOptions readOptions;
    readOptions.sourceCrs = options.sourceCrs;
    readOptions.layer = options.layer;
    readOptions.fraction = fraction;
    result.table = readVectorFiles(paths, readOptions, geos, report);
    // Refusals raised while reading the files end the import before any field is looked up.
    report.throwIfRefused();
    VectorTable &table = result.table;
    const int idField = optionalField(table, fields.id, idFromOption ? "--id-field" : "the precinct id", result.optionFields);
    const int nameField = optionalField(table, fields.name, "--name-field", result.optionFields);
    const int countyField = optionalField(table, fields.county, "--county-field", result.optionFields);
    const int districtField = optionalField(table, fields.district, "--district-field", result.optionFields);
    // -1 stays for features without geometry, so results rows of those features find no precinct.
    result.precinctOfFeature.assign(table.features.size(), -1);
    std::map<std::string, const VectorFeature *> keys;
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        VectorFeature &feature = table.features[f];
        if (!feature.geometry) continue;
        // Checked at features 0, 1024, 2048 and so on, but only when that feature has geometry.
        if (f % 1024 == 0) throwIfCancelled();
        auto value = [&](int field) { return field >= 0 ? trimmed(feature.values[static_cast<std::size_t>(field)]) : std::string(); };
        ImportedPrecinct p;
        p.where = table.where(feature);
        // Without an id field the key is the feature number, prefixed by the 1-based file number
        // when there are several files: feature 7 of the second file becomes "2:7".
        p.key = idField >= 0 ? value(idField) : table.files.size() > 1 ? std::to_string(feature.file + 1) + ":" + std::to_string(feature.number)
                                                                          : std::to_string(feature.number);
        if (p.key.empty()) p.key = "feature " + std::to_string(feature.number);
        // The same id in two files is refused; within one file it is only noted, and both
        // precincts are kept under the same key.
        if (auto [it, added] = keys.emplace(p.key, &feature); !added) {
            if (it->second->file != feature.file) {
                report.refuse(table.where(*it->second) + " and " + table.where(feature) + " have the same precinct id \"" + p.key + "\"");
            } else {
                report.note(table.where(feature) + ": precinct id \"" + p.key + "\" is used twice");
            }
        }
        p.name = nameField >= 0 ? value(nameField) : std::string();
        // The fallback number is 1-based over the precincts kept so far, so skipped features leave
        // no gaps.
        if (p.name.empty()) p.name = idField >= 0 ? p.key : "Precinct " + std::to_string(state.precincts.size() + 1);
        p.countyValue = value(countyField);
        p.districtValue = value(districtField);
        // Moved out, so the feature's geometry is null from here on, while its values stay in the
        // table.
        p.boundary = std::move(feature.geometry);
        p.shape = feature.shape.empty() ? geos.polygonsOf(p.boundary.get()) : std::move(feature.shape);
        // The ring-based pointInside overload needs shells counter-clockwise and holes clockwise,
        // so the orientation is normalised first.
        sample::normaliseOrientation(p.shape);
        p.centre = pointInside(geos, p.shape, p.boundary.get());
        // Taken before push_back, so it equals the new precinct's position.
        result.precinctOfFeature[f] = static_cast<int>(state.precincts.size());
        state.precincts.push_back(std::move(p));
    }
    report.throwIfRefused();
    if (state.precincts.empty()) throw ImportError(table.file + ": no precinct with a usable boundary");
    return result;
}

// Caches one atlas in function statics keyed by path: the same path returns it without re-reading,
// and a different path replaces it. After a failed read loadedPath is unchanged, so the next call
// tries again.
const sample::Atlas &atlasAt(const std::string &path) {
    static std::string loadedPath;
    static sample::Atlas atlas;
    if (loadedPath != path) {
        try {
            atlas = sample::readAtlas(path);
        } catch (const std::exception &e) {
            throw ImportError(path + ": cannot read the Census outlines: " + e.what());
        }
        loadedPath = path;
    }
    return atlas;
}

void requireNoneOf(const ImportOptions &options, const char *format) {
    if (!options.results.empty() || !options.boundaries.empty()) {
        throw ImportError(std::string(format) + " takes its precinct files as INPUT...; --results and --boundaries are for openelections and medsl");
    }
}

} // namespace

// Splits on commas, folds each key and trims each field: "County=CNTY, precinct=NAME" sets
// joinCounty to "CNTY" and joinPrecinct to "NAME". An empty text or a trailing comma yields an
// empty part with no '=', which is an error. A key given twice keeps the last field.
void parseJoin(const std::string &text, ImportOptions &options) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t eq = part.find('=');
        if (eq == std::string::npos) throw ImportError("--join: \"" + part + "\" is not KEY=FIELD");
        const std::string key = folded(part.substr(0, eq));
        const std::string field = trimmed(part.substr(eq + 1));
        if (field.empty()) throw ImportError("--join: no field for \"" + key + "\"");
        if (key == "county") options.joinCounty = field;
        else if (key == "precinct") options.joinPrecinct = field;
        else throw ImportError("--join: unknown key \"" + key + "\" (county or precinct)");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

ImportedState buildImportedState(const ImportOptions &options, GeosContext &geos, ImportReport &report, JoinOutcome *outcomeOut) {
    ImportedState state;
    try {
        // stateByCode signals an unknown code with invalid_argument, which is turned into an
        // ImportError naming the option.
        const sample::StateFacts &facts = sample::stateByCode(options.state);
        state.code = facts.code;
        state.fips = facts.fips;
    } catch (const std::invalid_argument &) {
        throw ImportError("--state: \"" + options.state + "\" is not a state's two-letter postal code");
    }
    const sample::Atlas &atlas = atlasAt(options.atlasPath);
    char fips[3];
    // Atlas state ids are two-digit strings, so FIPS 6 becomes "06". The state's code is its name
    // when the atlas has no such id.
    std::snprintf(fips, sizeof fips, "%02d", state.fips);
    for (const sample::AtlasFeature &s : atlas.states) {
        if (s.id == fips) state.name = s.name;
    }
    if (state.name.empty()) state.name = state.code;

    const char *format = formatName(options.format);
    // The joined formats take a results CSV plus boundaries matched by precinct; every other
    // format reads its results from the boundary features themselves.
    const bool joined = options.format == InputFormat::OpenElections || options.format == InputFormat::Medsl;
    std::vector<std::string> boundaries;
    if (joined) {
        if (options.results.empty()) throw ImportError(std::string(format) + " needs --results FILE.csv");
        if (options.boundaries.empty()) throw ImportError(std::string(format) + " needs --boundaries FILE");
        if (options.joinPrecinct.empty()) throw ImportError(std::string(format) + " needs --join precinct=FIELD (and county=FIELD when precinct names repeat across counties)");
        if (!options.inputs.empty()) throw ImportError(std::string(format) + " takes its files through --results and --boundaries");
        boundaries = options.boundaries;
    } else {
        requireNoneOf(options, format);
        if (options.inputs.empty()) throw ImportError(std::string(format) + " needs at least one input file");
        boundaries = options.inputs;
    }
    std::optional<ColumnMap> map;
    if (!options.mapFile.empty()) {
        if (options.format != InputFormat::Columns && options.format != InputFormat::Vest) {
            throw ImportError("--map is for the columns and vest formats");
        }
        map = readColumnMap(options.mapFile);
    } else if (options.format == InputFormat::Columns) {
        throw ImportError("columns needs --map FILE.json naming the column of each candidate");
    }
    ReadSettings settings;
    settings.allowUnmatched = options.allowUnmatched;
    settings.missingVotesZero = options.missingVotesZero;
    settings.offices = options.offices;

    PrecinctFields fields;
    // Precedence for each field: the option, then the map file, then the format's default (GEOID
    // for nyt, the join precinct field as the name for joined formats), else no field.
    fields.id = !options.idField.empty() ? options.idField : map && !map->id.empty() ? map->id : options.format == InputFormat::Nyt ? "GEOID" : "";
    fields.name = !options.nameField.empty() ? options.nameField : map && !map->name.empty() ? map->name : joined ? options.joinPrecinct : "";
    fields.county = !options.countyField.empty() ? options.countyField : map ? map->county : "";
    fields.district = !options.districtField.empty() ? options.districtField : map ? map->district : "";

    // Shares of the whole import each step takes, roughly as they take time.
    auto step = [&](const std::string &what, double at) {
        if (options.progress) options.progress(what, at);
    };
    const std::string what = boundaries.size() == 1 ? boundaries.front() : std::to_string(boundaries.size()) + " files";
    step("reading " + what, 0.0);
    // Only an explicit --id-field makes a missing id field be reported under that option's name.
    Precincts precincts = readPrecincts(boundaries, options, fields, !options.idField.empty(), geos, state, report,
                                        [&](double f) { step("reading " + what, 0.35 * f); });
    report.throwIfRefused();
    checkPrecinctsInState(geos, atlas, state);

    // Decided from the field name alone and passed to both county steps, which come after the
    // results.
    const bool countiesFromField = !fields.county.empty();
    step("placing " + withCommas(static_cast<std::int64_t>(state.precincts.size())) + " precincts in districts", 0.35);
    // A district field takes precedence over --districts; with neither, state.districts stays
    // empty and the readers are told there are no districts.
    if (!fields.district.empty()) {
        assignDistrictsFromField(state);
    } else if (!options.districtsFile.empty()) {
        VectorReadOptions readOptions;
        readOptions.sourceCrs = options.sourceCrs;
        assignDistrictsFromFile(geos, state, readVectorFile(options.districtsFile, readOptions, geos, report), report);
    }
    report.throwIfRefused();

    step("reading the results", 0.4);
    JoinOutcome outcome;
    switch (options.format) {
    case InputFormat::Vest:
        state.contests = readVestResults(precincts.table, precincts.precinctOfFeature, state, precincts.optionFields,
                                         !state.districts.empty(), map ? &*map : nullptr, settings, report);
        break;
    case InputFormat::Columns:
        state.contests = readMappedResults(precincts.table, precincts.precinctOfFeature, state, !state.districts.empty(), *map, settings, report);
        break;
    case InputFormat::Nyt:
        state.contests = readNytResults(precincts.table, precincts.precinctOfFeature, state, settings, report);
        break;
    case InputFormat::OpenElections:
    case InputFormat::Medsl: {
        JoinIndex join;
        // The county join field is optional (-1), while the precinct join field must exist.
        join.countyField = options.joinCounty.empty() ? -1 : precincts.table.requireField(options.joinCounty, "--join county");
        join.precinctField = precincts.table.requireField(options.joinPrecinct, "--join precinct");
        join.build(precincts.table, precincts.precinctOfFeature, report);
        TableColumns columns;
        // An empty name marks a column the format lacks; openelections has no state or special
        // column.
        if (options.format == InputFormat::OpenElections) {
            columns = {"", "county", "precinct", "office", "district", "party", "candidate", "", "votes"};
        } else {
            columns = {"state_po", "county_name", "precinct", "office", "district", "party_simplified", "candidate", "special", "votes"};
        }
        std::vector<CsvTable> tables;
        // All results files are read before parsing, with a cancellation check before each file.
        for (const std::string &file : options.results) {
            throwIfCancelled();
            tables.push_back(readResultsTable(file));
        }
        state.contests = readTableResults(tables, columns, join, state, settings, report, outcome);
        break;
    }
    }
    report.throwIfRefused();
    if (state.contests.empty()) {
        throw ImportError(options.offices.empty() ? "the input holds no contest" : "no contest of the offices --offices names");
    }
    if (!options.offices.empty()) {
        for (const std::string &o : options.offices) {
            bool found = false;
            // Folding both sides lets "U.S. Senate" match a contest whose office is "US Senate",
            // or a source's own office name given as written.
            for (const ImportedContest &c : state.contests) found = found || folded(c.office) == folded(officeNameOf(o)) || folded(c.office) == folded(o);
            if (!found) {
                std::string have;
                for (const ImportedContest &c : state.contests) have += (have.empty() ? "" : ", ") + c.office;
                throw ImportError("--offices: no contest \"" + o + "\" in the input (it has: " + have + ")");
            }
        }
    }
    // The outcome stays at its defaults for formats that do not join.
    if (outcomeOut != nullptr) *outcomeOut = outcome;
    // Ordering comes after the --offices check; the first contest after ordering is the one the
    // summary counts.
    orderContests(state.contests);
    step("placing the precincts in counties", 0.45);
    assignCounties(geos, atlas, state, countiesFromField, report);
    step("building county, district and state outlines", 0.5);
    buildRegionBoundaries(geos, atlas, state, countiesFromField);
    return state;
}

std::optional<ReplacedState> replacedState(const std::filesystem::path &databasesDir, const std::string &election, const ImportedState &state) {
    const std::filesystem::path folder = databasesDir / election;
    const std::filesystem::path stateFile = folder / stateFileName(state);
    std::error_code error;
    // No existing state file (or a failed existence check) means nothing is replaced.
    if (!std::filesystem::exists(stateFile, error)) return std::nullopt;
    ReplacedState replaced;
    replaced.name = state.name;
    sqlite3 *db = nullptr;
    // If the file cannot be opened or has no precincts table, the count keeps ReplacedState's
    // default. sqlite3_close and sqlite3_finalize accept null handles.
    if (sqlite3_open_v2(stateFile.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM precincts", -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
            replaced.precincts = static_cast<long>(sqlite3_column_int64(count, 0));
        }
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return replaced;
}

std::string summaryLine(const ImportOptions &options, const ImportResult &result) {
    std::string line = std::string(result.dryRun ? "Would import " : "Imported ") + options.state + " into \"" + options.election + "\": " +
                       withCommas(result.precincts) + " precincts, " + withCommas(result.counties) + " counties, " +
                       withCommas(result.districts) + " districts, " + std::to_string(result.contests) + " contest(s), " +
                       withCommas(result.firstContestVotes) + " votes in the first";
    if (result.replaced) {
        line += "; replaces " + result.replaced->name +
                (result.replaced->precincts >= 0 ? ": " + withCommas(result.replaced->precincts) + " precincts" : std::string());
    }
    if (result.unmatchedRows > 0) {
        char share[32];
        // The share is printed with one decimal: 0.0234 shows as "2.3%".
        std::snprintf(share, sizeof share, "%.1f%%", result.unmatchedVoteShare * 100);
        line += std::string("; ") + withCommas(result.unmatchedRows) + " result row(s) with " + share + " of the votes left out" +
                (options.allowUnmatched && result.unmatchedVoteShare > 0.01 ? " (--allow-unmatched)" : "");
    }
    return line;
}

ImportResult runImport(const ImportOptions &options, ImportReport &report) {
    if (!isPlainName(QString::fromStdString(options.election))) {
        throw ImportError("--election: \"" + options.election + "\" cannot be a folder name (separators, \"..\", control characters and reserved names are refused)");
    }
    // Most file systems take names of at most 255 bytes; the staging files add to the state's.
    if (options.election.size() > 200) {
        throw ImportError("--election: the name is " + std::to_string(options.election.size()) +
                          " bytes long; an election's folder name may have at most 200");
    }
    if (options.databasesDir.empty()) throw ImportError("no data folder");
    // The state's geometries belong to this context, so the same context is handed to
    // writeElection.
    GeosContext geos;
    JoinOutcome outcome;
    ImportedState state = buildImportedState(options, geos, report, &outcome);

    ImportResult result;
    result.dryRun = options.dryRun;
    result.precincts = static_cast<int>(state.precincts.size());
    result.counties = static_cast<int>(state.counties.size());
    result.districts = static_cast<int>(state.districts.size());
    result.contests = static_cast<int>(state.contests.size());
    result.stateName = state.name;
    if (!state.contests.empty()) result.firstContestVotes = state.contests.front().totalVotes();
    result.unmatchedRows = outcome.unmatchedRows;
    result.unmatchedVoteShare = outcome.unmatchedVoteShare;
    // Computed for dry runs too, so a preview can show what an import would replace.
    result.replaced = replacedState(options.databasesDir, options.election, state);
    for (const ImportedContest &contest : state.contests) {
        ImportResult::ContestTotals totals{contest.name, contest.office, contest.special, contest.totalVotes(), {}};
        const auto byCandidate = contest.candidateTotals();
        for (std::size_t k = 0; k < contest.candidates.size(); ++k) {
            const ImportedCandidate &c = contest.candidates[k];
            totals.candidates.push_back({c.id, c.name, c.partyId, c.district, byCandidate[k]});
        }
        // Stable sort, so candidates with equal votes keep their order in the contest.
        std::stable_sort(totals.candidates.begin(), totals.candidates.end(), [](const auto &a, const auto &b) { return a.votes > b.votes; });
        result.contestTotals.push_back(std::move(totals));
    }
    // Set before the dry-run return so a dry run still reports the path it would write; a real run
    // replaces it with writeElection's result.
    result.stateFile = options.databasesDir / options.election / stateFileName(state);
    if (options.dryRun) return result;

    ElectionTarget target;
    target.databasesDir = options.databasesDir;
    target.election = options.election;
    target.description = options.description;
    if (target.description.empty()) {
        std::vector<std::string> all = options.inputs;
        all.insert(all.end(), options.results.begin(), options.results.end());
        all.insert(all.end(), options.boundaries.begin(), options.boundaries.end());
        std::string sources;
        for (std::size_t i = 0; i < all.size() && i < 4; ++i) sources += (sources.empty() ? "" : ", ") + std::filesystem::path(all[i]).filename().string();
        // With six input files the description lists the first four names and then "and 2 more".
        if (all.size() > 4) sources += " and " + std::to_string(all.size() - 4) + " more";
        target.description = "Imported with ballotra-import (" + std::string(formatName(options.format)) + ") from " + sources + ".";
    }
    if (options.progress) options.progress("writing " + (options.databasesDir / options.election).string(), 0.8);
    result.stateFile = writeElection(geos, state, target);
    return result;
}

} // namespace ballotra::importer
