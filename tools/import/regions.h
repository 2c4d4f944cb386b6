#pragma once
// Counties and congressional districts of the imported precincts: which precinct lies in which
// region, the regions' ids and names, and their boundaries.

#include "import_model.h"
#include "topo_atlas.h"
#include "vector_source.h"

#include <string>
#include <utility>
#include <vector>

namespace ballotra::importer {

struct RegionIdentity {
    std::int64_t id = 0;
    std::string name;
    std::string number; // as candidates of districted offices name their district
};

// A district value ("3", "03", "PA-03", "AL") as a district of the state: "3" is id
// fips*100+3 named "District 3"; "AL" and "0" the at-large district; any other text an id above
// fips*100+50 (the `ordinal`-th such text) named by the text.
RegionIdentity districtIdentity(int fips, const std::string &value, int ordinal);

// Sets every precinct's county, in this order: from the county field when `fromField` (FIPS as
// an integer, a Real such as 173.0 or text, 3-digit county or 5-digit state+county, or a county
// name compared without letter case with the Census names of the state); else from the
// results' county name (`countyHint`) when it names a county of the state; else by the
// precinct's centre in the Census outlines. A field value that matches no county of the state
// is reported (count and first examples) and that precinct placed by its centre.
void assignCounties(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool fromField, ImportReport &report);

// Refuses (ImportError) when more than 5% of the precinct centres lie outside the state's Census
// outline, naming the state where most of them lie.
void checkPrecinctsInState(GeosContext &geos, const sample::Atlas &atlas, const ImportedState &state);

// The postal code of the state where most of the points lie, with how many lie there; "" when
// none lies in a state.
std::pair<std::string, int> stateOfMost(GeosContext &geos, const sample::Atlas &atlas, const std::vector<Point> &points);

// Sets every precinct's district from its district field (precincts with an empty value get none).
void assignDistrictsFromField(ImportedState &state);

// Sets every precinct's district by its centre among the polygons of a district file; the
// districts keep the file's polygons as their boundaries.
void assignDistrictsFromFile(GeosContext &geos, ImportedState &state, VectorTable districts, ImportReport &report);

// Builds the boundaries of counties, districts and the state (see the .cpp for which come from
// unions of precincts).
void buildRegionBoundaries(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool countiesFromField);

} // namespace ballotra::importer
