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

#include <compare>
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

    // An undirected edge between two vertex keys, low key first.
    struct Edge {
        PointKey low = 0;
        PointKey high = 0;
        friend bool operator==(const Edge &, const Edge &) = default;
        friend auto operator<=>(const Edge &, const Edge &) = default;
    };
    // One sub-path per loop of `edges`, walked in the given order of edges; `points` gives each
    // key's point.
    static QPainterPath chain(std::span<const Edge> edges, const QHash<PointKey, QPointF> &points);
};

size_t qHash(const RegionOutline::Edge &edge, size_t seed = 0) noexcept;

// The outline of a group of polygons kept between changes: the edges of its members' rings
// that no other member shares, so that adding or removing a member costs its own edges only.
//
// Contract
// - toggle() adds the edges of the sub-paths of `rings` (each sub-path a ring, as the fill
//   paths of decoded cells hold them) to the set, removing each one already there. Toggling a
//   member in adds it, toggling it again removes it; the order of toggles does not matter.
// - Vertices are keyed as RegionOutline::pointKey keys them; an edge is kept when an odd number
//   of member rings use it (RegionOutline::outline keeps exactly the edges used once: the two
//   differ only for an edge that three or more rings use, which members that do not overlap
//   never do). Points with a NaN or infinite coordinate are left out of their ring.
// - path() chains the kept edges into loops in a fixed order (by key), so equal sets give equal
//   paths. Filled with the odd-even rule, the loops cover exactly the union of members that do
//   not overlap.
// Cost: toggle is linear in the ring's vertices (one hash update each); path() is linear in
// the kept edges plus sorting them.
class OutlineEdges {
public:
    void toggle(const QPainterPath &rings);
    QPainterPath path() const;
    bool empty() const { return edges_.isEmpty(); }
    qsizetype size() const { return edges_.size(); }

private:
    struct Ends {
        QPointF low;
        QPointF high;
    };
    QHash<RegionOutline::Edge, Ends> edges_;
};

} // namespace ballotra::geometry
