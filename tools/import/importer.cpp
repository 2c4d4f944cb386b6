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

#include <QString>

#include <set>

namespace ballotra::importer {

namespace {

const char *formatName(InputFormat format) {
    switch (format) {
    case InputFormat::Vest: return "vest";
    case InputFormat::Nyt: return "nyt";
    case InputFormat::OpenElections: return "openelections";
    case InputFormat::Medsl: return "medsl";
    }
    return "";
}

struct Precincts {
    VectorTable table;
    std::vector<int> precinctOfFeature;
    std::set<int> optionFields;
};

int optionalField(const VectorTable &table, const std::string &name, const std::string &option, std::set<int> &used) {
    if (name.empty()) return -1;
    const int index = table.requireField(name, option);
    used.insert(index);
    return index;
}

// Turns the features of the boundaries file into precincts (ids, names, centres, county and
// district values); features without a usable polygon are left out (already reported).
Precincts readPrecincts(const std::string &path, const ImportOptions &options, const std::string &defaultIdField,
                        const std::string &defaultNameField, GeosContext &geos, ImportedState &state, ImportReport &report) {
    Precincts result;
    VectorReadOptions readOptions;
    readOptions.sourceCrs = options.sourceCrs;
    result.table = readVectorFile(path, readOptions, geos, report);
    VectorTable &table = result.table;
    const std::string idName = options.idField.empty() ? defaultIdField : options.idField;
    const std::string nameName = options.nameField.empty() ? defaultNameField : options.nameField;
    const int idField = optionalField(table, idName, options.idField.empty() ? "the precinct id" : "--id-field", result.optionFields);
    const int nameField = nameName.empty() ? -1 : optionalField(table, nameName, "--name-field", result.optionFields);
    const int countyField = optionalField(table, options.countyField, "--county-field", result.optionFields);
    const int districtField = optionalField(table, options.districtField, "--district-field", result.optionFields);
    result.precinctOfFeature.assign(table.features.size(), -1);
    std::set<std::string> keys;
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        VectorFeature &feature = table.features[f];
        if (!feature.geometry) continue;
        auto value = [&](int field) { return field >= 0 ? trimmed(feature.values[static_cast<std::size_t>(field)]) : std::string(); };
        ImportedPrecinct p;
        p.key = idField >= 0 ? value(idField) : std::to_string(feature.number);
        if (p.key.empty()) p.key = "feature " + std::to_string(feature.number);
        if (!keys.insert(p.key).second) {
            report.note(path + ": feature " + std::to_string(feature.number) + ": precinct id \"" + p.key + "\" is used twice");
        }
        p.name = nameField >= 0 ? value(nameField) : std::string();
        if (p.name.empty()) p.name = idField >= 0 ? p.key : "Precinct " + std::to_string(feature.number);
        p.countyValue = value(countyField);
        p.districtValue = value(districtField);
        p.boundary = std::move(feature.geometry);
        p.centre = pointInside(geos, p.boundary.get());
        result.precinctOfFeature[f] = static_cast<int>(state.precincts.size());
        state.precincts.push_back(std::move(p));
    }
    report.throwIfRefused();
    if (state.precincts.empty()) throw ImportError(path + ": no precinct with a usable boundary");
    return result;
}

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

} // namespace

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

ImportedState buildImportedState(const ImportOptions &options, GeosContext &geos, ImportReport &report) {
    ImportedState state;
    try {
        const sample::StateFacts &facts = sample::stateByCode(options.state);
        state.code = facts.code;
        state.fips = facts.fips;
    } catch (const std::invalid_argument &) {
        throw ImportError("--state: \"" + options.state + "\" is not a state's two-letter postal code");
    }
    const sample::Atlas &atlas = atlasAt(options.atlasPath);
    char fips[3];
    std::snprintf(fips, sizeof fips, "%02d", state.fips);
    for (const sample::AtlasFeature &s : atlas.states) {
        if (s.id == fips) state.name = s.name;
    }
    if (state.name.empty()) state.name = state.code;

    const bool joined = options.format == InputFormat::OpenElections || options.format == InputFormat::Medsl;
    std::string boundaries;
    if (joined) {
        if (options.results.empty()) throw ImportError(std::string(formatName(options.format)) + " needs --results FILE.csv");
        if (options.boundaries.empty()) throw ImportError(std::string(formatName(options.format)) + " needs --boundaries FILE");
        if (options.joinPrecinct.empty()) throw ImportError(std::string(formatName(options.format)) + " needs --join county=FIELD,precinct=FIELD");
        if (!options.inputs.empty()) throw ImportError(std::string(formatName(options.format)) + " takes its files through --results and --boundaries");
        boundaries = options.boundaries;
    } else {
        if (options.inputs.size() != 1) throw ImportError(std::string(formatName(options.format)) + " takes exactly one input file");
        boundaries = options.inputs.front();
    }
    const std::string defaultId = options.format == InputFormat::Nyt ? "GEOID" : "";
    const std::string defaultName = joined ? options.joinPrecinct : "";
    auto step = [&](const std::string &what) {
        if (options.progress) options.progress(what);
    };
    step("reading " + boundaries);
    Precincts precincts = readPrecincts(boundaries, options, defaultId, defaultName, geos, state, report);
    report.throwIfRefused();

    const bool countiesFromField = !options.countyField.empty();
    step("placing " + std::to_string(state.precincts.size()) + " precincts in counties and districts");
    assignCounties(geos, atlas, state, countiesFromField, report);
    if (!options.districtField.empty()) {
        assignDistrictsFromField(state);
    } else if (!options.districtsFile.empty()) {
        VectorReadOptions readOptions;
        readOptions.sourceCrs = options.sourceCrs;
        assignDistrictsFromFile(geos, state, readVectorFile(options.districtsFile, readOptions, geos, report), report);
    }
    report.throwIfRefused();

    step("reading the results");
    switch (options.format) {
    case InputFormat::Vest:
        state.contests = readVestResults(precincts.table, precincts.precinctOfFeature, state, precincts.optionFields,
                                         !state.districts.empty(), report);
        break;
    case InputFormat::Nyt:
        state.contests = readNytResults(precincts.table, precincts.precinctOfFeature, state, report);
        break;
    case InputFormat::OpenElections:
    case InputFormat::Medsl: {
        JoinIndex join;
        join.countyField = options.joinCounty.empty() ? -1 : precincts.table.requireField(options.joinCounty, "--join county");
        join.precinctField = precincts.table.requireField(options.joinPrecinct, "--join precinct");
        join.build(precincts.table, precincts.precinctOfFeature, report);
        TableColumns columns;
        if (options.format == InputFormat::OpenElections) {
            columns = {"", "county", "precinct", "office", "district", "party", "candidate", "", "votes"};
        } else {
            columns = {"state_po", "county_name", "precinct", "office", "district", "party_simplified", "candidate", "special", "votes"};
        }
        const CsvTable csv = readCsvFile(options.results);
        state.contests = readTableResults(csv, columns, join, state, report);
        break;
    }
    }
    report.throwIfRefused();
    orderContests(state.contests);
    step("building county, district and state outlines");
    buildRegionBoundaries(geos, atlas, state, countiesFromField);
    return state;
}

ImportResult runImport(const ImportOptions &options, ImportReport &report) {
    if (!isPlainName(QString::fromStdString(options.election))) {
        throw ImportError("--election: \"" + options.election + "\" cannot be a folder name (separators, \"..\", control characters and reserved names are refused)");
    }
    if (options.databasesDir.empty()) throw ImportError("no data folder");
    GeosContext geos;
    ImportedState state = buildImportedState(options, geos, report);

    ElectionTarget target;
    target.databasesDir = options.databasesDir;
    target.election = options.election;
    target.description = options.description;
    if (target.description.empty()) {
        std::string sources;
        for (const std::string &f : options.inputs) sources += (sources.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
        if (!options.results.empty()) sources += (sources.empty() ? "" : ", ") + std::filesystem::path(options.results).filename().string();
        if (!options.boundaries.empty()) sources += (sources.empty() ? "" : ", ") + std::filesystem::path(options.boundaries).filename().string();
        target.description = "Imported with ballotra-import (" + std::string(formatName(options.format)) + ") from " + sources + ".";
    }
    ImportResult result;
    if (options.progress) options.progress("writing " + (options.databasesDir / options.election).string());
    result.stateFile = writeElection(geos, state, target);
    result.precincts = static_cast<int>(state.precincts.size());
    result.counties = static_cast<int>(state.counties.size());
    result.districts = static_cast<int>(state.districts.size());
    result.contests = static_cast<int>(state.contests.size());
    if (!state.contests.empty()) result.firstContestVotes = state.contests.front().totalVotes();
    return result;
}

} // namespace ballotra::importer
