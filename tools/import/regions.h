#pragma once
// Counties and congressional districts of the imported precincts: which precinct lies in which
// region, the regions' ids and names, and their boundaries.

#include "import_model.h"
#include "topo_atlas.h"
#include "vector_source.h"

#include <string>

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

// Sets every precinct's county. From the county field when `fromField` (a 5-digit FIPS code, a
// 3-digit county code or a county name; names and codes of the Census outlines give the
// counties their FIPS ids and names), else by the precinct's centre in the Census outlines.
void assignCounties(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool fromField, ImportReport &report);

// Sets every precinct's district from its district field (precincts with an empty value get none).
void assignDistrictsFromField(ImportedState &state);

// Sets every precinct's district by its centre among the polygons of a district file; the
// districts keep the file's polygons as their boundaries.
void assignDistrictsFromFile(GeosContext &geos, ImportedState &state, VectorTable districts, ImportReport &report);

// Builds the boundaries of counties, districts and the state (see the .cpp for which come from
// unions of precincts).
void buildRegionBoundaries(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool countiesFromField);

} // namespace ballotra::importer
