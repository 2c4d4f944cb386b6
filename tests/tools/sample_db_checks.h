#pragma once
// Checks shared by the generator tests and the embedded-data test: they read a sample election
// folder the way an independent reader would (SQLite, GEOS's own WKB reader, nlohmann JSON) and
// report every property the program relies on through GoogleTest expectations.

#include "geos_context.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ballotra::test {

using sample::GeosContext;

struct RegionRow {
    std::int64_t id = 0;
    std::string name;
    GeosContext::Geom shape; // null when the boundary is NULL
    std::optional<double> centerLat, centerLon;
};

struct ResultRow {
    std::int64_t precinctId = 0;
    std::string candidateId; // text form
    std::int64_t votes = 0;
    std::optional<std::int64_t> electionId;
};

struct ContestRow {
    std::int64_t id = 0;
    std::string office;
    bool special = false;
    std::int64_t totalVotes = 0;
};

struct CandidateRow {
    std::string id;
    std::string name;
    std::string partyId;
    std::optional<std::string> district;
    std::int64_t electionId = 0;
    std::int64_t votes = 0;
};

struct PartyRow {
    std::string id;
    std::string code;
    std::int64_t color = 0;
    std::int64_t electionId = 0;
};

// Everything a state database holds, read once.
struct StateDb {
    std::filesystem::path path;
    std::map<std::string, std::string> meta;
    std::set<std::string> tables;
    std::vector<RegionRow> counties, districts, precincts;
    std::vector<std::pair<std::int64_t, std::int64_t>> countyPrecincts;   // county, precinct (row order)
    std::vector<std::pair<std::int64_t, std::int64_t>> districtPrecincts; // district, precinct
    std::vector<std::pair<std::int64_t, std::string>> stateRegions;       // region id, type
    std::map<std::int64_t, std::int64_t> registered;                      // precinct -> voters
    std::vector<ResultRow> results;
    std::vector<ContestRow> contests;     // empty for a legacy database
    std::vector<CandidateRow> candidates; // empty for a legacy database
    std::vector<PartyRow> parties;        // empty for a legacy database

    bool isLegacy() const { return tables.count("elections") == 0; }
    const RegionRow *precinct(std::int64_t id) const;
};

// Reads a state database (fails the calling test on unreadable boundaries).
StateDb readStateDb(GeosContext &geos, const std::filesystem::path &path);

struct StateExpectations {
    std::string stateName;
    int precincts = 0;       // approximate count (within 5%)
    int counties = 0;
    int districts = 0;
    bool senate = false;     // a "US Senate" contest (modern databases only)
    bool specialHouse = false;
};

// Column types, tables present for the format (modern or legacy), "state_name" in meta.
void checkSchema(const StateDb &db, const StateExpectations &expected);
// Precincts tile the state: no overlaps, and every border not on the state's edge is drawn with
// identical vertices by the two precincts on either side (also across county lines).
void checkSharedBorders(GeosContext &geos, const StateDb &db);
// County and district rows agree with the precinct rows and the membership tables.
void checkMembership(GeosContext &geos, const StateDb &db, const StateExpectations &expected);
// Districts are contiguous through shared borders, balanced by registered voters, and drawn as
// the union of their precincts.
void checkDistricts(GeosContext &geos, const StateDb &db);
// No-Residence precincts, a precinct under two counties, approximate counts.
void checkSpecialPrecincts(GeosContext &geos, const StateDb &db, const StateExpectations &expected);
// Contests, candidates, parties and results agree; turnout is plausible; results are smooth.
void checkResults(const StateDb &db, const StateExpectations &expected, const std::vector<std::string> &describedCandidates);

// National.db and meta.json of an election folder; gives back the meta.json candidate ids.
void checkElectionFolder(GeosContext &geos, const std::filesystem::path &folder, const std::vector<std::string> &expectedStateFiles,
                         std::vector<std::string> &candidateIds);

// The state code of a database file name as the program derives it: ".db" cut off, the text
// before the first "-", upper-cased; empty for "National".
std::string stateCodeOf(const std::string &fileName);

// All of the above for every state file of an election folder.
struct StateFileExpectations {
    std::string file;
    StateExpectations expected;
};
void checkElection(const std::filesystem::path &folder, const std::vector<StateFileExpectations> &states);

} // namespace ballotra::test
