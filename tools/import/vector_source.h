#pragma once
// Reading vector files through GDAL: a shapefile (or a .zip holding one or several), GeoJSON,
// GeoPackage or anything else GDAL opens. Every geometry is reprojected to longitude/latitude,
// checked with GEOS and repaired with make-valid when it is invalid; what cannot be used is
// reported with the file and the feature number.
//
// Several files of one layout (a state published as one file per county) are read as one
// table; each feature remembers the file it came from, so messages name the right one.

#include "import_model.h"

#include <functional>
#include <string>
#include <vector>

namespace ballotra::importer {

struct VectorFeature {
    long number = 0;                  // 1-based position in its file's layer, as reported to the user
    int file = 0;                     // index into VectorTable::files
    std::vector<std::string> values;  // one text per field, "" for null
    GeosContext::Geom geometry;       // null: the feature has no usable polygon
    sample::MultiPolygon shape;       // the rings of `geometry` when they were read as they are (not
                                      // repaired), orientation as in the file; else empty
};

struct VectorTable {
    std::string file;                     // the first file, as the user named it
    std::vector<std::string> files;       // every file read into the table
    std::vector<std::string> fieldNames;  // as the first file spells them
    std::vector<bool> numericFields;      // Integer, Integer64 or Real in the first file
    std::vector<VectorFeature> features;

    // Index of a field by name, compared without letter case; -1 when absent.
    int fieldIndex(const std::string &name) const;
    // Like fieldIndex, but a missing field is an ImportError naming the file and the option.
    int requireField(const std::string &name, const std::string &what) const;
    // "precincts.shp: feature 12"
    std::string where(const VectorFeature &feature) const;
};

struct VectorReadOptions {
    std::string sourceCrs;    // the coordinate reference system of every input: it wins over the file's own
    std::string layer;        // the layer of a file with several; "" for a file with one
    bool polygonsOnly = true; // features without an area are reported and dropped
    // Told the share of the file read so far (0..1), every few hundred features.
    std::function<void(double)> fraction;
};

// Reads one layer of `path`. Throws ImportError when the file cannot be opened (saying why:
// "no such file", "not a zip file", "truncated GeoJSON at byte N", ...), has several layers
// and no --layer (listing them), lacks the named layer, has no coordinate reference system
// (and none was given) or one that cannot be converted to longitude/latitude. A field text
// longer than kMaxFieldText is refused naming the feature. Repairs and dropped features go to
// `report` as notes.
VectorTable readVectorFile(const std::string &path, const VectorReadOptions &options, GeosContext &geos,
                           ImportReport &report);

// Reads several files of one layout into one table: every file must have the fields of the
// first (compared without letter case, in any order); the values are put in the first file's
// field order.
VectorTable readVectorFiles(const std::vector<std::string> &paths, const VectorReadOptions &options, GeosContext &geos,
                            ImportReport &report);

// The names of the vector layers of a file (opened as readVectorFile opens it); throws
// ImportError as readVectorFile does when the file cannot be opened.
std::vector<std::string> vectorLayers(const std::string &path);

// Why a file cannot be read, for a message: "no such file", "not a zip file", "truncated
// GeoJSON at byte 1234", or `fallback` when none of the checks finds a reason.
std::string unreadableReason(const std::string &path, const std::string &fallback);

// Initialises GDAL's drivers once (thread-safe).
void ensureGdal();

} // namespace ballotra::importer
