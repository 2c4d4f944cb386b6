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
#include <string>
#include <vector>

namespace ballotra::importer {

enum class InputFormat { Vest, Nyt, OpenElections, Medsl };

struct ImportOptions {
    InputFormat format = InputFormat::Vest;
    std::string election;
    std::string state;
    std::vector<std::string> inputs;   // vest, nyt: the one precinct file
    std::string results;               // openelections, medsl
    std::string boundaries;            // openelections, medsl
    std::string joinCounty;            // boundaries field matched to the results' county
    std::string joinPrecinct;          // boundaries field matched to the results' precinct
    std::string idField;
    std::string nameField;
    std::string countyField;
    std::string districtField;
    std::string districtsFile;
    std::string sourceCrs;
    std::string description;           // for a new election; "" gives a description naming the sources
    std::string atlasPath;             // the Census county and state outlines (us-atlas topology)
    std::filesystem::path databasesDir; // the program's Databases folder
    // Told at the start of each step of a long import ("reading precincts.shp", ...).
    std::function<void(const std::string &)> progress;
};

struct ImportResult {
    std::filesystem::path stateFile;
    int precincts = 0;
    int counties = 0;
    int districts = 0;
    int contests = 0;
    std::int64_t firstContestVotes = 0;
};

// Parses "county=FIELD,precinct=FIELD" (either part may be left out, not both).
void parseJoin(const std::string &text, ImportOptions &options);

// Runs the import. Throws ImportError (the data folder unchanged) on any refusal; notes go to
// `report`.
ImportResult runImport(const ImportOptions &options, ImportReport &report);

// The steps of runImport, for tests: reading and building the state without writing it.
ImportedState buildImportedState(const ImportOptions &options, GeosContext &geos, ImportReport &report);

} // namespace ballotra::importer
