#pragma once
// A thin owner of a GEOS (C API) context with RAII geometry handles and conversions to and from
// the generator's plain geometry types. Every GEOS failure becomes a std::runtime_error carrying
// GEOS's own message. Not thread-safe: one context per thread.

#include "geometry.h"

#include <geos_c.h>

#include <memory>
#include <string>
#include <vector>

namespace ballotra::sample {

class GeosContext {
public:
    struct GeomDeleter {
        GEOSContextHandle_t handle = nullptr;
        void operator()(GEOSGeometry *g) const {
            if (g != nullptr) GEOSGeom_destroy_r(handle, g);
        }
    };
    using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;

    struct PreparedDeleter {
        GEOSContextHandle_t handle = nullptr;
        void operator()(const GEOSPreparedGeometry *g) const {
            if (g != nullptr) GEOSPreparedGeom_destroy_r(handle, g);
        }
    };
    using Prepared = std::unique_ptr<const GEOSPreparedGeometry, PreparedDeleter>;

    GeosContext();
    ~GeosContext();
    GeosContext(const GeosContext &) = delete;
    GeosContext &operator=(const GeosContext &) = delete;

    GEOSContextHandle_t handle() const { return handle_; }

    // Takes ownership of a GEOS result; throws with the last GEOS message when it is null.
    Geom take(GEOSGeometry *g) const;
    Prepared prepare(const GEOSGeometry *g) const;

    Geom point(const Point &p) const;
    Geom multiPoint(const std::vector<Point> &points) const;
    Geom lineString(const std::vector<Point> &points) const;
    Geom polygon(const Polygon &polygon) const;
    Geom multiPolygon(const MultiPolygon &shape) const;
    // A collection of the given type (GEOS_MULTILINESTRING, GEOS_GEOMETRYCOLLECTION, ...) owning the parts.
    Geom collection(int type, std::vector<Geom> parts) const;

    // Every line string inside g (collections are walked), as point lists.
    std::vector<std::vector<Point>> lineStringsOf(const GEOSGeometry *g) const;
    // Every polygon inside g, as plain polygons (rings opened, orientation as stored by GEOS).
    MultiPolygon polygonsOf(const GEOSGeometry *g) const;

    double area(const GEOSGeometry *g) const;
    bool isValid(const GEOSGeometry *g) const;
    std::string validityReason(const GEOSGeometry *g) const;

    const std::string &lastError() const { return lastError_; }

private:
    Ring ringOf(const GEOSGeometry *ring) const;
    std::vector<Point> pointsOf(const GEOSCoordSequence *seq) const;
    GEOSCoordSequence *sequence(const std::vector<Point> &points, bool close) const;

    GEOSContextHandle_t handle_;
    std::string lastError_;
};

} // namespace ballotra::sample
