#include "geometry_ops.h"

#include "wkb_writer.h"

#include <cmath>

namespace ballotra::importer {

namespace {

bool isPolygonal(int type) { return type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON; }

} // namespace

GeosContext::Geom validPolygonal(GeosContext &geos, GeosContext::Geom geometry, const std::string &where, ImportReport &report) {
    GEOSContextHandle_t h = geos.handle();
    const char valid = GEOSisValid_r(h, geometry.get());
    if (valid == 1 && isPolygonal(GEOSGeomTypeId_r(h, geometry.get()))) return geometry;
    if (valid != 1) {
        std::string reason = "invalid";
        if (char *text = GEOSisValidReason_r(h, geometry.get())) {
            reason = text;
            GEOSFree_r(h, text);
        }
        GEOSGeometry *repaired = GEOSMakeValid_r(h, geometry.get());
        if (repaired == nullptr) {
            report.note(where + ": invalid geometry (" + reason + ") that make-valid could not repair; left out");
            return {};
        }
        geometry = geos.take(repaired);
        report.note(where + ": invalid geometry (" + reason + "); repaired");
    }
    // Keep only the parts with an area (make-valid may leave lines or points beside them).
    sample::MultiPolygon polygons = geos.polygonsOf(geometry.get());
    if (polygons.empty()) {
        report.note(where + ": no area left after repair; left out");
        return {};
    }
    if (GEOSGeomTypeId_r(h, geometry.get()) == GEOS_GEOMETRYCOLLECTION) {
        GeosContext::Geom rebuilt = geos.multiPolygon(polygons);
        if (GEOSisValid_r(h, rebuilt.get()) != 1) rebuilt = geos.take(GEOSUnaryUnion_r(h, rebuilt.get()));
        return rebuilt;
    }
    return geometry;
}

GeosContext::Geom unionOf(GeosContext &geos, const std::vector<const GEOSGeometry *> &parts) {
    GEOSContextHandle_t h = geos.handle();
    if (parts.empty()) return geos.take(GEOSGeom_createEmptyPolygon_r(h));
    std::vector<GeosContext::Geom> clones;
    clones.reserve(parts.size());
    double areaSum = 0;
    for (const GEOSGeometry *p : parts) {
        clones.push_back(geos.take(GEOSGeom_clone_r(h, p)));
        areaSum += geos.area(p);
    }
    GeosContext::Geom all = geos.collection(GEOS_GEOMETRYCOLLECTION, std::move(clones));
    if (GEOSGeometry *coverage = GEOSCoverageUnion_r(h, all.get())) {
        GeosContext::Geom result = geos.take(coverage);
        // Overlapping or not exactly matching edges make the coverage union wrong; it is kept
        // only when it is valid and keeps the total area.
        const double area = geos.area(result.get());
        if (GEOSisValid_r(h, result.get()) == 1 && isPolygonal(GEOSGeomTypeId_r(h, result.get())) &&
            std::abs(area - areaSum) <= 1e-9 * std::max(1.0, areaSum)) {
            return result;
        }
    }
    return geos.take(GEOSUnaryUnion_r(h, all.get()));
}

Point pointInside(GeosContext &geos, const GEOSGeometry *geometry) {
    GEOSContextHandle_t h = geos.handle();
    GeosContext::Geom point = geos.take(GEOSGetCentroid_r(h, geometry));
    if (GEOSisEmpty_r(h, point.get()) == 1 || GEOSIntersects_r(h, geometry, point.get()) != 1) {
        point = geos.take(GEOSPointOnSurface_r(h, geometry));
    }
    double x = 0, y = 0;
    GEOSGeomGetX_r(h, point.get(), &x);
    GEOSGeomGetY_r(h, point.get(), &y);
    return {x, y};
}

std::string wkbOf(GeosContext &geos, const GEOSGeometry *geometry) {
    sample::MultiPolygon shape = geos.polygonsOf(geometry);
    sample::normaliseOrientation(shape);
    return sample::toWkb(shape);
}

} // namespace ballotra::importer
