/*
 * Generates the sample election files: for each chosen election and state it builds precincts,
 * voters, districts and contest results in memory, then writes them into SQLite files. buildState
 * runs the pipeline that everything else depends on: county outlines from the atlas, seeds per
 * county, the precinct layout, no-residence precincts and names, voter counts, districts and
 * contests. writeStateDatabase turns one StateBuild into a state file, and writeNationalDatabase
 * writes one row per state using either the generated state totals or a statewide model. The
 * per-election drivers write the state files first, then the national file, then meta.json, which
 * hashes and sizes files that already exist. Every file is written under a ".part" name and
 * renamed only when complete.
 */
#include "sample_generator.h"

#include "district_plan.h"
#include "geos_context.h"
#include "random.h"
#include "sqlite_file.h"
#include "wkb_writer.h"

#include <QCryptographicHash>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace ballotra::sample {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Appended to every election description below; it starts with a space so it can follow the last
// sentence directly.
const char *const kDescriptionTail =
    " The state and county outlines are real (U.S. Census Bureau cartographic boundaries, 2017, via the "
    "us-atlas package); the precincts, congressional districts, candidates and every vote count are "
    "generated and are NOT real election results.";

// Where the description says the files would be published; the .invalid domain never resolves.
const char *const kSampleBaseUrl = "https://ballotra.invalid/samples/";

// Lowercases byte by byte; each char goes through unsigned char so std::tolower never gets a
// negative value for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lowercases and turns each space into a hyphen, e.g. "Sample 2020" becomes "sample-2020"; other
// characters are kept as they are.
std::string slug(const std::string &name) {
    std::string s;
    for (char c : lower(name)) s.push_back(c == ' ' ? '-' : c);
    return s;
}

// Left-pads with zeros to the given width, e.g. padded(7, 3) gives "007"; numbers already at least
// that wide are returned unchanged.
std::string padded(int number, int width) {
    std::string s = std::to_string(number);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

} // namespace

// Built once on first call and returned by reference; each entry gives a name, year, legacy flag,
// seed and description. The legacy entry selects the single-contest file layout and the lowercase,
// year-suffixed file name.
const std::vector<ElectionPlan> &sampleElections() {
    static const std::vector<ElectionPlan> elections = {
        {"Sample 2020", 2020, false, 0x2020'5A11,
         std::string("Synthetic sample election for trying Ballotra: President, US Senate where the state had a race, "
                     "US House by district and one special House contest.") + kDescriptionTail},
        {"Sample 2016", 2016, true, 0x2016'5A11,
         std::string("Synthetic sample election in the older single-contest format (President only), with its own "
                     "precinct map.") + kDescriptionTail},
    };
    return elections;
}

// Linear search by exact name; an unknown name throws std::invalid_argument rather than returning
// a default.
const ElectionPlan &sampleElection(const std::string &name) {
    for (const ElectionPlan &e : sampleElections()) {
        if (e.name == name) return e;
    }
    throw std::invalid_argument("unknown sample election: " + name);
}

const std::vector<std::string> &sampleStateCodes() {
    // The order here is the order in which writeSampleElections builds and lists the state files.
    static const std::vector<std::string> codes = {"DE", "IA", "PA"};
    return codes;
}

// Legacy elections get the lowercased code plus year, e.g. "pa-2016.db"; newer ones get the code
// as stored in StateFacts, e.g. "PA.db".
std::string stateFileName(const ElectionPlan &election, const std::string &code) {
    const StateFacts &facts = stateByCode(code);
    if (election.legacy) return lower(facts.code) + "-" + std::to_string(election.year) + ".db";
    return facts.code + ".db";
}

// Only the three sample states are accepted; any other code throws. Precinct counts depend on
// whether the year is 2016 or earlier, and only PA in a non-legacy election gets a special House
// contest, in district 6.
StatePlan sampleStatePlan(const ElectionPlan &election, const std::string &code) {
    const StateFacts &facts = stateByCode(code);
    StatePlan plan;
    plan.code = facts.code;
    plan.districts = facts.houseSeats;
    const bool older = election.year <= 2016;
    if (facts.code == "DE") {
        plan.precincts = older ? 415 : 430;
    } else if (facts.code == "IA") {
        plan.precincts = older ? 1660 : 1700;
    } else if (facts.code == "PA") {
        plan.precincts = older ? 8800 : 9000;
        if (!election.legacy) plan.specialDistrict = 6;
    } else {
        throw std::invalid_argument("no sample database for state " + code);
    }
    // Both counts grow with the precinct count: PA with 9000 precincts gets 2 + 3 = 5 no-residence
    // precincts and 1 + 2 = 3 two-county precincts, while DE with 430 gets 2 and 1.
    plan.noResidence = 2 + plan.precincts / 3000;
    plan.twoCountyPrecincts = 1 + plan.precincts / 4000;
    plan.layout.wigglePoints = 4;
    plan.layout.twoCountyPrecincts = plan.twoCountyPrecincts;
    // Mixing the election seed with the state's FIPS code gives each state of each election its
    // own deterministic stream.
    plan.layout.seed = hashCombine(election.seed, static_cast<std::uint64_t>(facts.fips));
    return plan;
}

// Runs the whole generation for one state; the returned StateBuild owns everything
// writeStateDatabase and reportOf need. Throws if the state or its counties cannot be found.
StateBuild buildState(GeosContext &geos, const Atlas &atlas, const ElectionPlan &election, const StatePlan &plan) {
    StateBuild state;
    state.facts = &stateByCode(plan.code);
    // Atlas ids are zero-padded text, so FIPS 9 must become "09" before comparing.
    const std::string fips = padded(state.facts->fips, 2);
    for (const AtlasFeature &s : atlas.states) {
        if (s.id == fips) state.name = s.name;
    }
    if (state.name.empty()) throw std::runtime_error("state " + plan.code + " is missing from the atlas");

    // Counties of the state by FIPS code.
    std::vector<const AtlasFeature *> counties;
    // A county belongs to the state when its five-character id starts with the state's two digits;
    // counties with empty outlines are dropped so every county index has a shape.
    for (const AtlasFeature &c : atlas.counties) {
        if (c.id.size() == 5 && c.id.compare(0, 2, fips) == 0 && !c.shape.empty()) counties.push_back(&c);
    }
    // Sorting by id fixes the county order, and that index is what the layout, countyFips and
    // countyNames all share, so the output does not depend on the atlas order.
    std::sort(counties.begin(), counties.end(), [](const AtlasFeature *a, const AtlasFeature *b) { return a->id < b->id; });
    std::vector<MultiPolygon> shapes;
    for (const AtlasFeature *c : counties) {
        state.countyFips.push_back(c->id);
        state.countyNames.push_back(c->name);
        shapes.push_back(c->shape);
    }

    const DensityModel density(state.facts->centres);
    const auto counts = allocateSeeds(shapes, density, plan.precincts);
    // Seeds use a salted copy of the layout seed so their stream differs from the ones used inside
    // the layout and the vote model.
    const auto seeds = placeSeeds(shapes, counts, density, hashCombine(plan.layout.seed, 0x5EED));
    state.layout = buildPrecinctLayout(geos, shapes, seeds, plan.layout);
    // All per-precinct vectors below are indexed by this precinct order, which the layout sorts by
    // main county, then north to south, then west to east.
    const int n = state.layout.precinctCount();

    // A few precincts without residents, in different counties, picked by a hash of the precinct.
    state.noResidence.assign(static_cast<std::size_t>(n), 0);
    {
        // Only single-county precincts are candidates; each gets a hash key from the seed and its
        // index, and sorting by that key gives a deterministic pseudo-random order.
        std::vector<std::pair<std::uint64_t, int>> ranked;
        for (int p = 0; p < n; ++p) {
            if (state.layout.precinctCounties[static_cast<std::size_t>(p)].size() == 1) {
                ranked.push_back({hashCombine(plan.layout.seed, static_cast<std::uint64_t>(p) + 0x0E5), p});
            }
        }
        std::sort(ranked.begin(), ranked.end());
        std::vector<char> countyUsed(shapes.size(), 0);
        int picked = 0;
        for (const auto &[key, p] : ranked) {
            if (picked >= plan.noResidence) break;
            const int county = state.layout.precinctCounties[static_cast<std::size_t>(p)][0];
            // A county that already has one is skipped only while fewer precincts have been picked
            // than there are counties; after that repeats are allowed. If the candidates run out
            // first, fewer than plan.noResidence are marked.
            if (countyUsed[static_cast<std::size_t>(county)] && picked < static_cast<int>(shapes.size())) continue;
            countyUsed[static_cast<std::size_t>(county)] = 1;
            state.noResidence[static_cast<std::size_t>(p)] = 1;
            ++picked;
        }
    }

    // Names: "<County> <number>" within the main county; "No-Residence-<County>-<n>" for the empty ones.
    {
        // Separate counters per county for ordinary and empty precincts, so each sequence starts
        // at 1 in every county.
        std::vector<int> counter(shapes.size(), 0), emptyCounter(shapes.size(), 0);
        for (int p = 0; p < n; ++p) {
            // The first county listed is the one holding most of the precinct's area, so a
            // two-county precinct is named and numbered under that county only.
            const int county = state.layout.precinctCounties[static_cast<std::size_t>(p)][0];
            const std::string &countyName = state.countyNames[static_cast<std::size_t>(county)];
            if (state.noResidence[static_cast<std::size_t>(p)]) {
                state.precinctNames.push_back("No-Residence-" + countyName + "-" + std::to_string(++emptyCounter[static_cast<std::size_t>(county)]));
            } else {
                // Because precincts are ordered by county then position, numbers run north to
                // south within a county, e.g. "<County> 001", "<County> 002"; no-residence
                // precincts do not consume a number.
                state.precinctNames.push_back(countyName + " " + padded(++counter[static_cast<std::size_t>(county)], 3));
            }
        }
    }

    // The per-precinct input to the vote model: interior centre, area in km² and whether the
    // precinct has no residents.
    std::vector<PrecinctFacts> facts(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
        facts[static_cast<std::size_t>(p)] = {state.layout.precinctCentres[static_cast<std::size_t>(p)],
                                              state.layout.precinctAreaKm2[static_cast<std::size_t>(p)],
                                              state.noResidence[static_cast<std::size_t>(p)] != 0};
    }
    Box stateBox;
    // The state's bounding box is the union of its county bounds.
    for (const MultiPolygon &s : shapes) stateBox.add(boundsOf(s));
    // Another salted copy of the layout seed keeps the vote model's randomness apart from seeds
    // and no-residence picks.
    const VoteModel model(*state.facts, election.year, stateBox, hashCombine(plan.layout.seed, 0x707E));
    state.voters = model.voters(facts);

    state.districtCount = plan.districts;
    DistrictInput districtInput;
    // Districts are balanced on voter counts, converted to double weights; contiguity comes from
    // the layout's neighbour lists.
    for (std::int64_t v : state.voters) districtInput.weight.push_back(static_cast<double>(v));
    districtInput.centre = state.layout.precinctCentres;
    districtInput.neighbours = state.layout.precinctNeighbours;
    state.districtOf = planDistricts(districtInput, plan.districts);
    // districtOf[p] is in [0, districts), so every precinct falls in a group; the district
    // outlines reuse the precincts' shared vertices.
    state.districtShapes = state.layout.groupShapes(state.districtOf, plan.districts);

    // The last two arguments switch on the multi-contest output for non-legacy elections and the
    // special district, which is -1 when none is wanted.
    state.contests = model.contests(facts, state.voters, state.districtOf, plan.districts, !election.legacy, plan.specialDistrict);
    return state;
}

namespace {

// Counties, congressional districts and precincts all share this schema: integer id, name, WKB
// boundary and a centre as latitude and longitude.
void createRegionTable(SqliteFile &db, const std::string &table) {
    db.exec("CREATE TABLE " + table +
            " (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL)");
}

// The statement is reused for every row; each call binds all five parameters before running it.
// Point y goes to latitude and x to longitude, and an empty shape gets NULL centre columns instead
// of a meaningless point.
void insertRegion(SqliteStatement &insert, std::int64_t id, const std::string &name, const MultiPolygon &shape, const Point &centre) {
    insert.bind(1, id).bind(2, std::string_view(name)).bindBlob(3, toWkb(shape));
    if (shape.empty()) {
        insert.bindNull(4).bindNull(5);
    } else {
        insert.bind(4, centre.y).bind(5, centre.x);
    }
    insert.run();
}

// The page size is set before anything is written so it applies to the new file; with no journal
// and no syncing the bulk inserts run fast, and the output is only trusted after the rename
// anyway. Everything after BEGIN is one transaction.
void beginFile(SqliteFile &db) {
    db.exec("PRAGMA page_size = 4096");
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    db.exec("BEGIN");
}

// SQLite cannot VACUUM inside a transaction, so COMMIT must come first; VACUUM then rebuilds the
// file compactly. The file is closed before the caller renames it.
void endFile(SqliteFile &db) {
    db.exec("COMMIT");
    db.exec("VACUUM");
    db.close();
}

// Creates the target's folder, deletes any leftover ".part" file from an earlier run and returns
// that ".part" path, so every writer starts from an empty database.
std::filesystem::path freshPath(const std::filesystem::path &path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path part = path;
    part += ".part";
    std::filesystem::remove(part);
    return part;
}

} // namespace

// Writes to "<path>.part" and renames it over path only after the database is closed, so a failure
// leaves any earlier file at path untouched. The schema depends on election.legacy: legacy files
// hold one contest without the elections, candidates and parties tables.
void writeStateDatabase(const StateBuild &state, const ElectionPlan &election, const std::filesystem::path &path) {
    const std::filesystem::path part = freshPath(path);
    {
        // A separate GEOS context is opened here just for computing county and district centres.
        GeosContext geos;
        SqliteFile db(part.string());
        beginFile(db);
        db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
        db.exec("CREATE TABLE state_regions (id INTEGER PRIMARY KEY, region_id INTEGER NOT NULL, region_type TEXT NOT NULL)");
        createRegionTable(db, "counties");
        createRegionTable(db, "congressional_districts");
        createRegionTable(db, "precincts");
        db.exec("CREATE TABLE county_precincts (county_id INTEGER NOT NULL, precinct_id INTEGER NOT NULL)");
        db.exec("CREATE TABLE congressional_district_precincts (congressional_district_id INTEGER NOT NULL, precinct_id INTEGER NOT NULL)");
        db.exec("CREATE TABLE precinct_registration (precinct_id INTEGER PRIMARY KEY, registered_voters INTEGER NOT NULL)");
        if (election.legacy) {
            db.exec("CREATE TABLE precinct_results (id INTEGER PRIMARY KEY, precinct_id INTEGER NOT NULL, candidate_id INTEGER NOT NULL, votes INTEGER NOT NULL)");
        } else {
            db.exec("CREATE TABLE elections (id INTEGER PRIMARY KEY, name TEXT, office TEXT, special INTEGER NOT NULL, total_votes INTEGER)");
            db.exec("CREATE TABLE candidates (id INTEGER PRIMARY KEY, name TEXT, party_id TEXT, district TEXT, election_id INTEGER NOT NULL, votes INTEGER NOT NULL)");
            db.exec("CREATE TABLE parties (id TEXT NOT NULL, code TEXT, name TEXT, color INTEGER, election_id INTEGER NOT NULL, PRIMARY KEY (election_id, id))");
            db.exec("CREATE TABLE precinct_results (id INTEGER PRIMARY KEY, precinct_id INTEGER NOT NULL, candidate_id INTEGER NOT NULL, votes INTEGER NOT NULL, election_id INTEGER NOT NULL)");
        }

        {
            auto meta = db.prepare("INSERT INTO meta (key, value) VALUES (?, ?)");
            const std::pair<std::string, std::string> rows[] = {
                {"state_name", state.name},
                {"state_code", state.facts->code},
                {"state_fips", padded(state.facts->fips, 2)},
                {"election", election.name},
                {"synthetic", "true"},
                {"source", "Outlines: U.S. Census Bureau via us-atlas 3.0.1 (counties-10m.json). Precincts, districts and results: generated."},
            };
            // Each run resets the statement, so the same prepared insert serves all six rows.
            for (const auto &[key, value] : rows) meta.bind(1, std::string_view(key)).bind(2, std::string_view(value)).run();
        }

        const PrecinctLayout &layout = state.layout;
        const int counties = static_cast<int>(state.countyFips.size());
        {
            auto region = db.prepare("INSERT INTO state_regions (region_id, region_type) VALUES (?, ?)");
            // County ids are the five-digit FIPS text parsed as an integer, e.g. "42001" becomes
            // 42001; these same values are used in counties and county_precincts.
            for (int c = 0; c < counties; ++c) region.bind(1, static_cast<std::int64_t>(std::stoll(state.countyFips[static_cast<std::size_t>(c)]))).bind(2, std::string_view("county")).run();
            for (int d = 0; d < state.districtCount; ++d) region.bind(1, state.districtId(d)).bind(2, std::string_view("congressional_district")).run();
        }
        {
            auto insert = db.prepare("INSERT INTO counties (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
            for (int c = 0; c < counties; ++c) {
                const MultiPolygon &shape = layout.countyShapes[static_cast<std::size_t>(c)];
                // County and district centres are computed from the partitioned outlines and
                // snapped to the grid; precinct centres come from the layout unchanged.
                insertRegion(insert, std::stoll(state.countyFips[static_cast<std::size_t>(c)]), state.countyNames[static_cast<std::size_t>(c)],
                             shape, snapToGrid(interiorCentre(geos, shape)));
            }
        }
        {
            auto insert = db.prepare("INSERT INTO congressional_districts (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
            for (int d = 0; d < state.districtCount; ++d) {
                const MultiPolygon &shape = state.districtShapes[static_cast<std::size_t>(d)];
                insertRegion(insert, state.districtId(d), "District " + std::to_string(d + 1), shape, snapToGrid(interiorCentre(geos, shape)));
            }
        }
        {
            auto insert = db.prepare("INSERT INTO precincts (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
            for (int p = 0; p < layout.precinctCount(); ++p) {
                insertRegion(insert, state.precinctId(p), state.precinctNames[static_cast<std::size_t>(p)],
                             layout.precinctShapes[static_cast<std::size_t>(p)], layout.precinctCentres[static_cast<std::size_t>(p)]);
            }
        }
        {
            auto insert = db.prepare("INSERT INTO precinct_registration (precinct_id, registered_voters) VALUES (?, ?)");
            for (int p = 0; p < layout.precinctCount(); ++p) insert.bind(1, state.precinctId(p)).bind(2, state.voters[static_cast<std::size_t>(p)]).run();
        }
        {
            // A precinct that spans two counties is listed under both, so county_precincts may
            // hold more rows than there are precincts. Grouping first writes the rows county by
            // county with precincts ascending.
            std::vector<std::vector<int>> byCounty(static_cast<std::size_t>(counties));
            for (int p = 0; p < layout.precinctCount(); ++p) {
                for (int c : layout.precinctCounties[static_cast<std::size_t>(p)]) byCounty[static_cast<std::size_t>(c)].push_back(p);
            }
            auto insert = db.prepare("INSERT INTO county_precincts (county_id, precinct_id) VALUES (?, ?)");
            for (int c = 0; c < counties; ++c) {
                for (int p : byCounty[static_cast<std::size_t>(c)]) {
                    insert.bind(1, static_cast<std::int64_t>(std::stoll(state.countyFips[static_cast<std::size_t>(c)]))).bind(2, state.precinctId(p)).run();
                }
            }
        }
        {
            auto insert = db.prepare("INSERT INTO congressional_district_precincts (congressional_district_id, precinct_id) VALUES (?, ?)");
            // Scans every precinct for each district, producing rows grouped by district; each
            // precinct appears exactly once since districtOf assigns one district per precinct.
            for (int d = 0; d < state.districtCount; ++d) {
                for (int p = 0; p < layout.precinctCount(); ++p) {
                    if (state.districtOf[static_cast<std::size_t>(p)] == d) insert.bind(1, state.districtId(d)).bind(2, state.precinctId(p)).run();
                }
            }
        }

        // Legacy files store only the first contest, with no election id column.
        if (election.legacy) {
            auto insert = db.prepare("INSERT INTO precinct_results (precinct_id, candidate_id, votes) VALUES (?, ?, ?)");
            const ContestData &contest = state.contests.front();
            for (const ContestData::Row &r : contest.rows) {
                insert.bind(1, state.precinctId(r.precinct)).bind(2, contest.candidates[static_cast<std::size_t>(r.candidate)].id).bind(3, r.votes).run();
            }
        } else {
            auto contestRow = db.prepare("INSERT INTO elections (id, name, office, special, total_votes) VALUES (?, ?, ?, ?, ?)");
            auto candidateRow = db.prepare("INSERT INTO candidates (id, name, party_id, district, election_id, votes) VALUES (?, ?, ?, ?, ?, ?)");
            auto partyRow = db.prepare("INSERT INTO parties (id, code, name, color, election_id) VALUES (?, ?, ?, ?, ?)");
            auto resultRow = db.prepare("INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (?, ?, ?, ?)");
            for (const ContestData &contest : state.contests) {
                // Each contest's id is also the election_id of its candidate, party and result
                // rows.
                const auto id = static_cast<std::int64_t>(contest.id);
                contestRow.bind(1, id).bind(2, std::string_view(contest.name)).bind(3, std::string_view(contest.office))
                    .bind(4, static_cast<std::int64_t>(contest.special ? 1 : 0)).bind(5, contest.totalVotes()).run();
                for (const CandidateRow &c : contest.candidates) {
                    candidateRow.bind(1, c.id).bind(2, std::string_view(c.name)).bind(3, std::string_view(c.partyId));
                    // Candidates without a district, e.g. in statewide races, get NULL rather than
                    // an empty string.
                    if (c.district.empty()) {
                        candidateRow.bindNull(4);
                    } else {
                        candidateRow.bind(4, std::string_view(c.district));
                    }
                    candidateRow.bind(5, id).bind(6, c.votes).run();
                }
                // Parties are written again for every contest; the composite key (election_id, id)
                // allows the same party in several contests.
                for (const std::string &partyId : contest.partyIds()) {
                    const PartyInfo &party = partyById(partyId);
                    partyRow.bind(1, std::string_view(party.id)).bind(2, std::string_view(party.code)).bind(3, std::string_view(party.fullName))
                        .bind(4, static_cast<std::int64_t>(party.color)).bind(5, id).run();
                }
                for (const ContestData::Row &r : contest.rows) {
                    resultRow.bind(1, state.precinctId(r.precinct)).bind(2, contest.candidates[static_cast<std::size_t>(r.candidate)].id)
                        .bind(3, r.votes).bind(4, id).run();
                }
            }
            // Built after the inserts so the index is filled once rather than updated row by row.
            db.exec("CREATE INDEX precinct_results_by_election ON precinct_results (election_id)");
        }
        endFile(db);
    }
    std::filesystem::rename(part, path);
}

namespace {

// What the national file needs from a generated state: its database file name and its first
// contest's totals per candidate.
struct StateSummary {
    std::string dbName; // empty: no database in this election
    std::vector<std::pair<std::int64_t, std::int64_t>> votes; // candidate id, votes
};

// Writes one row per state in allStates(), not only those generated. States with a summary use
// their generated totals; the rest get a statewide presidential split from the vote model,
// computed from the snapped centroid. Throws if any state is missing from the atlas.
void writeNationalDatabase(const Atlas &atlas, const ElectionPlan &election, const std::map<int, StateSummary> &summaries,
                           const std::filesystem::path &path) {
    const std::filesystem::path part = freshPath(path);
    {
        SqliteFile db(part.string());
        beginFile(db);
        db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
        db.exec("CREATE TABLE states (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL, "
                "db_name TEXT, vote_summary TEXT)");
        {
            auto meta = db.prepare("INSERT INTO meta (key, value) VALUES (?, ?)");
            meta.bind(1, std::string_view("election")).bind(2, std::string_view(election.name)).run();
            meta.bind(1, std::string_view("synthetic")).bind(2, std::string_view("true")).run();
        }
        const auto candidates = presidentialCandidates(election.year);
        {
            auto insert = db.prepare("INSERT INTO states (id, name, boundary, center_lat, center_lon, db_name, vote_summary) VALUES (?, ?, ?, ?, ?, ?, ?)");
            for (const StateFacts &facts : allStates()) {
                const std::string fips = padded(facts.fips, 2);
                const AtlasFeature *feature = nullptr;
                for (const AtlasFeature &s : atlas.states) {
                    if (s.id == fips) feature = &s;
                }
                if (feature == nullptr) throw std::runtime_error("state " + facts.code + " is missing from the atlas");
                const Point centre = snapToGrid(centroidOf(feature->shape));
                std::vector<std::pair<std::int64_t, std::int64_t>> votes;
                std::string dbName;
                // Summaries are keyed by numeric FIPS, the same key the callers use when filling
                // the map.
                if (auto it = summaries.find(facts.fips); it != summaries.end()) {
                    votes = it->second.votes;
                    dbName = it->second.dbName;
                } else {
                    const auto split = VoteModel::statewidePresident(facts, election.year, centre);
                    for (std::size_t k = 0; k < candidates.size(); ++k) votes.push_back({candidates[k].id, split[k]});
                }
                // Sorted by votes, highest first; the stable sort keeps candidate order for ties,
                // so the JSON is the same on every run.
                std::stable_sort(votes.begin(), votes.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
                OrderedJson summary = OrderedJson::array();
                // Candidate ids are written as strings and vote counts as numbers, e.g.
                // [{"candidate_id":"3","votes":1200}, ...].
                for (const auto &[id, v] : votes) summary.push_back({{"candidate_id", std::to_string(id)}, {"votes", v}});
                insert.bind(1, static_cast<std::int64_t>(facts.fips)).bind(2, std::string_view(feature->name)).bindBlob(3, toWkb(feature->shape));
                insert.bind(4, centre.y).bind(5, centre.x);
                // States without a generated database get NULL in db_name.
                if (dbName.empty()) {
                    insert.bindNull(6);
                } else {
                    insert.bind(6, std::string_view(dbName));
                }
                insert.bind(7, std::string_view(summary.dump())).run();
            }
        }
        endFile(db);
    }
    std::filesystem::rename(part, path);
}

// Streams the whole file through Qt's hash and returns the digest as lowercase hex; throws if the
// file cannot be opened.
std::string sha256Of(const std::filesystem::path &path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.string());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex().toStdString();
}

// Must run after every listed database has been renamed into place, because it reads each file's
// size and hash. ordered_json keeps the keys in insertion order, so the output is the same byte
// for byte from the same inputs.
void writeMetaJson(const ElectionPlan &election, const std::vector<std::pair<std::string, std::string>> &dbs,
                   const std::filesystem::path &folder) {
    OrderedJson meta;
    meta["name"] = election.name;
    meta["description"] = election.description;
    OrderedJson candidates = OrderedJson::array();
    for (const CandidateRow &c : presidentialCandidates(election.year)) {
        // Only presidential candidates are listed here, with ids as strings as in the national
        // vote summaries.
        candidates.push_back({{"id", std::to_string(c.id)}, {"office", "President"}, {"name", c.name}, {"party_id", c.partyId}});
    }
    meta["candidates"] = candidates;
    OrderedJson parties = OrderedJson::array();
    for (const PartyInfo &p : sampleParties()) {
        parties.push_back({{"id", p.id}, {"name", p.code}, {"full_name", p.fullName}, {"color", p.color}});
    }
    meta["parties"] = parties;
    OrderedJson files = OrderedJson::array();
    for (const auto &[label, file] : dbs) {
        const std::filesystem::path path = folder / file;
        // The URL joins the base address, the slugged election name and the file name, e.g.
        // ".../sample-2020/PA.db".
        files.push_back({{"name", label},
                         {"url", std::string(kSampleBaseUrl) + slug(election.name) + "/" + file},
                         {"size", static_cast<std::int64_t>(std::filesystem::file_size(path))},
                         {"sha256", sha256Of(path)}});
    }
    meta["dbs"] = files;
    const std::filesystem::path target = folder / "meta.json";
    std::filesystem::path part = target;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << meta.dump(2) << '\n';
        // Checked after writing, so a failed write is reported before the rename can replace an
        // older meta.json.
        if (!out) throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, target);
}

// Reads the file size from disk, so path must already exist; state is null for the national file
// and meta.json, leaving those counts at their defaults.
FileReport reportOf(const std::string &election, const std::filesystem::path &path, const StateBuild *state) {
    FileReport r;
    r.election = election;
    r.file = path.filename().string();
    r.bytes = std::filesystem::file_size(path);
    if (state != nullptr) {
        r.precincts = state->layout.precinctCount();
        // Vertex totals are counted the way the WKB blobs store them, summed over all precinct
        // shapes.
        for (const MultiPolygon &shape : state->layout.precinctShapes) r.precinctVertices += wkbPointCount(shape);
        r.counties = static_cast<int>(state->countyFips.size());
        r.districts = state->districtCount;
    }
    return r;
}

} // namespace

// Empty filters mean all elections and all sample states. One GEOS context and one atlas read
// serve every build. Reports come out per election as the national file, then each state file,
// then meta.json.
std::vector<FileReport> writeSampleElections(const GeneratorOptions &options) {
    const Atlas atlas = readAtlas(options.atlasPath);
    GeosContext geos;
    std::vector<FileReport> reports;
    for (const ElectionPlan &election : sampleElections()) {
        if (!options.elections.empty() && std::find(options.elections.begin(), options.elections.end(), election.name) == options.elections.end()) continue;
        const std::filesystem::path folder = options.outputDir / election.name;
        std::filesystem::create_directories(folder);
        std::map<int, StateSummary> summaries;
        std::vector<std::pair<std::string, std::string>> dbs; // label, file name
        std::vector<FileReport> stateReports;
        for (const std::string &code : sampleStateCodes()) {
            // Both sides go through the same code, so the filter matches any spelling that
            // stateByCode resolves to the same state.
            if (!options.states.empty() && std::find_if(options.states.begin(), options.states.end(), [&](const std::string &s) {
                    return stateByCode(s).code == code;
                }) == options.states.end()) {
                continue;
            }
            const StatePlan plan = sampleStatePlan(election, code);
            // The build is written and then discarded after its summary and report are taken, so
            // only one state's data is held at a time.
            const StateBuild state = buildState(geos, atlas, election, plan);
            const std::string file = stateFileName(election, code);
            writeStateDatabase(state, election, folder / file);
            StateSummary summary;
            summary.dbName = file;
            // The first contest's candidates supply the totals shown for this state in the
            // national file.
            for (const CandidateRow &c : state.contests.front().candidates) summary.votes.push_back({c.id, c.votes});
            summaries[state.facts->fips] = summary;
            dbs.push_back({state.name, file});
            stateReports.push_back(reportOf(election.name, folder / file, &state));
        }
        // The national file always covers every state, so states left out by the filter appear
        // with modeled totals and no db_name.
        writeNationalDatabase(atlas, election, summaries, folder / "National.db");
        // The national file is listed first in meta.json although it is written after the state
        // files.
        dbs.insert(dbs.begin(), {"National", "National.db"});
        writeMetaJson(election, dbs, folder);
        reports.push_back(reportOf(election.name, folder / "National.db", nullptr));
        for (FileReport &r : stateReports) reports.push_back(std::move(r));
        reports.push_back(reportOf(election.name, folder / "meta.json", nullptr));
    }
    return reports;
}

// Builds one state with a caller-chosen precinct count and vertex target; targetVertices replaces
// the default wiggle count. A special contest is placed in district 1 only when the state has more
// than one seat.
FileReport writeBenchmarkState(const BenchmarkOptions &options) {
    const Atlas atlas = readAtlas(options.atlasPath);
    GeosContext geos;
    ElectionPlan election{"Benchmark", 2020, false, options.seed, "Synthetic benchmark state."};
    const StateFacts &facts = stateByCode(options.state);
    StatePlan plan;
    plan.code = facts.code;
    plan.precincts = options.precincts;
    plan.districts = facts.houseSeats;
    plan.specialDistrict = facts.houseSeats > 1 ? 1 : -1;
    plan.noResidence = 2 + options.precincts / 3000;
    plan.twoCountyPrecincts = 1 + options.precincts / 4000;
    plan.layout.targetVertices = options.verticesPerPrecinct;
    plan.layout.twoCountyPrecincts = plan.twoCountyPrecincts;
    plan.layout.seed = hashCombine(options.seed, static_cast<std::uint64_t>(facts.fips));
    const StateBuild state = buildState(geos, atlas, election, plan);
    // Written straight to outputFile, again through a ".part" file and a rename.
    writeStateDatabase(state, election, options.outputFile);
    return reportOf(election.name, options.outputFile, &state);
}

// Builds every state, or the listed ones, in a single 2020-style election, splitting the precinct
// budget by population share.
std::vector<FileReport> writeNationalElection(const NationalOptions &options) {
    const Atlas atlas = readAtlas(options.atlasPath);
    GeosContext geos;
    const ElectionPlan election{options.election, 2020, false, options.seed,
                                std::string("A synthetic presidential election of the whole country, precinct by precinct.") +
                                    kDescriptionTail};
    std::vector<const StateFacts *> chosen;
    for (const StateFacts &facts : allStates()) {
        if (options.states.empty() || std::any_of(options.states.begin(), options.states.end(), [&](const std::string &code) {
                return stateByCode(code).code == facts.code;
            })) {
            chosen.push_back(&facts);
        }
    }
    // Population of the chosen states only, so the shares of the chosen states add up to one.
    long population = 0;
    for (const StateFacts *facts : chosen) population += facts->population;
    const std::filesystem::path folder = options.outputDir / election.name;
    std::filesystem::create_directories(folder);
    std::map<int, StateSummary> summaries;
    std::vector<std::pair<std::string, std::string>> dbs;
    std::vector<FileReport> stateReports;
    for (const StateFacts *facts : chosen) {
        StatePlan plan;
        plan.code = facts->code;
        // E.g. a state with 2% of the chosen population and a budget of 100000 gets lround(2000) =
        // 2000 precincts; the result is raised to minimumPrecincts when smaller, and is
        // minimumPrecincts whenever the total population is zero.
        const double share = population > 0 ? static_cast<double>(facts->population) / static_cast<double>(population) : 0.0;
        plan.precincts = std::max(options.minimumPrecincts, static_cast<int>(std::lround(share * options.precincts)));
        plan.districts = facts->houseSeats;
        plan.noResidence = 2 + plan.precincts / 3000;
        plan.twoCountyPrecincts = 1 + plan.precincts / 4000;
        plan.layout.targetVertices = options.verticesPerPrecinct;
        plan.layout.twoCountyPrecincts = plan.twoCountyPrecincts;
        plan.layout.seed = hashCombine(options.seed, static_cast<std::uint64_t>(facts->fips));
        const StateBuild state = buildState(geos, atlas, election, plan);
        const std::string file = stateFileName(election, facts->code);
        writeStateDatabase(state, election, folder / file);
        StateSummary summary;
        summary.dbName = file;
        for (const CandidateRow &c : state.contests.front().candidates) summary.votes.push_back({c.id, c.votes});
        summaries[facts->fips] = summary;
        dbs.push_back({state.name, file});
        stateReports.push_back(reportOf(election.name, folder / file, &state));
    }
    // As with the sample elections, states not chosen still appear in the national file with
    // modeled totals.
    writeNationalDatabase(atlas, election, summaries, folder / "National.db");
    dbs.insert(dbs.begin(), {"National", "National.db"});
    writeMetaJson(election, dbs, folder);
    std::vector<FileReport> reports;
    reports.push_back(reportOf(election.name, folder / "National.db", nullptr));
    for (FileReport &r : stateReports) reports.push_back(std::move(r));
    reports.push_back(reportOf(election.name, folder / "meta.json", nullptr));
    return reports;
}

// Writes only the state outlines from the atlas, in atlas order, with no generated data.
void writeStateOutlines(const std::string &atlasPath, const std::filesystem::path &path) {
    const Atlas atlas = readAtlas(atlasPath);
    if (!path.parent_path().empty()) {
        std::filesystem::create_directories(path.parent_path());
    }
    const std::filesystem::path part = freshPath(path);
    {
        SqliteFile db(part.string());
        beginFile(db);
        db.exec("CREATE TABLE states (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL)");
        {
            auto insert = db.prepare("INSERT INTO states (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
            for (const AtlasFeature &state : atlas.states) {
                const Point centre = snapToGrid(centroidOf(state.shape));
                // Atlas ids are zero-padded text, so "06" is stored as 6.
                insert.bind(1, static_cast<std::int64_t>(std::stoi(state.id))).bind(2, std::string_view(state.name));
                insert.bindBlob(3, toWkb(state.shape)).bind(4, centre.y).bind(5, centre.x).run();
            }
        }
        endFile(db);
    }
    std::filesystem::rename(part, path);
}

} // namespace ballotra::sample
