#pragma once
// The outline of a group of polygons as a whole, by edge cancellation: an edge used by two rings
// (a border between two members) is dropped, and the edges used once are chained into loops.
//
// Contract
// - No clipping is done. Edges cancel only between identical vertex pairs, so members must share
//   their vertices along common borders (true of precinct maps cut from one source). A border
//   that one side splits with an extra vertex stays.
// - Vertices are identified by pointKey(): coordinates quantised to 1e-6 map units. Keys are
//   exact while both coordinates lie within +-268.435456 map units; beyond that distinct points
//   may share a key. Points with a NaN or infinite coordinate are left out of their ring.
// - Rings as decoded from WKB are closed (last point repeats the first); an open ring lacks its
//   closing edge. Repeated (or almost repeated) consecutive points add no edge.
// - The result is meant for stroking: one sub-path per boundary loop, closed when the walk came
//   back to its start. Where more than two boundary edges meet at a vertex (polygons touching at
//   a corner) two loops may come out as one figure-eight; either draws the same edges.
// - No rings, or only rings of fewer than 2 points, give an empty path.
// Cost: linear in the number of vertices; every lookup is a hash lookup on integer keys.

#include "core/geometry/geometry_parser.h"

#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdint>
#include <optional>
#include <span>

namespace ballotra::geometry {

class RegionOutline {
public:
    using PointKey = std::uint64_t;
    // Vertex -> neighbours along edges used exactly once.
    using Boundary = QHash<PointKey, QList<PointKey>>;

    // The outerRings of every entry, in order, then the innerRings of every entry, outlined.
    static QPainterPath outlineOf(std::span<const GeoCoordData> polygons);

    // One sub-path per boundary loop of the rings.
    static QPainterPath outline(std::span<const QPolygonF> rings);

    // ((round(x / 1e-6) + 2^28) << 29) | (round(y / 1e-6) + 2^28), rounding halves away from zero,
    // in wrapping unsigned arithmetic. Precondition: x and y are finite.
    static PointKey pointKey(double x, double y);

    // Takes one boundary edge at `key`: removes its last neighbour n from key's list and key from
    // n's list, dropping lists that become empty, and returns n. When key has no neighbour left,
    // removes key's entry and returns nothing.
    static std::optional<PointKey> popNeighbour(Boundary &boundary, PointKey key);
};

} // namespace ballotra::geometry
