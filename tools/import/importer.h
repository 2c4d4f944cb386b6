#pragma once
// One run of `ballotra-import`: read the input files of one format, build the state in memory
// and write it into an election folder of the data folder.
//
//   vest           a precinct vector file whose results columns are named like G20PREDBID
//   nyt            precinct GeoJSON with GEOID, votes_dem, votes_rep, votes_total
//   openelections  a results CSV (county, precinct, office, district, party, candidate, votes)
//                  joined to a boundaries file
//   medsl          a long precinct-returns CSV (state_po, county_name, precinct, office,
//                  district, party_simplified, candidate, special, mode, votes) joined to a
//                  boundaries file
//
// Counties come from --county-field (a name or FIPS column) or else from the Census county
// outlines by each precinct's centre; districts from --district-field or --districts FILE (by
// centre), or there are none.

#include "import_model.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ballotra::importer {

enum class InputFormat { Vest, Nyt, OpenElections, Medsl, Columns };

// The format's name on the command line ("vest"); the format of a name, or none.
const char *formatName(InputFormat format);
std::optional<InputFormat> formatOf(const std::string &name);

struct ImportOptions {
    InputFormat format = InputFormat::Vest;
    std::string election;
    std::string state;
    std::vector<std::string> inputs;     // vest, nyt, columns: the precinct files (one layout)
    std::vector<std::string> results;    // openelections, medsl: results tables (CSV, or a zip holding one CSV)
    std::vector<std::string> boundaries; // openelections, medsl: precinct boundary files (one layout)
    std::string layer;                   // the layer of a multi-layer input
    std::string mapFile;                 // columns: the map of the columns (vest: overrides the columns it names)
    std::string joinCounty;              // boundaries field matched to the results' county
    std::string joinPrecinct;            // boundaries field matched to the results' precinct
    std::string idField;
    std::string nameField;
    std::string countyField;
    std::string districtField;
    std::string districtsFile;
    std::string sourceCrs;
    std::string description;           // for a new election; "" gives a description naming the sources
    std::string atlasPath;             // the Census county and state outlines (us-atlas topology)
    std::filesystem::path databasesDir; // the program's Databases folder
    std::vector<std::string> offices;  // only these offices; empty: all
    bool allowUnmatched = false;       // import a join that leaves out more than 1% of the votes
    bool missingVotesZero = false;     // count missing vote values as 0
    bool dryRun = false;               // build and check everything, write nothing
    // Told at the start of each step of a long import ("reading precincts.shp", ...) with the
    // share of the whole import done so far (0..1); also told the share alone within a step
    // (with the step's text repeated).
    std::function<void(const std::string &step, double fraction)> progress;
};

// What the import replaced in an election that already held the state.
struct ReplacedState {
    std::string name;      // "Illinois"
    long precincts = -1;   // in the database replaced; -1 when it could not be read
};

struct ImportResult {
    std::filesystem::path stateFile;
    int precincts = 0;
    int counties = 0;
    int districts = 0;
    int contests = 0;
    std::int64_t firstContestVotes = 0;
    std::optional<ReplacedState> replaced;
    long unmatchedRows = 0;           // rows left out by the join (only with --allow-unmatched above 1%)
    double unmatchedVoteShare = 0;
    bool dryRun = false;
    std::string stateName;            // "Illinois"
    // Every contest with its candidates' statewide totals, for previews.
    struct CandidateTotal {
        std::string id, name, partyId, district;
        std::int64_t votes = 0;
    };
    struct ContestTotals {
        std::string name, office;
        bool special = false;
        std::int64_t votes = 0;
        std::vector<CandidateTotal> candidates;
    };
    std::vector<ContestTotals> contestTotals;
};

// The one-line summary the command prints ("Imported IL into ...").
std::string summaryLine(const ImportOptions &options, const ImportResult &result);

// Parses "county=FIELD,precinct=FIELD" (either part may be left out, not both).
void parseJoin(const std::string &text, ImportOptions &options);

// Runs the import. Throws ImportError (the data folder unchanged) on any refusal; notes go to
// `report`.
ImportResult runImport(const ImportOptions &options, ImportReport &report);

// The steps of runImport, for tests: reading and building the state without writing it.
// `outcome` (may be null) receives what a join left out.
struct JoinOutcome;
ImportedState buildImportedState(const ImportOptions &options, GeosContext &geos, ImportReport &report, JoinOutcome *outcome = nullptr);

// What an import into this election would replace: the state's row and database, if any.
std::optional<ReplacedState> replacedState(const std::filesystem::path &databasesDir, const std::string &election,
                                           const ImportedState &state);

} // namespace ballotra::importer
