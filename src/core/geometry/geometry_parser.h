#pragma once
// Decoding of region boundaries stored as Well-Known Binary, and the paths drawn from them.
//
// Contract
// - Input is untrusted (it comes from downloaded files). Decoding never throws, never reads
//   outside the bytes and never allocates more than the bytes can hold: a count larger than
//   what the remaining bytes can carry reads what is there and then stops, as a truncation does.
// - Decoding stops at the first fault (a read past the end, a geometry kind it does not know,
//   collections nested more than kMaxNesting deep); everything completed before it is kept.
// - Only polygons give rings: the first ring of every polygon met (at any depth of multi-polygons
//   and collections) goes to outerRings, later rings to innerRings. Points and line strings are
//   read over and dropped. Z and M values are read over.
// - Points are (longitude, latitude) degrees in the blob and are projected as they are read.
//   A point whose projection is not finite (NaN or infinite input, a pole under the cone) or is
//   beyond what QPainterPath accepts (1e128) is read over but neither stored nor counted in the
//   bounds, so nothing downstream sees such values.
// - Both functions are pure and keep no state: they may run on worker threads.

#include "core/geometry/degree_shape.h"
#include "core/geometry/fill_shape.h"
#include "core/geometry/map_projection.h"

#include <QByteArrayView>
#include <QList>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

namespace ballotra::geometry {

// The decoded rings of one blob, in projected map units.
struct GeoCoordData {
    QList<QPolygonF> outerRings; // first ring of each polygon, in the order met
    QList<QPolygonF> innerRings; // every later ring of each polygon (holes); owner not kept
    // Bounds of every stored point, including those of a ring cut short by a fault.
    // A bound that no point set is 0.
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    friend bool operator==(const GeoCoordData &, const GeoCoordData &) = default;
};

// Paths drawn from one GeoCoordData.
struct GeoPathData {
    QPainterPath fillPath;    // outer and inner rings, even-odd fill: holes stay empty
    QPainterPath outlinePath; // outer rings only, non-zero fill: the border to stroke
    QRectF bounds;            // the coordinate bounds; the null rectangle when there is no ring
};

class GeometryParser {
public:
    // Collections (multi-geometries and geometry collections) may be nested this deep; a
    // geometry below that ends decoding.
    static constexpr int kMaxNesting = 32;

    // Empty bytes, or fewer than a header, give no rings and bounds of 0.
    // Cost: one pass over the bytes; allocation bounded by the byte count.
    static GeoCoordData parseWkbToCoords(QByteArrayView bytes, const MapProjection &projection);

    // Every ring with points becomes a closed sub-path drawn through every stored point (the
    // repeated closing point included), outer rings in both paths, inner rings in the fill path
    // only. Bounds are the rectangle (minX, minY)-(maxX, maxY) when at least one ring (even an
    // empty one) exists, otherwise the null rectangle. Paths are built ring by ring with
    // addPolygon, not point by point.
    static GeoPathData coordsToPath(const GeoCoordData &coords);

    // coordsToPath(parseWkbToCoords(bytes, projection)) in one pass, without the ring lists:
    // the same fill path (element for element) and bounds. The outline path holds the same
    // elements as coordsToPath's; when the blob has no hole it is the fill path itself
    // (shared, so it keeps the even-odd rule, which changes nothing for a path that is
    // stroked), otherwise a path of its own with the non-zero rule.
    // Cost: one pass over the bytes; one ring buffer and the paths are allocated.
    static GeoPathData parseWkbToPaths(QByteArrayView bytes, const MapProjection &projection);

    // The fill area that parseWkbToPaths would draw, into `shape` (cleared first, its memory
    // reused): the same rings in the same order, so shape.contains() answers as the fill
    // path's contains(), and the same bounds. For regions that are tested, never drawn.
    // Cost: one pass over the bytes; no allocation once the shape and the calling thread's
    // ring buffers have grown to the blob.
    static void parseWkbToShape(QByteArrayView bytes, const MapProjection &projection, FillShape &shape);

    // The points parseWkbToShape reads, in degrees as stored and in the same rings, into
    // `shape` (cleared first, its memory reused); see DegreeShape for what it can answer.
    // Cost: one pass over the bytes; no projection.
    static void parseWkbToDegrees(QByteArrayView bytes, DegreeShape &shape);
};

} // namespace ballotra::geometry
