/*
 * Finds the outer outline of a set of rings. Vertices are quantised to integer keys so equal
 * points from different rings meet, every edge is counted, and only edges met once are kept, so
 * borders two rings share cancel out; chain then links the kept edges into subpaths. OutlineEdges
 * does the same cancellation step by step, toggling edges in a hash as paths are added.
 */
#include "core/geometry/region_outline.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ballotra::geometry {

namespace {

using Edge = RegionOutline::Edge;

std::int64_t quantise(double v) {
    constexpr double limit = 4611686018427387904.0; // 2^62: keeps the integer arithmetic defined
    const double q = std::round(v / 0.000001);
    if (!(q > -limit)) {
        return std::isnan(q) ? 0 : -static_cast<std::int64_t>(limit);
    }
    return q < limit ? static_cast<std::int64_t>(q) : static_cast<std::int64_t>(limit);
}

bool isFinite(const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

} // namespace

size_t qHash(const RegionOutline::Edge &edge, size_t seed) noexcept { return qHashMulti(seed, edge.low, edge.high); }

// Packs both coordinates into one key: each is shifted by 2^28 steps and x sits above the low 29
// bits, so coordinates in about [-268, 268) plane units keep their own bits.
RegionOutline::PointKey RegionOutline::pointKey(double x, double y) {
    constexpr std::int64_t offset = 0x10000000; // 2^28
    const auto qx = static_cast<std::uint64_t>(quantise(x) + offset);
    const auto qy = static_cast<std::uint64_t>(quantise(y) + offset);
    return (qx << 29) | qy;
}

// Takes one neighbour off key's list and removes the reverse entry too, so each edge is walked
// once; lists that become empty are erased.
std::optional<RegionOutline::PointKey> RegionOutline::popNeighbour(Boundary &boundary, PointKey key) {
    const auto it = boundary.find(key);
    if (it == boundary.end() || it->isEmpty()) {
        boundary.remove(key);
        return std::nullopt;
    }
    const PointKey neighbour = it->takeLast();
    if (it->isEmpty()) {
        boundary.erase(it);
    }
    const auto back = boundary.find(neighbour);
    if (back != boundary.end()) {
        back->removeOne(key);
        if (back->isEmpty()) {
            boundary.erase(back);
        }
    }
    return neighbour;
}

// All outer rings go first, then all holes, so the first-seen order follows the outer rings.
QPainterPath RegionOutline::outlineOf(std::span<const GeoCoordData> polygons) {
    qsizetype ringCount = 0;
    for (const GeoCoordData &p : polygons) {
        ringCount += p.outerRings.size() + p.innerRings.size();
    }
    std::vector<QPolygonF> rings;
    rings.reserve(static_cast<std::size_t>(ringCount));
    for (const GeoCoordData &p : polygons) {
        rings.insert(rings.end(), p.outerRings.cbegin(), p.outerRings.cend());
    }
    for (const GeoCoordData &p : polygons) {
        rings.insert(rings.end(), p.innerRings.cbegin(), p.innerRings.cend());
    }
    return outline(rings);
}

QPainterPath RegionOutline::outline(std::span<const QPolygonF> rings) {
    qsizetype vertexCount = 0;
    for (const QPolygonF &ring : rings) {
        vertexCount += ring.size();
    }
    QHash<PointKey, QPointF> points;
    points.reserve(vertexCount);
    // Edge -> position in `edges`, which keeps first-seen order so that the result does not
    // depend on hash iteration order.
    QHash<Edge, qsizetype> edgeSlots;
    edgeSlots.reserve(vertexCount);
    struct CountedEdge {
        Edge edge;
        int count;
    };
    std::vector<CountedEdge> edges;
    edges.reserve(static_cast<std::size_t>(vertexCount));

    for (const QPolygonF &ring : rings) {
        if (ring.size() < 2) {
            continue;
        }
        // A ring starts at its first finite vertex; later non-finite vertices are skipped, joining
        // their neighbours directly.
        auto it = std::find_if(ring.cbegin(), ring.cend(), isFinite);
        if (it == ring.cend()) {
            continue;
        }
        PointKey k = pointKey(it->x(), it->y());
        points.insert(k, *it);
        for (++it; it != ring.cend(); ++it) {
            if (!isFinite(*it)) {
                continue;
            }
            const PointKey next = pointKey(it->x(), it->y());
            // Consecutive vertices on the same 1e-6 grid point make no edge.
            if (next == k) {
                continue;
            }
            if (!points.contains(next)) {
                points.insert(next, *it);
            }
            // Edges are stored low key first, so a border walked in opposite directions by two
            // rings counts as one edge twice.
            const Edge edge{std::min(k, next), std::max(k, next)};
            const auto slot = edgeSlots.constFind(edge);
            if (slot == edgeSlots.cend()) {
                edgeSlots.insert(edge, static_cast<qsizetype>(edges.size()));
                edges.push_back({edge, 1});
            } else {
                ++edges[static_cast<std::size_t>(*slot)].count;
            }
            k = next;
        }
    }

    // Only edges counted once stay: two squares sharing a side give eight edges, one counted
    // twice, leaving six outline edges.
    std::vector<Edge> once;
    for (const CountedEdge &e : edges) {
        if (e.count == 1) {
            once.push_back(e.edge);
        }
    }
    return chain(once, points);
}

// Enters every edge from both ends, then walks from each key in the order it was entered, removing
// edges as they are used, until the walk returns to its start (a closed subpath) or runs out (an
// open one).
QPainterPath RegionOutline::chain(std::span<const Edge> edges, const QHash<PointKey, QPointF> &points) {
    Boundary boundary;
    boundary.reserve(static_cast<qsizetype>(edges.size()));
    std::vector<PointKey> startOrder; // keys in the order they entered `boundary`
    for (const Edge &e : edges) {
        for (const auto &[from, to] : {std::pair{e.low, e.high}, std::pair{e.high, e.low}}) {
            auto &list = boundary[from];
            if (list.isEmpty()) {
                startOrder.push_back(from);
            }
            list.append(to);
        }
    }

    QPainterPath path;
    QPolygonF loop;
    for (const PointKey start : startOrder) {
        // Repeats while the start still has edges: a vertex where two outlines touch has four
        // neighbours and starts two walks.
        while (boundary.contains(start)) {
            loop.clear();
            loop.append(points.value(start));
            PointKey current = start;
            bool closed = false;
            while (const std::optional<PointKey> n = popNeighbour(boundary, current)) {
                loop.append(points.value(*n));
                current = *n;
                if (current == start) {
                    closed = true;
                    break;
                }
            }
            path.addPolygon(loop);
            if (closed) {
                path.closeSubpath();
            }
        }
    }
    return path;
}

// Each segment between consecutive finite points with different keys is inserted when absent and
// removed when present, so a border added by both neighbouring regions cancels, as in outline().
void OutlineEdges::toggle(const QPainterPath &rings) {
    const int count = rings.elementCount();
    bool haveLast = false;
    RegionOutline::PointKey lastKey = 0;
    QPointF lastPoint;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element &element = rings.elementAt(i);
        // A moveTo breaks the chain, so no edge joins one subpath's end to the next one's start.
        if (element.isMoveTo()) {
            haveLast = false;
        }
        const QPointF point(element.x, element.y);
        if (!isFinite(point)) {
            continue;
        }
        const RegionOutline::PointKey key = RegionOutline::pointKey(point.x(), point.y());
        if (haveLast && key == lastKey) {
            continue;
        }
        if (haveLast) {
            const bool forward = lastKey < key;
            const Edge edge{forward ? lastKey : key, forward ? key : lastKey};
            const auto found = edges_.find(edge);
            if (found == edges_.end()) {
                // The ends are kept in key order, matching the Edge, so path() can map each key
                // back to its point.
                edges_.insert(edge, forward ? Ends{lastPoint, point} : Ends{point, lastPoint});
            } else {
                edges_.erase(found);
            }
        }
        lastKey = key;
        lastPoint = point;
        haveLast = true;
    }
}

// Sorts the edges because hash order is not fixed, so the same edge set always chains into the
// same path.
QPainterPath OutlineEdges::path() const {
    std::vector<Edge> sorted;
    sorted.reserve(static_cast<std::size_t>(edges_.size()));
    QHash<RegionOutline::PointKey, QPointF> points;
    points.reserve(edges_.size() * 2);
    for (auto it = edges_.cbegin(); it != edges_.cend(); ++it) {
        sorted.push_back(it.key());
        points.insert(it.key().low, it->low);
        points.insert(it.key().high, it->high);
    }
    std::sort(sorted.begin(), sorted.end());
    return RegionOutline::chain(sorted, points);
}

} // namespace ballotra::geometry
