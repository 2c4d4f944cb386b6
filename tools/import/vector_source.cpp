#include "vector_source.h"

#include "geometry_ops.h"

#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace ballotra::importer {

namespace {

std::string lowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string gdalMessage() {
    const char *message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? std::string(message) : std::string("no reason given");
}

struct DatasetCloser {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation *ct) const { OGRCoordinateTransformation::DestroyCT(ct); }
};

} // namespace

void ensureGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        // Messages are read back with CPLGetLastErrorMsg and reported with the file they concern.
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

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

VectorTable readVectorFile(const std::string &path, const VectorReadOptions &options, GeosContext &geos,
                           ImportReport &report) {
    ensureGdal();
    VectorTable table;
    table.file = path;
    const std::string gdalPath = endsWith(lowerText(path), ".zip") && path.rfind("/vsi", 0) != 0 ? "/vsizip/" + path : path;
    CPLErrorReset();
    std::unique_ptr<GDALDataset, DatasetCloser> ds(
        GDALDataset::Open(gdalPath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) throw ImportError(path + ": cannot open as a vector file: " + gdalMessage());
    if (ds->GetLayerCount() < 1) throw ImportError(path + ": holds no layer");
    OGRLayer *layer = ds->GetLayer(0);

    OGRSpatialReference source;
    const OGRSpatialReference *fileCrs = layer->GetSpatialRef();
    if (fileCrs != nullptr) {
        source = *fileCrs;
    } else if (!options.sourceCrs.empty()) {
        if (source.SetFromUserInput(options.sourceCrs.c_str()) != OGRERR_NONE) {
            throw ImportError(path + ": unknown coordinate reference system \"" + options.sourceCrs + "\" (--source-crs)");
        }
    } else {
        throw ImportError(path + ": the file names no coordinate reference system; give one with --source-crs (for example EPSG:4269)");
    }
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference target;
    target.importFromEPSG(4326);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform;
    if (!source.IsSame(&target)) {
        CPLErrorReset();
        transform.reset(OGRCreateCoordinateTransformation(&source, &target));
        if (!transform) {
            throw ImportError(path + ": cannot convert its coordinate reference system to longitude/latitude: " + gdalMessage());
        }
    }

    OGRFeatureDefn *definition = layer->GetLayerDefn();
    const int fieldCount = definition->GetFieldCount();
    for (int i = 0; i < fieldCount; ++i) table.fieldNames.emplace_back(definition->GetFieldDefn(i)->GetNameRef());

    long number = 0;
    std::vector<unsigned char> wkb;
    int outOfRange = 0;
    layer->ResetReading();
    for (OGRFeatureUniquePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature())) {
        VectorFeature row;
        row.number = ++number;
        row.values.resize(static_cast<std::size_t>(fieldCount));
        for (int i = 0; i < fieldCount; ++i) {
            if (feature->IsFieldSetAndNotNull(i)) row.values[static_cast<std::size_t>(i)] = feature->GetFieldAsString(i);
        }
        const std::string where = path + ": feature " + std::to_string(row.number);
        OGRGeometry *geometry = feature->GetGeometryRef();
        if (geometry == nullptr || geometry->IsEmpty()) {
            if (options.polygonsOnly) report.note(where + ": no geometry; left out");
            table.features.push_back(std::move(row));
            continue;
        }
        std::unique_ptr<OGRGeometry> linear;
        if (geometry->hasCurveGeometry()) {
            linear.reset(geometry->getLinearGeometry());
            geometry = linear.get();
        }
        const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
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
        if (box.MinX < -180.0001 || box.MaxX > 180.0001 || box.MinY < -90.0001 || box.MaxY > 90.0001) {
            if (++outOfRange <= 3) report.refuse(where + ": coordinates lie outside longitude/latitude after conversion; is the coordinate reference system right?");
            else report.refuse(where + ": coordinates outside longitude/latitude");
            table.features.push_back(std::move(row));
            continue;
        }
        wkb.resize(static_cast<std::size_t>(geometry->WkbSize()));
        geometry->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso);
        GEOSGeometry *raw = GEOSGeomFromWKB_buf_r(geos.handle(), wkb.data(), wkb.size());
        if (raw == nullptr) {
            report.note(where + ": geometry GEOS cannot read (" + geos.lastError() + "); left out");
            table.features.push_back(std::move(row));
            continue;
        }
        row.geometry = validPolygonal(geos, geos.take(raw), where, report);
        table.features.push_back(std::move(row));
    }
    return table;
}

} // namespace ballotra::importer
