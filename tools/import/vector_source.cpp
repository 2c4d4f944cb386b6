/*
 * Reads polygon features from vector files GDAL can open into a VectorTable. For each feature it
 * keeps the field values as text, the geometry converted to longitude/latitude (EPSG:4326) as GEOS
 * geometry, and, when no repair was needed, its rings as plain points. readVectorFile opens the
 * dataset, picks a layer, sets up the coordinate transformation, then walks the features once,
 * building GEOS geometry directly or through WKB before passing it through validPolygonal.
 * readVectorFiles reads several files with one field layout into a single table, marking each
 * feature with its file index. unreadableReason and RawOverflows turn failures into messages that
 * quote the file itself.
 */
#include "vector_source.h"

#include "geometry_ops.h"

#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

namespace ballotra::importer {

namespace {

// Lower-cases byte by byte with std::tolower. It is used for case-insensitive layer and field
// names and for file extensions.
std::string lowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Callers reset the GDAL error state first, so the message belongs to the operation just tried.
std::string gdalMessage(const std::string &fallback = "GDAL gave no reason") {
    const char *message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? std::string(message) : fallback;
}

// A .zip path is read through GDAL's /vsizip/ virtual file system, unless it is already a /vsi
// path.
bool isZipPath(const std::string &path) { return endsWith(lowerText(path), ".zip") && path.rfind("/vsi", 0) != 0; }

std::string gdalPathOf(const std::string &path) { return isZipPath(path) ? "/vsizip/" + path : path; }

struct DatasetCloser {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Opens a file read-only as vector data. A file that fails to open, or holds no layer, is refused
// with a reason.
Dataset openDataset(const std::string &path) {
    ensureGdal();
    // Clearing the last error first means gdalMessage reports only this open.
    CPLErrorReset();
    Dataset ds(GDALDataset::Open(gdalPathOf(path).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) throw ImportError(path + ": cannot open as a vector file: " + unreadableReason(path, gdalMessage()));
    if (ds->GetLayerCount() < 1) throw ImportError(path + ": holds no layer");
    return ds;
}

std::string layerList(GDALDataset &ds) {
    std::string names;
    for (int i = 0; i < ds.GetLayerCount(); ++i) names += (i ? ", " : "") + std::string(ds.GetLayer(i)->GetName());
    return names;
}

// A named layer is matched case-insensitively. Without a name, a single layer is taken and several
// layers are refused with their names listed.
OGRLayer *pickLayer(GDALDataset &ds, const std::string &path, const std::string &wanted) {
    if (!wanted.empty()) {
        for (int i = 0; i < ds.GetLayerCount(); ++i) {
            if (lowerText(ds.GetLayer(i)->GetName()) == lowerText(wanted)) return ds.GetLayer(i);
        }
        throw ImportError(path + ": no layer \"" + wanted + "\" (--layer); its layers: " + layerList(ds));
    }
    if (ds.GetLayerCount() > 1) {
        throw ImportError(path + ": holds " + std::to_string(ds.GetLayerCount()) + " layers; pick one with --layer NAME: " + layerList(ds));
    }
    return ds.GetLayer(0);
}

// The reference system's name with its authority code when both are known, for example "NAD83
// (EPSG:4269)".
std::string crsName(const OGRSpatialReference &crs) {
    const char *name = crs.GetName();
    const char *authority = crs.GetAuthorityName(nullptr);
    const char *code = crs.GetAuthorityCode(nullptr);
    std::string text = name != nullptr ? name : "unnamed";
    if (authority != nullptr && code != nullptr) text += std::string(" (") + authority + ":" + code + ")";
    return text;
}


struct TransformDeleter {
    void operator()(OGRCoordinateTransformation *ct) const { OGRCoordinateTransformation::DestroyCT(ct); }
};

// GDAL clamps a GeoJSON integer beyond the 64-bit range to INT64_MAX or INT64_MIN. The values
// as written, field by field in file order, so that a message can quote them.
class RawOverflows {
public:
    // Nothing is read until the first clamped value is met.
    explicit RawOverflows(std::string path) : path_(std::move(path)) {}
    // Returns this field's overflowing values in the order written, one per call. Once they run
    // out, the clamped text is returned with a note instead.
    std::string next(const std::string &field, const std::string &clamped) {
        if (!loaded_) load();
        std::vector<std::string> &list = byField_[field];
        std::size_t &used = used_[field];
        if (used < list.size()) return list[used++];
        return clamped + " (beyond the 64-bit range)";
    }

private:
    void load() {
        loaded_ = true;
        std::ifstream in(path_, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "NAME" : -?digits with at least 19 digits that do not fit.
        for (std::size_t i = text.find('"'); i != std::string::npos; i = text.find('"', i + 1)) {
            // Each quoted string is taken as a possible key; only one followed by a colon is a
            // key.
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) break;
            std::size_t j = close + 1;
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            // A string not followed by a colon is a value, and scanning resumes after its closing
            // quote.
            if (j >= text.size() || text[j] != ':') {
                i = close;
                continue;
            }
            ++j;
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            std::size_t k = j;
            if (k < text.size() && text[k] == '-') ++k;
            const std::size_t digitsStart = k;
            while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
            // 19 digits is the shortest length that can exceed INT64_MAX (9223372036854775807 has
            // 19). ERANGE from std::strtoll decides whether it actually does.
            if (k - digitsStart >= 19) {
                const std::string number = text.substr(j, k - j);
                errno = 0;
                (void)std::strtoll(number.c_str(), nullptr, 10);
                // The value is filed under the key text exactly as it appears between the quotes.
                if (errno == ERANGE) byField_[text.substr(i + 1, close - i - 1)].push_back(number);
            }
            i = close;
        }
    }
    std::string path_;
    bool loaded_ = false;
    // Overflowing values per field name, in file order.
    std::map<std::string, std::vector<std::string>> byField_;
    // How many values of each field next has already handed out.
    std::map<std::string, std::size_t> used_;
};

// A Polygon or MultiPolygon as GEOS geometry built straight from its coordinates (no WKB in
// between), with its rings (without the closing point) into `shape`. Null, and `shape` empty,
// for anything else and for a ring that is not closed or too short (the WKB path then reports
// it as GEOS does).
GEOSGeometry *polygonsToGeos(GEOSContextHandle_t h, const OGRGeometry *geometry, sample::MultiPolygon &shape,
                             std::vector<OGRRawPoint> &buffer) {
    shape.clear();
    std::vector<const OGRPolygon *> polygons;
    // Only Polygon and MultiPolygon are built here. Any other type, including GeometryCollection,
    // returns null and goes through WKB.
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    if (type == wkbPolygon) {
        polygons.push_back(geometry->toPolygon());
    } else if (type == wkbMultiPolygon) {
        for (const OGRPolygon *p : *geometry->toMultiPolygon()) polygons.push_back(p);
    } else {
        return nullptr;
    }
    // Every ring is checked before GEOS sees any.
    for (const OGRPolygon *p : polygons) {
        // A polygon without an exterior ring is left to the WKB path.
        if (p->getExteriorRing() == nullptr) return nullptr;
        for (const OGRLinearRing *ring : *p) {
            const int n = ring->getNumPoints();
            // Each ring needs at least four points, and its first and last points must be equal. A
            // triangle, for example, is written as four points.
            if (n < 4 || ring->getX(0) != ring->getX(n - 1) || ring->getY(0) != ring->getY(n - 1)) return nullptr;
        }
    }
    auto ringOf = [&](const OGRLinearRing *ring, sample::Ring &points) -> GEOSGeometry * {
        const int n = ring->getNumPoints();
        // The buffer is shared across rings and features, so it grows only as needed.
        buffer.resize(static_cast<std::size_t>(n));
        ring->getPoints(buffer.data());
        // The plain ring drops the closing point, so n points in the file give n-1 here.
        points.resize(static_cast<std::size_t>(n - 1));
        for (int i = 0; i + 1 < n; ++i) points[static_cast<std::size_t>(i)] = Point{buffer[static_cast<std::size_t>(i)].x, buffer[static_cast<std::size_t>(i)].y};
        static_assert(sizeof(OGRRawPoint) == 2 * sizeof(double));
        // Copies the x,y pairs straight from the buffer into a GEOS sequence, with no z and no m.
        // The static_assert checks the two-double layout this cast relies on.
        GEOSCoordSequence *sequence = GEOSCoordSeq_copyFromBuffer_r(h, reinterpret_cast<const double *>(buffer.data()), static_cast<unsigned>(n), 0, 0);
        return sequence == nullptr ? nullptr : GEOSGeom_createLinearRing_r(h, sequence);
    };
    std::vector<GEOSGeometry *> built;
    // Frees every polygon built so far, empties shape and returns null, so failure never leaves
    // partial rings behind.
    auto destroyAll = [&] {
        for (GEOSGeometry *g : built) GEOSGeom_destroy_r(h, g);
        shape.clear();
        return nullptr;
    };
    for (const OGRPolygon *p : polygons) {
        sample::Polygon polygon;
        GEOSGeometry *shell = ringOf(p->getExteriorRing(), polygon.shell);
        if (shell == nullptr) return destroyAll();
        std::vector<GEOSGeometry *> holes;
        bool ok = true;
        // The loop stops at the first hole that cannot be built.
        for (int i = 0; i < p->getNumInteriorRings() && ok; ++i) {
            polygon.holes.emplace_back();
            GEOSGeometry *hole = ringOf(p->getInteriorRing(i), polygon.holes.back());
            if (hole == nullptr) ok = false;
            else holes.push_back(hole);
        }
        GEOSGeometry *made = ok ? GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size())) : nullptr;
        // On failure the shell, the holes built so far and the earlier polygons are all destroyed.
        if (made == nullptr) {
            GEOSGeom_destroy_r(h, shell);
            for (GEOSGeometry *hole : holes) GEOSGeom_destroy_r(h, hole);
            return destroyAll();
        }
        built.push_back(made);
        shape.push_back(std::move(polygon));
    }
    // A single Polygon is returned as is, without wrapping it in a collection.
    if (type == wkbPolygon) return built.front();
    GEOSGeometry *multi = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, built.data(), static_cast<unsigned>(built.size()));
    if (multi == nullptr) return destroyAll();
    return multi;
}

} // namespace

// Registers GDAL drivers once per process, even when several threads call it.
void ensureGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        // Messages are read back with CPLGetLastErrorMsg and reported with the file they concern.
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

// Case-insensitive; the first matching field wins, and -1 means there is none.
int VectorTable::fieldIndex(const std::string &name) const {
    const std::string wanted = lowerText(name);
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        if (lowerText(fieldNames[i]) == wanted) return static_cast<int>(i);
    }
    return -1;
}

int VectorTable::requireField(const std::string &name, const std::string &what) const {
    const int index = fieldIndex(name);
    if (index < 0) throw ImportError(file + ": no field \"" + name + "\" (" + what + ")");
    return index;
}

// Names the feature's own input file when its file index is valid, as set by readVectorFiles.
// Otherwise it names the table's file.
std::string VectorTable::where(const VectorFeature &feature) const {
    const std::string &name = feature.file >= 0 && static_cast<std::size_t>(feature.file) < files.size() ? files[static_cast<std::size_t>(feature.file)] : file;
    return name + ": feature " + std::to_string(feature.number);
}

// Looks at the file itself to give a more specific reason than GDAL's. Otherwise it returns the
// fallback.
std::string unreadableReason(const std::string &path, const std::string &fallback) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Virtual /vsi paths are not on disk, so they cannot be inspected.
    if (path.rfind("/vsi", 0) == 0) return fallback;
    if (!fs::exists(path, error)) return "no such file";
    if (fs::is_directory(path, error)) return fallback;
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be read (permission denied?)";
    char magic[4] = {0, 0, 0, 0};
    in.read(magic, 4);
    const std::streamsize got = in.gcount();
    // Zero bytes read from a readable file means it is empty.
    if (got == 0) return "the file is empty";
    const std::string lower = lowerText(path);
    if (endsWith(lower, ".zip")) {
        // A zip archive starts with the bytes "PK". Anything else is not a zip.
        if (got < 4 || magic[0] != 'P' || magic[1] != 'K') return "not a zip file";
        return "the zip holds no file GDAL reads as vector data (" + fallback + ")";
    }
    std::size_t firstByte = 0;
    while (firstByte < static_cast<std::size_t>(got) && std::isspace(static_cast<unsigned char>(magic[firstByte]))) ++firstByte;
    // JSON is guessed from the extension, or from a first non-space byte of { or [ among the first
    // four bytes.
    const bool looksJson = endsWith(lower, ".geojson") || endsWith(lower, ".json") ||
                           (firstByte < static_cast<std::size_t>(got) && (magic[firstByte] == '{' || magic[firstByte] == '['));
    if (looksJson) {
        in.clear();
        in.seekg(0);
        try {
            // The whole file is parsed only to find where it breaks.
            const nlohmann::json parsed = nlohmann::json::parse(in);
            (void)parsed;
        } catch (const nlohmann::json::parse_error &e) {
            const std::size_t size = static_cast<std::size_t>(fs::file_size(path, error));
            // An error at or past the file's size means the text was cut short rather than
            // malformed.
            if (e.byte >= size) return "truncated GeoJSON at byte " + std::to_string(size);
            return "not valid JSON at byte " + std::to_string(e.byte);
        } catch (const std::exception &) {
        }
        // Reached when the file parses as JSON, or fails for a reason other than syntax.
        return "JSON that is not GeoJSON (" + fallback + ")";
    }
    return fallback;
}

std::vector<std::string> vectorLayers(const std::string &path) {
    Dataset ds = openDataset(path);
    std::vector<std::string> names;
    for (int i = 0; i < ds->GetLayerCount(); ++i) names.emplace_back(ds->GetLayer(i)->GetName());
    return names;
}

// Reads one layer into a table. Every feature gives a row, even one whose geometry is missing, not
// polygonal, or out of range; such rows have no geometry.
VectorTable readVectorFile(const std::string &path, const VectorReadOptions &options, GeosContext &geos,
                           ImportReport &report) {
    VectorTable table;
    table.file = path;
    table.files = {path};
    Dataset ds = openDataset(path);
    OGRLayer *layer = pickLayer(*ds, path, options.layer);

    OGRSpatialReference source;
    const OGRSpatialReference *fileCrs = layer->GetSpatialRef();
    // --source-crs overrides the file's own reference system. A note is written when the two
    // differ.
    if (!options.sourceCrs.empty()) {
        if (source.SetFromUserInput(options.sourceCrs.c_str()) != OGRERR_NONE) {
            throw ImportError(path + ": unknown coordinate reference system \"" + options.sourceCrs + "\" (--source-crs)");
        }
        if (fileCrs != nullptr && !fileCrs->IsSame(&source)) {
            report.note(path + ": the file names its coordinate reference system " + crsName(*fileCrs) + "; --source-crs " +
                        options.sourceCrs + " wins");
        }
    } else if (fileCrs != nullptr) {
        source = *fileCrs;
    } else {
        // Without any reference system the coordinates cannot be converted, so the file is
        // refused.
        throw ImportError(path + ": the file names no coordinate reference system; give one with --source-crs (for example EPSG:4269)");
    }
    // Traditional GIS order keeps x as longitude and y as latitude on both sides. The range check
    // below relies on that order.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference target;
    target.importFromEPSG(4326);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform;
    // No transformation is set up when the source already is EPSG:4326.
    if (!source.IsSame(&target)) {
        CPLErrorReset();
        transform.reset(OGRCreateCoordinateTransformation(&source, &target));
        if (!transform) {
            throw ImportError(path + ": cannot convert its coordinate reference system to longitude/latitude: " + gdalMessage());
        }
    }

    OGRFeatureDefn *definition = layer->GetLayerDefn();
    const int fieldCount = definition->GetFieldCount();
    for (int i = 0; i < fieldCount; ++i) {
        const OGRFieldDefn *field = definition->GetFieldDefn(i);
        table.fieldNames.emplace_back(field->GetNameRef());
        const OGRFieldType type = field->GetType();
        // numericFields runs parallel to fieldNames: true for integer, 64-bit integer and real
        // fields.
        table.numericFields.push_back(type == OFTInteger || type == OFTInteger64 || type == OFTReal);
    }

    std::vector<bool> integer64;
    // Only 64-bit integer fields can hold GDAL's clamped extremes.
    for (int i = 0; i < fieldCount; ++i) integer64.push_back(definition->GetFieldDefn(i)->GetType() == OFTInteger64);
    RawOverflows overflows(path);
    // Passing FALSE avoids a forced scan. A count of zero or below then turns progress reporting
    // off.
    const GIntBig featureCount = layer->GetFeatureCount(FALSE);
    long number = 0;
    std::vector<unsigned char> wkb;
    std::vector<OGRRawPoint> points;
    int outOfRange = 0;
    layer->ResetReading();
    CPLErrorReset();
    for (OGRFeatureUniquePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature())) {
        throwIfCancelled();
        VectorFeature row;
        row.number = ++number;
        // Progress is reported every 256 features, capped at 1.
        if (options.fraction && featureCount > 0 && number % 256 == 0) options.fraction(std::min(1.0, double(number) / double(featureCount)));
        row.values.resize(static_cast<std::size_t>(fieldCount));
        const std::string where = path + ": feature " + std::to_string(row.number);
        for (int i = 0; i < fieldCount; ++i) {
            // An unset or null field keeps an empty string.
            if (!feature->IsFieldSetAndNotNull(i)) continue;
            const char *text = feature->GetFieldAsString(i);
            const std::size_t length = std::strlen(text);
            // Overlong text is refused and the field is left empty.
            if (length > kMaxFieldText) {
                report.refuse(where + ": field " + table.fieldNames[static_cast<std::size_t>(i)] + " holds " + withCommas(static_cast<std::int64_t>(length)) +
                              " characters (at most " + withCommas(static_cast<std::int64_t>(kMaxFieldText)) + ")");
                continue;
            }
            row.values[static_cast<std::size_t>(i)].assign(text, length);
            // Only the exact INT64_MAX and INT64_MIN texts trigger the lookup of the value as
            // written.
            if (integer64[static_cast<std::size_t>(i)] && (std::strcmp(text, "9223372036854775807") == 0 || std::strcmp(text, "-9223372036854775808") == 0)) {
                row.values[static_cast<std::size_t>(i)] = overflows.next(table.fieldNames[static_cast<std::size_t>(i)], text);
            }
        }
        OGRGeometry *geometry = feature->GetGeometryRef();
        // The row is kept with its values but no geometry. The note is written only when polygons
        // alone are wanted.
        if (geometry == nullptr || geometry->IsEmpty()) {
            if (options.polygonsOnly) report.note(where + ": no geometry; left out");
            table.features.push_back(std::move(row));
            continue;
        }
        std::unique_ptr<OGRGeometry> linear;
        // Curved geometry is replaced by a linear copy, owned by linear until the end of this
        // iteration.
        if (geometry->hasCurveGeometry()) {
            linear.reset(geometry->getLinearGeometry());
            geometry = linear.get();
        }
        const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
        // GeometryCollection also passes, and is later read through WKB.
        if (type != wkbPolygon && type != wkbMultiPolygon && type != wkbGeometryCollection) {
            if (options.polygonsOnly) report.note(where + ": " + OGRGeometryTypeToName(type) + " instead of a polygon; left out");
            table.features.push_back(std::move(row));
            continue;
        }
        if (geometry->getCoordinateDimension() != 2) geometry->flattenTo2D();
        if (transform) {
            CPLErrorReset();
            if (geometry->transform(transform.get()) != OGRERR_NONE) {
                throw ImportError(where + ": cannot convert to longitude/latitude: " + gdalMessage());
            }
        }
        OGREnvelope box;
        geometry->getEnvelope(&box);
        // Allows a margin of 0.0001 degrees beyond the valid longitude/latitude range.
        if (box.MinX < -180.0001 || box.MaxX > 180.0001 || box.MinY < -90.0001 || box.MaxY > 90.0001) {
            // The first three such features carry the hint about the reference system; later ones
            // carry a short message.
            if (++outOfRange <= 3) report.refuse(where + ": coordinates lie outside longitude/latitude after conversion; is the coordinate reference system right?");
            else report.refuse(where + ": coordinates outside longitude/latitude");
            table.features.push_back(std::move(row));
            continue;
        }
        sample::MultiPolygon shape;
        GEOSGeometry *raw = polygonsToGeos(geos.handle(), geometry, shape, points);
        if (raw == nullptr) {
            // The WKB route serves collections and the rings polygonsToGeos rejects, so that GEOS
            // reports those.
            wkb.resize(static_cast<std::size_t>(geometry->WkbSize()));
            geometry->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso);
            raw = GEOSGeomFromWKB_buf_r(geos.handle(), wkb.data(), wkb.size());
        }
        if (raw == nullptr) {
            report.note(where + ": geometry GEOS cannot read (" + geos.lastError() + "); left out");
            table.features.push_back(std::move(row));
            continue;
        }
        // validPolygonal may return a repaired geometry in place of raw.
        row.geometry = validPolygonal(geos, geos.take(raw), where, report);
        // The rings read are the geometry's only when it was not repaired.
        if (row.geometry.get() == raw) row.shape = std::move(shape);
        table.features.push_back(std::move(row));
    }
    // A reader that stopped on an error (a GeoJSON cut short) ends the layer early: say so
    // instead of importing the part before the cut.
    if (CPLGetLastErrorType() >= CE_Failure) {
        // The feature number quoted is the last one read before the failure.
        throw ImportError(path + ": reading stopped after feature " + std::to_string(number) + ": " +
                          unreadableReason(path, gdalMessage()));
    }
    return table;
}

VectorTable readVectorFiles(const std::vector<std::string> &paths, const VectorReadOptions &options, GeosContext &geos,
                            ImportReport &report) {
    // A call with no paths is refused at once.
    if (paths.empty()) throw ImportError("no input file");
    VectorTable all;
    std::set<std::string> seen;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        // Paths are compared after being made absolute and lexically normalised, so "a.shp" and
        // "./a.shp" count as one file. Symbolic links are not resolved.
        if (!seen.insert(std::filesystem::absolute(paths[k]).lexically_normal().string()).second) {
            throw ImportError(paths[k] + ": given twice");
        }
        VectorReadOptions one = options;
        if (options.fraction) {
            // File k of n at fraction f reports (k+f)/n. The second of four files, half read,
            // reports (1+0.5)/4 = 0.375.
            one.fraction = [&, k](double f) { options.fraction((double(k) + f) / double(paths.size())); };
        }
        VectorTable table = readVectorFile(paths[k], one, geos, report);
        // The first file's field layout becomes the layout of the whole table.
        if (k == 0) {
            all = std::move(table);
            continue;
        }
        // Same layout: every field of the first file, found by name.
        std::vector<int> source(all.fieldNames.size(), -1);
        // Fields are matched by case-insensitive name. Fields present only in later files are
        // dropped.
        for (std::size_t i = 0; i < all.fieldNames.size(); ++i) {
            source[i] = table.fieldIndex(all.fieldNames[i]);
            if (source[i] < 0) {
                throw ImportError(paths[k] + ": no field \"" + all.fieldNames[i] + "\" that " + paths[0] +
                                  " has; several inputs must share one layout");
            }
        }
        // Index of this path in all.files, which where uses to name the feature's own file.
        const int fileIndex = static_cast<int>(all.files.size());
        all.files.push_back(paths[k]);
        for (VectorFeature &f : table.features) {
            VectorFeature row;
            row.number = f.number;
            row.file = fileIndex;
            row.values.resize(all.fieldNames.size());
            // Values are reordered into the first file's field order.
            for (std::size_t i = 0; i < source.size(); ++i) row.values[i] = std::move(f.values[static_cast<std::size_t>(source[i])]);
            row.geometry = std::move(f.geometry);
            row.shape = std::move(f.shape);
            all.features.push_back(std::move(row));
        }
    }
    return all;
}

} // namespace ballotra::importer
