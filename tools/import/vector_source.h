#pragma once
// Reading one vector file through GDAL: a shapefile (or a .zip holding one), GeoJSON,
// GeoPackage or anything else GDAL opens. Every geometry is reprojected to longitude/latitude,
// checked with GEOS and repaired with make-valid when it is invalid; what cannot be used is
// reported with the file and the feature number.

#include "import_model.h"

#include <string>
#include <vector>

namespace ballotra::importer {

struct VectorFeature {
    long number = 0;                  // 1-based position in the layer, as reported to the user
    std::vector<std::string> values;  // one text per field, "" for null
    GeosContext::Geom geometry;       // null: the feature has no usable polygon
};

struct VectorTable {
    std::string file;                     // as the user named it
    std::vector<std::string> fieldNames;  // as the file spells them
    std::vector<VectorFeature> features;

    // Index of a field by name, compared without letter case; -1 when absent.
    int fieldIndex(const std::string &name) const;
    // Like fieldIndex, but a missing field is an ImportError naming the file and the option.
    int requireField(const std::string &name, const std::string &what) const;
};

struct VectorReadOptions {
    std::string sourceCrs;   // used when the file has no coordinate reference system
    bool polygonsOnly = true; // features without an area are reported and dropped
};

// Reads the first layer of `path`. Throws ImportError when the file cannot be opened, has no
// layer, has no coordinate reference system (and none was given) or one that cannot be
// converted to longitude/latitude. Repairs and dropped features go to `report` as notes.
VectorTable readVectorFile(const std::string &path, const VectorReadOptions &options, GeosContext &geos,
                           ImportReport &report);

// Initialises GDAL's drivers once (thread-safe).
void ensureGdal();

} // namespace ballotra::importer
