#pragma once
// A decoded boundary kept in degrees, as stored, that answers the point tests of the fill shape
// its projection would give while projecting only the few vertices the answer depends on.
//
// Matching a state against another one tests each compared region against the one or two
// current points inside its box. A FillShape needs every vertex projected first, which costs
// more than reading the rows. The crossing rule only looks at edges whose ends lie on both sides
// of the point's height, and on the cone projection the maps use, a vertex's projected height
// grows as its latitude falls, whatever its longitude within the region: a band of latitudes
// around the point tells, without projecting, which vertices lie above it and which below.
// Only the vertices inside the band and the ends of the edges across it are projected.
//
// Contract
// - Filled by GeometryParser::parseWkbToDegrees from the bytes parseWkbToShape reads.
// - prepare(projection) tells whether the shape can stand in for the FillShape and the bounds
//   that parseWkbToShape gives for the same bytes and projection. It cannot (false) for a
//   projection other than a cone opening north (0 < n < 1); a point that is not finite, lies
//   beyond 85 degrees of latitude or far from the central meridian; rings spanning more than
//   180 degrees of longitude; a ring cut short by the end of the bytes; a ring of one or two
//   points; no ring at all; or bounds whose positive width and height the corners of its
//   longitudes and latitudes do not show. The caller decodes into a FillShape then.
// - After a true prepare(), and while that projection lives:
//   - searchBox() holds every projected vertex, so every point the fill shape may hold.
//   - holds(point) gives SpatialIndex::containsHalfOpen(bounds, point) &&
//     fillShape.contains(point) for that fill shape and its bounds, or nothing when it cannot
//     tell (the caller asks the fill shape then). It tells whenever the point is outside, and
//     when it is inside with vertices more than a hair beyond it on all four sides; it may not
//     tell for a point near the cone's apex.
// - clear() keeps the memory, so one shape serves every row of a table. One shape is not for
//   several threads at once.

#include "core/geometry/map_projection.h"

#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ballotra::geometry {

class DegreeShape {
public:
    void clear();
    // Rings as the decoder reads them, with room for `expected` points; an empty ring adds
    // nothing.
    void beginRing(std::size_t expected);
    void addPoint(double longitude, double latitude) { points_.emplace_back(longitude, latitude); }
    // `count` points stored as WKB stores them: `stride` bytes each, x and y first.
    void addPoints(const char *bytes, std::size_t count, bool littleEndian, std::size_t stride);
    void endRing();
    // The bytes ended inside a ring.
    void markCut() { cut_ = true; }

    bool prepare(const MapProjection &projection);

    const QRectF &searchBox() const { return searchBox_; }
    std::optional<bool> holds(const QPointF &point) const;

private:
    // How the fill shape closes a ring (see FillShape::endRing).
    enum class Closing : std::uint8_t {
        none,     // the last point is the first
        moveLast, // the last point is fuzzily the first and is moved onto it
        edge,     // a closing edge from the last point back to the first
    };
    struct Ring {
        std::size_t begin = 0; // indexes into points_
        std::size_t end = 0;
        double minLat = 0;
        double maxLat = 0;
        Closing closing = Closing::none;
        QPointF first; // projected first and last points
        QPointF last;
    };

    std::vector<QPointF> points_; // longitude as x, latitude as y
    std::vector<Ring> rings_;
    std::size_t ringBegin_ = 0;
    bool cut_ = false;
    bool shortRing_ = false;
    bool unusable_ = false;
    // Extremes of the points.
    double minLon_ = 0, maxLon_ = 0, minLat_ = 0, maxLat_ = 0;

    // From prepare().
    const MapProjection *projection_ = nullptr;
    double minCos_ = 0; // cosine of the cone angle over the region's longitudes: least
    double maxCos_ = 0; // and greatest
    QRectF searchBox_;
};

} // namespace ballotra::geometry
