#pragma once
// Shared pieces of the importer tests: a generated sample state (once per test program), the
// election read back through the program's own repository, and a snapshot of a data folder.

#include "fixture_writer.h"
#include "importer.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ballotra::importer::test {

// The generated source state database of a sample state ("DE" or "IA" of "Sample 2020"),
// written once into a folder that lives as long as the test program.
const std::string &sourceDatabase(const std::string &code);
const fixture::SourceState &sourceState(const std::string &code);

// Options of an import into `dataDir`/Ballotra/Databases.
ImportOptions baseOptions(InputFormat format, const std::filesystem::path &dataDir, const std::string &election, const std::string &code);

// Votes by contest label, then region id, then party id.
using PartyVotes = std::map<std::string, std::map<std::int64_t, std::map<std::string, std::int64_t>>>;

struct ReadBack {
    std::map<std::int64_t, std::string> precinctNames;
    std::map<std::int64_t, std::int64_t> countyOf;   // precinct → county (the first that lists it)
    std::map<std::int64_t, std::int64_t> districtOf; // precinct → district
    std::map<std::int64_t, std::string> countyNames;
    std::map<std::int64_t, std::string> districtNames;
    PartyVotes byPrecinct, byCounty, byDistrict;
    std::map<std::string, std::map<std::string, std::int64_t>> byState; // contest label → party → votes
    std::vector<std::string> contestLabels;
    bool precinctsHaveBoundaries = true;
    // National.db
    std::map<std::int64_t, std::string> nationalDbNames; // state id → db_name
    std::map<std::string, std::int64_t> summaryByParty;  // the imported state's vote_summary, by party
    bool stateHasBoundary = false;
};

// Opens the election through DatabaseHelper and ElectionRepository, as the program does.
ReadBack readBack(const std::filesystem::path &dataDir, const std::string &election, const std::string &stateFile,
                  std::int64_t stateId);

// The same totals computed from the source (party ids mapped by `partyMap`, e.g. GRN → OTH).
struct Expected {
    PartyVotes byPrecinct, byCounty, byDistrict;
    std::map<std::string, std::map<std::string, std::int64_t>> byState;
};
Expected expectedTotals(const fixture::SourceState &source, const std::map<std::string, std::string> &partyMap,
                        bool skipSpecial, bool presidentOnly);

// Small files for tests.
void writeText(const std::filesystem::path &path, const std::string &text);
std::string readText(const std::filesystem::path &path);
// A square precinct as a GeoJSON feature (near Dover, Delaware, by default) with the given
// properties (JSON members without braces).
std::string squareFeature(double x, double y, const std::string &properties, double size = 0.01);
std::string featureCollection(const std::vector<std::string> &features);

// Every file under `root` with its bytes, for "nothing changed" checks.
std::map<std::string, std::string> snapshot(const std::filesystem::path &root);

} // namespace ballotra::importer::test
