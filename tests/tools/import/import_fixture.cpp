/*
 * Builds and caches the sample source databases the importer tests read, and turns an imported
 * election back into vote totals that can be compared with totals computed straight from the
 * source. sourceDatabase generates a state's database once per code into a temporary folder that
 * lasts for the whole test program. sourceState parses that database once and caches the result.
 * readBack opens the imported election through DatabaseHelper and ElectionRepository and sums
 * votes by party per precinct, county, district and state, and expectedTotals sums the same levels
 * from a SourceState, so tests can compare the two structures whole. The other helpers write and
 * read small files, build GeoJSON squares and snapshot a folder's bytes.
 */
#include "import_fixture.h"

#include "core/database/database_helper.h"
#include "geos_context.h"
#include "models/statewide_vote_summary.h"
#include "repositories/election_repository.h"
#include "sample_generator.h"

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <memory>

namespace ballotra::importer::test {

namespace {

// A function-local static, so the folder is created on first use and removed only at program exit;
// the paths cached by sourceDatabase point into it and stay valid while the program runs.
QTemporaryDir &sourceDir() {
    static QTemporaryDir dir;
    return dir;
}

} // namespace

// Returns a reference into a static map, so the string outlives every caller. A second call with
// the same code returns the cached path without building the state again.
const std::string &sourceDatabase(const std::string &code) {
    static std::map<std::string, std::string> paths;
    if (auto it = paths.find(code); it != paths.end()) return it->second;
    // Builds the state from the sample election plan and the atlas file; the GEOS context is
    // needed only for this build.
    const sample::ElectionPlan &election = sample::sampleElection("Sample 2020");
    sample::GeosContext geos;
    const sample::Atlas atlas = sample::readAtlas(BALLOTRA_US_ATLAS_PATH);
    const sample::StateBuild state = sample::buildState(geos, atlas, election, sample::sampleStatePlan(election, code));
    // Named after the code, e.g. "DE" gives DE-source.db, so each state gets its own file in the
    // shared folder.
    const std::string path = QDir(sourceDir().path()).filePath(QString::fromStdString(code + "-source.db")).toStdString();
    sample::writeStateDatabase(state, election, path);
    // Stores the path and returns the map's own copy in one step, so the returned reference is
    // stable.
    return paths[code] = path;
}

// Same caching as sourceDatabase, one level up: the first call may generate the database, then
// parses it once with readSourceState.
const fixture::SourceState &sourceState(const std::string &code) {
    static std::map<std::string, fixture::SourceState> states;
    if (auto it = states.find(code); it != states.end()) return it->second;
    return states[code] = fixture::readSourceState(sourceDatabase(code), code);
}

// Fills only what every import needs; inputs, field names and flags are left to the caller. The
// databases land in dataDir/Ballotra/Databases, under the Ballotra root that readBack later opens.
ImportOptions baseOptions(InputFormat format, const std::filesystem::path &dataDir, const std::string &election, const std::string &code) {
    ImportOptions options;
    options.format = format;
    options.election = election;
    options.state = code;
    options.atlasPath = BALLOTRA_US_ATLAS_PATH;
    options.databasesDir = dataDir / "Ballotra" / "Databases";
    return options;
}

ReadBack readBack(const std::filesystem::path &dataDir, const std::string &election, const std::string &stateFile, std::int64_t stateId) {
    // Roots the helper at dataDir/Ballotra, the folder baseOptions sent the import into.
    DatabaseHelper helper{DatabaseHelper::Options{QString::fromStdString((dataDir / "Ballotra").string()),
                                                  QString::fromStdString((dataDir / "no-resources").string())}};
    ElectionRepository repository{helper};
    ReadBack r;
    // Throws rather than returning an empty ReadBack, so an election that fails to open cannot
    // pass as one with no votes.
    if (!helper.openElection(QString::fromStdString(election))) throw std::runtime_error("election does not open");
    // Every state in the national list records its db name, but only the imported state's row sets
    // stateHasBoundary, which is true only for a boundary that is present and not empty.
    for (const GeoCell &s : repository.getStates()) {
        r.nationalDbNames[s.id] = s.dbName.value_or(QString()).toStdString();
        if (s.id == stateId) r.stateHasBoundary = s.boundary.has_value() && !s.boundary->isEmpty();
    }
    const QString file = QString::fromStdString(stateFile);
    for (const GeoCell &p : repository.getPrecinctsForState(file)) {
        r.precinctNames[p.id] = p.name.toStdString();
        // A single precinct without a boundary or without either centre coordinate clears
        // precinctsHaveBoundaries, which starts out true.
        if (!p.boundary || p.boundary->isEmpty() || !p.centerLat || !p.centerLon) r.precinctsHaveBoundaries = false;
    }
    for (const GeoCell &c : repository.getCountiesForState(file, {})) r.countyNames[c.id] = c.name.toStdString();
    for (const GeoCell &d : repository.getCongressionalDistrictsForState(file, {})) r.districtNames[d.id] = d.name.toStdString();
    for (const auto &[county, precincts] : repository.getCountyPrecinctMapForState(file)) {
        // emplace keeps the first county that lists a precinct; a later county listing the same
        // precinct does not overwrite it.
        for (qint64 p : precincts) r.countyOf.emplace(p, county);
    }
    for (const auto &[district, precincts] : repository.getCdPrecinctMapForState(file)) {
        for (qint64 p : precincts) r.districtOf.emplace(p, district);
    }
    DbConnection &db = *helper.getStateDb(file);
    // Maps candidate id to party for the first contest only; the statewide vote summary read below
    // names candidates by id and is resolved through this map.
    std::map<std::string, std::string> partyOfFirstContest;
    bool first = true;
    for (const ElectionContest &contest : ElectionRepository::loadElections(db)) {
        const std::string label = contest.label().toStdString();
        r.contestLabels.push_back(label);
        // Candidate id to party id for this contest, with an empty string for a candidate that has
        // no party.
        std::map<QString, std::string> party;
        for (const Candidate &c : ElectionRepository::loadCandidates(db, contest.id)) {
            party[c.id] = c.partyId.value_or(QString()).toStdString();
            if (first) partyOfFirstContest[c.id.toStdString()] = party[c.id];
        }
        first = false;
        const PrecinctVoteMap votes = repository.getPrecinctVoteMapForState(file, contest.id);
        for (const auto &[precinct, byCandidate] : votes) {
            for (const auto &[candidate, v] : byCandidate) {
                // at() throws if a vote names a candidate the contest does not list.
                const std::string &p = party.at(candidate);
                // Each vote adds to four levels. A precinct with no county or district mapping
                // still counts in byPrecinct and byState but not in the level it lacks. Two
                // candidates of one party add up, e.g. DEM votes of 3 and 4 give DEM 7.
                r.byPrecinct[label][precinct][p] += v;
                if (auto it = r.countyOf.find(precinct); it != r.countyOf.end()) r.byCounty[label][it->second][p] += v;
                if (auto it = r.districtOf.find(precinct); it != r.districtOf.end()) r.byDistrict[label][it->second][p] += v;
                r.byState[label][p] += v;
            }
        }
    }
    // A second pass over the states, because partyOfFirstContest is only complete after the
    // contests have been read.
    for (const GeoCell &s : repository.getStates()) {
        if (s.id != stateId || !s.voteSummary) continue;
        const auto summary = parseStatewideVoteSummary(*s.voteSummary);
        // An unparsable summary throws instead of leaving summaryByParty empty.
        if (!summary) throw std::runtime_error("unreadable vote summary");
        // at() throws for a summary candidate who is not in the first contest.
        for (const StatewideVote &v : *summary) r.summaryByParty[partyOfFirstContest.at(v.candidateId.toStdString())] += v.votes;
    }
    helper.closeCurrentElection();
    return r;
}

// Mirrors readBack from the source side so tests can compare equal structures. skipSpecial drops
// special contests and presidentOnly keeps only the President office. partyMap renames parties,
// e.g. {GRN: OTH} counts a GRN candidate's votes under OTH.
Expected expectedTotals(const fixture::SourceState &source, const std::map<std::string, std::string> &partyMap, bool skipSpecial,
                        bool presidentOnly) {
    Expected e;
    std::map<std::int64_t, const fixture::SourcePrecinct *> precincts;
    // Indexes precincts by id so each vote entry can find its precinct's county and district.
    for (const fixture::SourcePrecinct &p : source.precincts) precincts[p.id] = &p;
    // Takes the state part of the first precinct's five-digit county id, e.g. 10005 / 1000 = 10;
    // every precinct is treated as being in that one state.
    const std::int64_t fips = source.precincts.front().county / 1000;
    for (const fixture::SourceContest &contest : source.contests) {
        if (skipSpecial && contest.special) continue;
        if (presidentOnly && contest.office != "President") continue;
        const std::string label = contest.label();
        for (const auto &[precinct, byCandidate] : contest.votes) {
            // at() throws for a vote on a precinct the source does not list.
            const fixture::SourcePrecinct &p = *precincts.at(precinct);
            for (const auto &[k, v] : byCandidate) {
                // Candidate keys are indexes into the contest's candidate list.
                std::string party = contest.candidates[static_cast<std::size_t>(k)].party;
                if (auto it = partyMap.find(party); it != partyMap.end()) party = it->second;
                e.byPrecinct[label][precinct][party] += v;
                e.byCounty[label][p.county][party] += v;
                // District ids are built as state part times 100 plus the district number, e.g. 10
                // * 100 + 1 = 1001. A district of 0 or below is left out of byDistrict but still
                // counted at the other levels.
                if (p.district > 0) e.byDistrict[label][fips * 100 + p.district][party] += v;
                e.byState[label][party] += v;
            }
        }
    }
    return e;
}

void writeText(const std::filesystem::path &path, const std::string &text) {
    // Creates any missing parent folders first, so tests can write into fresh subfolders.
    std::filesystem::create_directories(path.parent_path());
    // Binary and truncating, so the file holds exactly text, with no newline conversion and
    // nothing left over from an earlier, longer file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole stream into one string; a file that does not open yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string squareFeature(double x, double y, const std::string &properties, double size) {
    char ring[512];
    // The ring starts at the lower-left corner (x, y), runs counter-clockwise and repeats the
    // first point to close.
    std::snprintf(ring, sizeof ring, "[[[%f,%f],[%f,%f],[%f,%f],[%f,%f],[%f,%f]]]", x, y, x + size, y, x + size, y + size, x, y + size, x, y);
    // properties is spliced in raw, so the caller must pass valid JSON members.
    return std::string("{\"type\":\"Feature\",\"properties\":{") + properties + "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":" + ring + "}}";
}

std::string featureCollection(const std::vector<std::string> &features) {
    std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
    // Puts a comma before every feature except the first.
    for (std::size_t i = 0; i < features.size(); ++i) text += (i ? "," : "") + features[i];
    return text + "]}";
}

// Keys are paths relative to root. Folders appear with a trailing slash and empty content, so even
// an added empty folder changes the snapshot. A missing root gives an empty map.
std::map<std::string, std::string> snapshot(const std::filesystem::path &root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            files[name + "/"] = "";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

} // namespace ballotra::importer::test
