#pragma once
// Writes one state database of the sample generator out again in the public formats that
// ballotra-import reads, through GDAL: the precinct file with VEST-style results columns, NYT
// GeoJSON, boundaries plus an OpenElections or MEDSL results table. Tests import these files
// and compare the result with the source; the import benchmark uses the shapefile.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ballotra::importer::fixture {

struct SourceCandidate {
    std::string id;
    std::string name;
    std::string party; // "DEM"
    std::string district;
};

struct SourceContest {
    std::string office; // "President", "US Senate", "US House"
    bool special = false;
    std::vector<SourceCandidate> candidates;
    std::map<std::int64_t, std::map<int, std::int64_t>> votes; // precinct id → candidate index → votes

    std::string label() const { return office + (special ? " (Special)" : ""); }
};

struct SourcePrecinct {
    std::int64_t id = 0;
    std::string name;
    std::string wkb;        // longitude/latitude
    std::int64_t county = 0; // FIPS of the first county listing the precinct
    std::vector<std::int64_t> counties; // every county that lists it
    std::string countyName;
    int district = 0;       // district number (id % 100), 0 when none
};

struct SourceState {
    std::string code;
    std::vector<SourcePrecinct> precincts;
    std::vector<SourceContest> contests;
    std::map<std::int64_t, std::string> countyNames;
};

// Reads a state database written by the sample generator (with an elections table).
SourceState readSourceState(const std::string &path, const std::string &code);

// Adds `count` more contests made from the President's votes (each with its own office code
// and shuffled shares), so that a shapefile can carry as many contests as a real one.
void addDerivedContests(SourceState &state, int count);

struct VectorOptions {
    std::string driver = "ESRI Shapefile"; // any GDAL vector driver
    int epsg = 4326;                       // the coordinate reference system the file is written in
    bool withoutCrs = false;               // remove the .prj after writing (shapefiles)
    bool realVotes = false;                // votes as Real fields (123.0), as some offices publish them
    bool countyAsReal = false;             // COUNTYFP as a Real 3-digit county code (1.0) instead of "10001"
    std::map<std::string, std::string> renameColumns; // results column → the name written instead
    std::string layerName = "precincts";
    bool append = false;                   // add the layer to an existing file (GeoPackage)
};

// Boundaries with PRECINCTID, NAME, COUNTY, COUNTYFP, CD and, when `withResults`, one
// VEST-style column per contest and party (G20PREDxxx; US House as G20CON with CD).
void writeVectorFile(const SourceState &state, const std::string &path, const VectorOptions &options, bool withResults);

// The VEST column of a candidate of a contest.
std::string vestColumn(const SourceContest &contest, const SourceCandidate &candidate);

// NYT GeoJSON: GEOID (the precinct id), votes_dem, votes_rep, votes_total of the President contest.
void writeNytGeoJson(const SourceState &state, const std::string &path);

// Results tables keyed by county name and precinct name.
void writeOpenElectionsCsv(const SourceState &state, const std::string &path);
void writeMedslCsv(const SourceState &state, const std::string &path);

} // namespace ballotra::importer::fixture
