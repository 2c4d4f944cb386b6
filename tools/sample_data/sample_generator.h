#pragma once
// The sample elections: which elections and states exist, how one state is built (precincts,
// districts, results) and how the election folders are written (National.db, one database per
// state, meta.json). Everything is a pure function of the atlas file and the fixed seeds below.

#include "precinct_layout.h"
#include "state_catalog.h"
#include "topo_atlas.h"
#include "vote_model.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ballotra::sample {

class GeosContext;

struct ElectionPlan {
    std::string name;   // folder name, "Sample 2020"
    int year = 2020;
    bool legacy = false; // legacy: one contest, no elections/candidates/parties tables
    std::uint64_t seed = 0;
    std::string description;
};

// "Sample 2020" (with contests) and "Sample 2016" (legacy), in this order.
const std::vector<ElectionPlan> &sampleElections();
const ElectionPlan &sampleElection(const std::string &name);

// The sample states of every election: DE, IA, PA.
const std::vector<std::string> &sampleStateCodes();

// File name of a state's database in an election: "PA.db" in 2020, "pa-2016.db" in 2016; both
// start with the state code before any "-".
std::string stateFileName(const ElectionPlan &election, const std::string &code);

struct StatePlan {
    std::string code;
    int precincts = 0;          // target number of precincts (the result is within a few percent)
    int districts = 1;
    int specialDistrict = -1;   // district index with a special House contest, or -1
    int noResidence = 2;        // precincts without residents (named "No-Residence-...")
    int twoCountyPrecincts = 1; // precincts listed under two counties
    LayoutOptions layout;
};

// The parameters of a sample state in a sample election.
StatePlan sampleStatePlan(const ElectionPlan &election, const std::string &code);

struct StateBuild {
    const StateFacts *facts = nullptr;
    std::string name; // "Pennsylvania"
    std::vector<std::string> countyFips;  // per county index, "42001"
    std::vector<std::string> countyNames;
    PrecinctLayout layout;
    std::vector<std::string> precinctNames;
    std::vector<char> noResidence;
    std::vector<std::int64_t> voters;
    int districtCount = 1;
    std::vector<int> districtOf; // per precinct
    std::vector<MultiPolygon> districtShapes;
    std::vector<ContestData> contests; // President first

    std::int64_t precinctId(int index) const { return static_cast<std::int64_t>(facts->fips) * 100000 + index + 1; }
    std::int64_t districtId(int index) const { return static_cast<std::int64_t>(facts->fips) * 100 + index + 1; }
};

// Builds one state of an election from the atlas. Throws on malformed input.
StateBuild buildState(GeosContext &geos, const Atlas &atlas, const ElectionPlan &election, const StatePlan &plan);

// Writes the state database (modern or legacy by election.legacy) to `path`, replacing it.
void writeStateDatabase(const StateBuild &state, const ElectionPlan &election, const std::filesystem::path &path);

struct FileReport {
    std::string election;
    std::string file;
    std::uintmax_t bytes = 0;
    int precincts = 0;
    std::size_t precinctVertices = 0; // points of all precinct outlines as stored (rings closed)
    int counties = 0;
    int districts = 0;
};

struct GeneratorOptions {
    std::string atlasPath;
    std::filesystem::path outputDir;  // election folders are written inside it
    std::vector<std::string> elections; // names; empty: every sample election
    std::vector<std::string> states;    // state codes; empty: every sample state
};

// Writes the election folders; returns one report per file written, in writing order.
std::vector<FileReport> writeSampleElections(const GeneratorOptions &options);

// The Census outline of every state of the atlas in a database of its own: table states (id =
// state FIPS code, name, boundary as WKB, center_lat, center_lon). The program draws the
// states an election's national database lacks from it.
void writeStateOutlines(const std::string &atlasPath, const std::filesystem::path &path);

struct BenchmarkOptions {
    std::string atlasPath;
    std::filesystem::path outputFile;
    std::string state = "CA";
    int precincts = 20000;
    int verticesPerPrecinct = 150; // mean points per precinct outline, approximately
    std::uint64_t seed = 0xBE4C;
};

// Writes one large state database (modern, with contests) for benchmarks.
FileReport writeBenchmarkState(const BenchmarkOptions &options);

struct NationalOptions {
    std::string atlasPath;
    std::filesystem::path outputDir;     // the election folder is written inside it
    std::string election = "Synthetic Nation";
    std::vector<std::string> states;     // state codes; empty: the 50 states and DC
    int precincts = 175000;              // precincts of the whole country, shared by population
    int minimumPrecincts = 20;           // no state gets fewer
    int verticesPerPrecinct = 80;        // mean points per precinct outline, approximately
    std::uint64_t seed = 0x5A7E;
};

// Writes one modern election folder with a database for every chosen state (precincts in
// proportion to its population), National.db and meta.json: the whole country precinct by
// precinct, for benchmarks and tests of the national map. Returns one report per file.
std::vector<FileReport> writeNationalElection(const NationalOptions &options);

} // namespace ballotra::sample
