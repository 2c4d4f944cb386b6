/*
 * Wraps a reentrant GEOS context so the generator can build GEOS geometries from its plain Point
 * and Polygon types and read results back. The constructor registers storeMessage with the address
 * of lastError_, so each failure check in take, prepare, sequence, area and the rest can append
 * the latest GEOS message to the std::runtime_error it throws. Builders go from points to
 * coordinate sequences to rings, polygons and collections, handing ownership to GEOS at each step.
 * Readers walk nested collections recursively and turn closed GEOS rings back into open ones.
 */
#include "geos_context.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace ballotra::sample {

namespace {

// GEOS passes back the userData given at registration, which here is always &lastError_. Each
// message replaces the previous one, so only the latest survives. A null message empties the
// string.
void storeMessage(const char *message, void *userData) {
    auto *target = static_cast<std::string *>(userData);
    *target = message != nullptr ? message : "";
}

} // namespace

GeosContext::GeosContext() : handle_(GEOS_init_r()) {
    if (handle_ == nullptr) throw std::runtime_error("GEOS_init_r failed");
    // GEOS keeps the address of lastError_, so the object must never change place. The header
    // deletes copying, and with no move members declared it cannot be moved either.
    GEOSContext_setErrorMessageHandler_r(handle_, &storeMessage, &lastError_);
}

GeosContext::~GeosContext() { GEOS_finish_r(handle_); }

// The deleter carries the handle so that destruction goes through this same context. A null g
// means the GEOS call already failed and left its message in lastError_.
GeosContext::Geom GeosContext::take(GEOSGeometry *g) const {
    if (g == nullptr) throw std::runtime_error("GEOS operation failed: " + lastError_);
    return Geom(g, GeomDeleter{handle_});
}

GeosContext::Prepared GeosContext::prepare(const GEOSGeometry *g) const {
    const GEOSPreparedGeometry *p = GEOSPrepare_r(handle_, g);
    if (p == nullptr) throw std::runtime_error("GEOSPrepare failed: " + lastError_);
    return Prepared(p, PreparedDeleter{handle_});
}

// GEOS rings must be closed. With close set, the first point is appended only when it is not
// already repeated: an open 4-point square becomes 5 coordinates, an already closed 5-point list
// stays at 5. Empty input is never closed.
GEOSCoordSequence *GeosContext::sequence(const std::vector<Point> &points, bool close) const {
    const bool addClosing = close && !points.empty() && !(points.front() == points.back());
    const auto n = static_cast<unsigned>(points.size() + (addClosing ? 1 : 0));
    std::vector<double> buffer;
    buffer.reserve(2 * n);
    for (const Point &p : points) {
        buffer.push_back(p.x);
        buffer.push_back(p.y);
    }
    if (addClosing) {
        buffer.push_back(points.front().x);
        buffer.push_back(points.front().y);
    }
    // 2D only: hasZ and hasM are 0, which matches the interleaved x,y buffer built above.
    GEOSCoordSequence *seq = GEOSCoordSeq_copyFromBuffer_r(handle_, buffer.data(), n, 0, 0);
    if (seq == nullptr) throw std::runtime_error("GEOSCoordSeq_copyFromBuffer failed: " + lastError_);
    return seq;
}

GeosContext::Geom GeosContext::point(const Point &p) const {
    return take(GEOSGeom_createPointFromXY_r(handle_, p.x, p.y));
}

GeosContext::Geom GeosContext::multiPoint(const std::vector<Point> &points) const {
    std::vector<Geom> parts;
    parts.reserve(points.size());
    for (const Point &p : points) parts.push_back(point(p));
    return collection(GEOS_MULTIPOINT, std::move(parts));
}

GeosContext::Geom GeosContext::lineString(const std::vector<Point> &points) const {
    return take(GEOSGeom_createLineString_r(handle_, sequence(points, false)));
}

GeosContext::Geom GeosContext::polygon(const Polygon &polygon) const {
    // The new ring takes ownership of the sequence.
    GEOSGeometry *shell = GEOSGeom_createLinearRing_r(handle_, sequence(polygon.shell, true));
    if (shell == nullptr) throw std::runtime_error("GEOSGeom_createLinearRing failed: " + lastError_);
    std::vector<GEOSGeometry *> holes;
    holes.reserve(polygon.holes.size());
    for (const Ring &h : polygon.holes) {
        GEOSGeometry *hole = GEOSGeom_createLinearRing_r(handle_, sequence(h, true));
        // Rings built so far are not yet owned by any polygon, so they are destroyed here before
        // throwing.
        if (hole == nullptr) {
            for (GEOSGeometry *done : holes) GEOSGeom_destroy_r(handle_, done);
            GEOSGeom_destroy_r(handle_, shell);
            throw std::runtime_error("GEOSGeom_createLinearRing failed: " + lastError_);
        }
        holes.push_back(hole);
    }
    // The polygon takes ownership of the shell and the holes; take turns a null result into an
    // exception.
    return take(GEOSGeom_createPolygon_r(handle_, shell, holes.data(), static_cast<unsigned>(holes.size())));
}

GeosContext::Geom GeosContext::multiPolygon(const MultiPolygon &shape) const {
    std::vector<Geom> parts;
    parts.reserve(shape.size());
    for (const Polygon &p : shape) parts.push_back(polygon(p));
    return collection(GEOS_MULTIPOLYGON, std::move(parts));
}

GeosContext::Geom GeosContext::collection(int type, std::vector<Geom> parts) const {
    std::vector<GEOSGeometry *> raw;
    raw.reserve(parts.size());
    // release hands each part over to the collection, so the Geom handles left in parts are empty
    // and delete nothing when they go out of scope.
    for (Geom &g : parts) raw.push_back(g.release());
    return take(GEOSGeom_createCollection_r(handle_, type, raw.data(), static_cast<unsigned>(raw.size())));
}

std::vector<Point> GeosContext::pointsOf(const GEOSCoordSequence *seq) const {
    unsigned n = 0;
    GEOSCoordSeq_getSize_r(handle_, seq, &n);
    std::vector<double> buffer(2 * static_cast<std::size_t>(n));
    // The copy is skipped for zero points, and a return of 0 means failure. If getSize itself
    // fails, n stays 0 and the result is empty.
    if (n > 0 && GEOSCoordSeq_copyToBuffer_r(handle_, seq, buffer.data(), 0, 0) == 0) {
        throw std::runtime_error("GEOSCoordSeq_copyToBuffer failed: " + lastError_);
    }
    std::vector<Point> points(n);
    for (unsigned i = 0; i < n; ++i) points[i] = Point{buffer[2 * i], buffer[2 * i + 1]};
    return points;
}

Ring GeosContext::ringOf(const GEOSGeometry *ring) const {
    Ring r = pointsOf(GEOSGeom_getCoordSeq_r(handle_, ring));
    // The repeated closing point is dropped so the ring matches the open form used in geometry.h.
    // A single-point ring is left as it is.
    if (r.size() > 1 && r.front() == r.back()) r.pop_back();
    return r;
}

std::vector<std::vector<Point>> GeosContext::lineStringsOf(const GEOSGeometry *g) const {
    std::vector<std::vector<Point>> lines;
    const int type = GEOSGeomTypeId_r(handle_, g);
    // Other types, such as points or polygons, contribute nothing. Nested collections are
    // flattened into one list in traversal order.
    if (type == GEOS_LINESTRING || type == GEOS_LINEARRING) {
        lines.push_back(pointsOf(GEOSGeom_getCoordSeq_r(handle_, g)));
    } else if (type == GEOS_MULTILINESTRING || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(handle_, g);
        for (int i = 0; i < n; ++i) {
            auto part = lineStringsOf(GEOSGetGeometryN_r(handle_, g, i));
            for (auto &line : part) lines.push_back(std::move(line));
        }
    }
    return lines;
}

MultiPolygon GeosContext::polygonsOf(const GEOSGeometry *g) const {
    MultiPolygon shape;
    const int type = GEOSGeomTypeId_r(handle_, g);
    if (type == GEOS_POLYGON) {
        // An empty polygon yields no Polygon rather than one with an empty shell.
        if (GEOSisEmpty_r(handle_, g) == 1) return shape;
        Polygon p;
        p.shell = ringOf(GEOSGetExteriorRing_r(handle_, g));
        const int holes = GEOSGetNumInteriorRings_r(handle_, g);
        for (int i = 0; i < holes; ++i) p.holes.push_back(ringOf(GEOSGetInteriorRingN_r(handle_, g, i)));
        shape.push_back(std::move(p));
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(handle_, g);
        for (int i = 0; i < n; ++i) {
            MultiPolygon part = polygonsOf(GEOSGetGeometryN_r(handle_, g, i));
            for (Polygon &p : part) shape.push_back(std::move(p));
        }
    }
    return shape;
}

double GeosContext::area(const GEOSGeometry *g) const {
    double a = 0;
    // A return of 0 signals failure. The area is in the units of the coordinates, which are square
    // degrees for this generator's data.
    if (GEOSArea_r(handle_, g, &a) == 0) throw std::runtime_error("GEOSArea failed: " + lastError_);
    return a;
}

bool GeosContext::isValid(const GEOSGeometry *g) const { return GEOSisValid_r(handle_, g) == 1; }

std::string GeosContext::validityReason(const GEOSGeometry *g) const {
    char *reason = GEOSisValidReason_r(handle_, g);
    std::string text = reason != nullptr ? reason : "";
    // GEOS allocated the reason string, so it is freed through the same context after being copied
    // into text.
    GEOSFree_r(handle_, reason);
    return text;
}

} // namespace ballotra::sample
