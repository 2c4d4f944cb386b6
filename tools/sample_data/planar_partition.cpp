/*
 * Turns noded line work into a half-edge planar subdivision, and turns groups of its faces back
 * into polygons. build gives each vertex an id by the exact bit pattern of its coordinates and
 * removes duplicate undirected segments. It then prunes dangling segments and merges runs through
 * degree-two vertices into chains, each with half-edges 2c (along) and 2c+1 (against). Half-edges
 * sorted by angle around their origin define next_, whose cycles are face boundaries:
 * positive-area cycles become faces, and negative ones become holes of the smallest enclosing face
 * of another connected piece. ringFrom reads the current chain points, so points set through
 * setChainPoints show up in every later outline.
 */
#include "planar_partition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace ballotra::sample {

namespace {

// Holds the exact bit patterns of a vertex's coordinates, so two points become one vertex only
// when their doubles are identical after keyOf's zero normalisation.
struct PointKey {
    std::uint64_t x, y;
    friend bool operator==(const PointKey &, const PointKey &) = default;
};

// Multiplies x by an odd constant and folds y in with shifts; equal keys always hash equally,
// which is all unordered_map needs.
struct PointKeyHash {
    std::size_t operator()(const PointKey &k) const {
        std::uint64_t h = k.x * 0x9E3779B97F4A7C15ULL;
        h ^= (k.y + 0x632BE59BD9B4E019ULL) + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

PointKey keyOf(const Point &p) {
    // +0.0 stands for -0.0 so that both zeros are one vertex.
    return {std::bit_cast<std::uint64_t>(p.x + 0.0), std::bit_cast<std::uint64_t>(p.y + 0.0)};
}

// Disjoint sets over vertex indices. Because unite hangs the larger root under the smaller, the
// root of every set is its smallest member.
class UnionFind {
public:
    explicit UnionFind(int n) : parent_(static_cast<std::size_t>(n)) { std::iota(parent_.begin(), parent_.end(), 0); }
    int find(int a) {
        while (parent_[static_cast<std::size_t>(a)] != a) {
            // Path halving: each visited entry is pointed at its grandparent, which shortens later
            // searches.
            parent_[static_cast<std::size_t>(a)] = parent_[static_cast<std::size_t>(parent_[static_cast<std::size_t>(a)])];
            a = parent_[static_cast<std::size_t>(a)];
        }
        return a;
    }
    void unite(int a, int b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }

private:
    std::vector<int> parent_;
};

// Shoelace sum (twice the signed area) of a ring relative to its first point.
double twiceSignedArea(const Ring &ring) { return 2 * signedArea(ring); }

// A point just to the left of the ring's first segment (inside the area the ring bounds on its left).
Point leftOfFirstSegment(const Ring &ring) {
    const Point &a = ring[0];
    const Point &b = ring[1 % ring.size()];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    // The offset is at most 1e-7 and at most a thousandth of the segment length, so a segment of
    // length 1e-5 gets an offset of 1e-8 and the probe stays beside the segment.
    const double eps = std::min(1e-7, len * 1e-3);
    // (-dy, dx)/len is the unit normal to the left of a→b. For example, a=(0,0) and b=(2,0) give
    // len 2, eps 1e-7 and the probe (1, 1e-7).
    return {(a.x + b.x) / 2 - dy / len * eps, (a.y + b.y) / 2 + dx / len * eps};
}

} // namespace

// Half-edge 2c starts at the chain's from vertex and 2c+1 at its to vertex; h^1 is always the
// opposite half-edge.
int PlanarPartition::origin(int h) const {
    const Chain &c = chains_[static_cast<std::size_t>(h / 2)];
    return (h % 2 == 0) ? c.from : c.to;
}

// Appends every point of the half-edge except its head, so consecutive half-edges of a cycle do
// not repeat their shared vertex and the ring stays open.
void PlanarPartition::appendHalfEdge(Ring &ring, int h) const {
    const auto &pts = chains_[static_cast<std::size_t>(h / 2)].points;
    const std::size_t n = pts.size();
    if (h % 2 == 0) {
        for (std::size_t i = 0; i + 1 < n; ++i) ring.push_back(pts[i]);
    } else {
        for (std::size_t i = n - 1; i > 0; --i) ring.push_back(pts[i]);
    }
}

// Follows nextOf from start until it comes back, concatenating half-edges; nextOf must lead back
// to start for the loop to end.
Ring PlanarPartition::ringFrom(int start, const std::vector<int> &nextOf) const {
    Ring ring;
    int h = start;
    do {
        appendHalfEdge(ring, h);
        h = nextOf[static_cast<std::size_t>(h)];
    } while (h != start);
    return ring;
}

PlanarPartition PlanarPartition::build(const std::vector<std::vector<Point>> &lines) {
    PlanarPartition pp;

    // Vertices and unique undirected segments.
    std::unordered_map<PointKey, int, PointKeyHash> ids;
    // Ids are handed out in first-seen order, so vertex, segment and chain numbering all follow
    // the input order.
    auto idOf = [&](const Point &p) {
        auto [it, inserted] = ids.try_emplace(keyOf(p), static_cast<int>(pp.vertices_.size()));
        if (inserted) pp.vertices_.push_back(p);
        return it->second;
    };
    std::vector<std::pair<int, int>> segments;
    for (const auto &line : lines) {
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            const int a = idOf(line[i]);
            const int b = idOf(line[i + 1]);
            // Zero-length segments are skipped. Storing each segment as (min, max) lets sort plus
            // unique merge a segment that was drawn in both directions or by two lines.
            if (a != b) segments.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());

    const int vertexCount = static_cast<int>(pp.vertices_.size());
    std::vector<std::vector<std::pair<int, int>>> adjacent(static_cast<std::size_t>(vertexCount)); // (neighbour, segment)
    for (int s = 0; s < static_cast<int>(segments.size()); ++s) {
        // Each segment is listed at both of its end vertices, together with its index, which is
        // the index used by removed and used.
        adjacent[static_cast<std::size_t>(segments[static_cast<std::size_t>(s)].first)].emplace_back(segments[static_cast<std::size_t>(s)].second, s);
        adjacent[static_cast<std::size_t>(segments[static_cast<std::size_t>(s)].second)].emplace_back(segments[static_cast<std::size_t>(s)].first, s);
    }

    // Prune dangles: segments that end at a vertex of degree one bound no face.
    std::vector<char> removed(segments.size(), 0);
    std::vector<int> degree(static_cast<std::size_t>(vertexCount));
    std::vector<int> queue;
    for (int v = 0; v < vertexCount; ++v) {
        degree[static_cast<std::size_t>(v)] = static_cast<int>(adjacent[static_cast<std::size_t>(v)].size());
        if (degree[static_cast<std::size_t>(v)] == 1) queue.push_back(v);
    }
    while (!queue.empty()) {
        const int v = queue.back();
        queue.pop_back();
        // A vertex can be queued and later lose its last segment before being popped; entries
        // whose degree is no longer one are skipped.
        if (degree[static_cast<std::size_t>(v)] != 1) continue;
        // Removes v's single live segment. Its far end w may then become a new dangle, so whole
        // trees hanging off the line work are pruned edge by edge.
        for (auto [w, s] : adjacent[static_cast<std::size_t>(v)]) {
            if (removed[static_cast<std::size_t>(s)]) continue;
            removed[static_cast<std::size_t>(s)] = 1;
            --degree[static_cast<std::size_t>(v)];
            if (--degree[static_cast<std::size_t>(w)] == 1) queue.push_back(w);
        }
    }

    // Chains: walk from every vertex whose degree is not two, then close the pure loops.
    std::vector<char> used(removed);
    // Builds one chain from start through firstNeighbour and keeps going through degree-two
    // vertices. It stops at a vertex of another degree, on returning to start, or when the next
    // segment is already used. Every segment it passes is marked used, so each surviving segment
    // lands in exactly one chain.
    auto walk = [&](int start, int firstNeighbour, int firstSegment) {
        Chain chain;
        chain.from = start;
        chain.points.push_back(pp.vertices_[static_cast<std::size_t>(start)]);
        int previousSegment = firstSegment;
        int current = firstNeighbour;
        used[static_cast<std::size_t>(firstSegment)] = 1;
        chain.points.push_back(pp.vertices_[static_cast<std::size_t>(current)]);
        while (current != start && degree[static_cast<std::size_t>(current)] == 2) {
            int nextVertex = -1, nextSegment = -1;
            for (auto [w, s] : adjacent[static_cast<std::size_t>(current)]) {
                // At a degree-two vertex, the way on is the live segment other than the one just
                // arrived on.
                if (!removed[static_cast<std::size_t>(s)] && s != previousSegment) {
                    nextVertex = w;
                    nextSegment = s;
                    break;
                }
            }
            if (nextSegment < 0 || used[static_cast<std::size_t>(nextSegment)]) break;
            used[static_cast<std::size_t>(nextSegment)] = 1;
            previousSegment = nextSegment;
            current = nextVertex;
            chain.points.push_back(pp.vertices_[static_cast<std::size_t>(current)]);
        }
        chain.to = current;
        pp.chains_.push_back(std::move(chain));
    };
    // First pass: chains begin at branch vertices, and each unused segment there starts a chain,
    // so every chain ending at a branch point is found from one of its ends.
    for (int v = 0; v < vertexCount; ++v) {
        if (degree[static_cast<std::size_t>(v)] == 2 || degree[static_cast<std::size_t>(v)] == 0) continue;
        for (auto [w, s] : adjacent[static_cast<std::size_t>(v)]) {
            if (!used[static_cast<std::size_t>(s)]) walk(v, w, s);
        }
    }
    // Whatever live segments remain lie on closed rings of degree-two vertices. Each ring is
    // walked from its lowest-index vertex and ends back at start, giving from == to.
    for (int v = 0; v < vertexCount; ++v) {
        if (degree[static_cast<std::size_t>(v)] != 2) continue;
        for (auto [w, s] : adjacent[static_cast<std::size_t>(v)]) {
            if (!used[static_cast<std::size_t>(s)]) walk(v, w, s);
        }
    }

    // Half-edges sorted by angle around their origin.
    const int halfEdges = 2 * static_cast<int>(pp.chains_.size());
    // Direction of each half-edge's first segment out of its origin, in radians in (-π, π].
    std::vector<double> angle(static_cast<std::size_t>(halfEdges));
    std::vector<std::vector<int>> outgoing(static_cast<std::size_t>(vertexCount));
    for (int h = 0; h < halfEdges; ++h) {
        const Chain &c = pp.chains_[static_cast<std::size_t>(h / 2)];
        const std::size_t n = c.points.size();
        const Point a = (h % 2 == 0) ? c.points[0] : c.points[n - 1];
        const Point b = (h % 2 == 0) ? c.points[1] : c.points[n - 2];
        angle[static_cast<std::size_t>(h)] = std::atan2(b.y - a.y, b.x - a.x);
        outgoing[static_cast<std::size_t>(pp.origin(h))].push_back(h);
    }
    std::vector<int> position(static_cast<std::size_t>(halfEdges));
    for (auto &out : outgoing) {
        // Ties in angle (first segments pointing the same way) are broken by half-edge index, so
        // the order is deterministic.
        std::sort(out.begin(), out.end(), [&](int a, int b) {
            if (angle[static_cast<std::size_t>(a)] != angle[static_cast<std::size_t>(b)]) return angle[static_cast<std::size_t>(a)] < angle[static_cast<std::size_t>(b)];
            return a < b;
        });
        for (std::size_t i = 0; i < out.size(); ++i) position[static_cast<std::size_t>(out[i])] = static_cast<int>(i);
    }
    // The face on the left of h continues with the outgoing half-edge at h's head that comes
    // next clockwise after the way back.
    pp.next_.assign(static_cast<std::size_t>(halfEdges), -1);
    // Example: with outgoing half-edges at the head sorted as [e0, e1, e2] and h^1 == e1, next is
    // e0. With h^1 == e0, the index wraps around to e2.
    for (int h = 0; h < halfEdges; ++h) {
        const int back = h ^ 1;
        const auto &out = outgoing[static_cast<std::size_t>(pp.origin(back))];
        const int deg = static_cast<int>(out.size());
        pp.next_[static_cast<std::size_t>(h)] = out[static_cast<std::size_t>((position[static_cast<std::size_t>(back)] - 1 + deg) % deg)];
    }

    // Cycles, their areas and their connected components.
    std::vector<int> cycleOf(static_cast<std::size_t>(halfEdges), -1);
    std::vector<int> cycleStart;
    std::vector<double> cycleArea;
    // Labels each cycle of next_ once. Its lowest-index half-edge becomes its start, and twice its
    // signed area later decides whether it is a face (positive) or the outer boundary of a piece.
    for (int h = 0; h < halfEdges; ++h) {
        if (cycleOf[static_cast<std::size_t>(h)] >= 0) continue;
        const int id = static_cast<int>(cycleStart.size());
        int g = h;
        do {
            cycleOf[static_cast<std::size_t>(g)] = id;
            g = pp.next_[static_cast<std::size_t>(g)];
        } while (g != h);
        cycleStart.push_back(h);
        cycleArea.push_back(twiceSignedArea(pp.ringFrom(h, pp.next_)));
    }
    // Vertices joined by a chain belong to one connected piece. The piece id keeps a piece's outer
    // cycle from being made a hole of its own faces.
    UnionFind components(vertexCount);
    for (const Chain &c : pp.chains_) components.unite(c.from, c.to);

    // Positive cycles are faces; every negative cycle is the outside of a connected piece and
    // becomes a hole of the smallest face of another piece that encloses it, if any.
    std::vector<int> faceOfCycle(cycleStart.size(), -1);
    std::vector<Ring> shellRings;
    std::vector<Box> shellBoxes;
    std::vector<int> shellComponent;
    std::vector<double> shellArea;
    // Positive (counter-clockwise) cycles become faces in cycle order. Their rings, boxes, pieces
    // and areas are cached for the hole search that follows.
    for (std::size_t cy = 0; cy < cycleStart.size(); ++cy) {
        if (cycleArea[cy] > 0) {
            faceOfCycle[cy] = static_cast<int>(pp.faceShell_.size());
            pp.faceShell_.push_back(cycleStart[cy]);
            pp.faceHoles_.emplace_back();
            shellRings.push_back(pp.ringFrom(cycleStart[cy], pp.next_));
            shellBoxes.push_back(boundsOf(shellRings.back()));
            shellComponent.push_back(components.find(pp.origin(cycleStart[cy])));
            shellArea.push_back(cycleArea[cy]);
        }
    }
    for (std::size_t cy = 0; cy < cycleStart.size(); ++cy) {
        if (cycleArea[cy] > 0) continue;
        const Ring ring = pp.ringFrom(cycleStart[cy], pp.next_);
        // A ring of fewer than two points has no segment to probe from; its cycle keeps face -1.
        if (ring.size() < 2) continue;
        // Left of a clockwise outer cycle lies the area around the piece, so the probe falls in
        // whichever face encloses the piece.
        const Point probe = leftOfFirstSegment(ring);
        const int component = components.find(pp.origin(cycleStart[cy]));
        int best = -1;
        for (std::size_t f = 0; f < shellRings.size(); ++f) {
            // Faces of the same piece are skipped. The cheap box test rules out most faces before
            // the full ring test.
            if (shellComponent[f] == component || !shellBoxes[f].contains(probe)) continue;
            if (!ringContains(shellRings[f], probe)) continue;
            // Among the enclosing faces, the smallest is the innermost. A piece inside a face of
            // area 4 that itself lies inside one of area 10 becomes a hole of the first.
            if (best < 0 || shellArea[f] < shellArea[static_cast<std::size_t>(best)]) best = static_cast<int>(f);
        }
        // best stays -1 when no face encloses the piece, so its outer half-edges border the
        // unbounded outside.
        faceOfCycle[cy] = best;
        if (best >= 0) pp.faceHoles_[static_cast<std::size_t>(best)].push_back(cycleStart[cy]);
    }
    pp.face_.resize(static_cast<std::size_t>(halfEdges));
    // Every half-edge takes the face of its cycle, which gives leftFace and rightFace for both
    // directions of a chain.
    for (int h = 0; h < halfEdges; ++h) pp.face_[static_cast<std::size_t>(h)] = faceOfCycle[static_cast<std::size_t>(cycleOf[static_cast<std::size_t>(h)])];
    return pp;
}

// Walks the shell cycle and then each hole cycle. A chain with this face on both of its sides is
// listed twice.
std::vector<int> PlanarPartition::chainsOfFace(int f) const {
    std::vector<int> result;
    auto collect = [&](int start) {
        int h = start;
        do {
            result.push_back(h / 2);
            h = next_[static_cast<std::size_t>(h)];
        } while (h != start);
    };
    collect(faceShell_[static_cast<std::size_t>(f)]);
    for (int hole : faceHoles_[static_cast<std::size_t>(f)]) collect(hole);
    return result;
}

Polygon PlanarPartition::facePolygon(int f) const {
    Polygon p;
    p.shell = ringFrom(faceShell_[static_cast<std::size_t>(f)], next_);
    for (int hole : faceHoles_[static_cast<std::size_t>(f)]) p.holes.push_back(ringFrom(hole, next_));
    return p;
}

// Only the end points are checked; faces and next_ are not recomputed, so the new points must not
// make the chain cross others.
void PlanarPartition::setChainPoints(int c, std::vector<Point> points) {
    Chain &chain = chains_[static_cast<std::size_t>(c)];
    // Points are compared exactly, so the ends must be the very same coordinates, not just nearby
    // ones.
    if (points.size() < 2 || !(points.front() == chain.points.front()) || !(points.back() == chain.points.back())) {
        throw std::logic_error("setChainPoints must keep the chain's end vertices");
    }
    chain.points = std::move(points);
}

std::vector<MultiPolygon> PlanarPartition::regionShapes(const std::vector<int> &regionOfFace, int regionCount) const {
    // Gives -1 for the outside and for faces whose entry in regionOfFace is -1.
    auto regionOf = [&](int h) {
        const int f = face_[static_cast<std::size_t>(h)];
        return f < 0 ? -1 : regionOfFace[static_cast<std::size_t>(f)];
    };
    const int halfEdges = static_cast<int>(next_.size());
    // Along a region's border, the next half-edge is found by turning around the head vertex
    // past the half-edges that run between two faces of the same region.
    std::vector<int> nextOf(static_cast<std::size_t>(halfEdges), -1);
    for (int h = 0; h < halfEdges; ++h) {
        const int r = regionOf(h);
        // Only half-edges with region r on their left and something else on their right lie on r's
        // border; all others keep nextOf -1.
        if (r < 0 || regionOf(h ^ 1) == r) continue;
        // While g has region r on its right, g runs inside the region, so the search steps to
        // next_[g^1] and turns further around the head vertex. It stops at the first half-edge
        // with a different side, skipping interior chains.
        int g = next_[static_cast<std::size_t>(h)];
        while (regionOf(g ^ 1) == r) g = next_[static_cast<std::size_t>(g ^ 1)];
        nextOf[static_cast<std::size_t>(h)] = g;
    }
    std::vector<std::vector<Ring>> shells(static_cast<std::size_t>(regionCount));
    std::vector<std::vector<Ring>> holes(static_cast<std::size_t>(regionCount));
    std::vector<char> visited(static_cast<std::size_t>(halfEdges), 0);
    for (int h = 0; h < halfEdges; ++h) {
        if (nextOf[static_cast<std::size_t>(h)] < 0 || visited[static_cast<std::size_t>(h)]) continue;
        int g = h;
        do {
            visited[static_cast<std::size_t>(g)] = 1;
            g = nextOf[static_cast<std::size_t>(g)];
        } while (g != h);
        Ring ring = ringFrom(h, nextOf);
        const int r = regionOf(h);
        // Counter-clockwise border rings are the region's outer shells; clockwise ones are its
        // holes.
        if (signedArea(ring) > 0) {
            shells[static_cast<std::size_t>(r)].push_back(std::move(ring));
        } else {
            holes[static_cast<std::size_t>(r)].push_back(std::move(ring));
        }
    }
    std::vector<MultiPolygon> shapes(static_cast<std::size_t>(regionCount));
    for (int r = 0; r < regionCount; ++r) {
        MultiPolygon &shape = shapes[static_cast<std::size_t>(r)];
        for (Ring &shell : shells[static_cast<std::size_t>(r)]) shape.push_back(Polygon{std::move(shell), {}});
        for (Ring &hole : holes[static_cast<std::size_t>(r)]) {
            int best = -1;
            double bestArea = 0;
            // With a single shell, every hole belongs to it and the containment test is skipped.
            if (shape.size() == 1) {
                best = 0;
            } else {
                // A hole ring runs with the region on its left, so the probe lies inside the
                // region next to the hole, and therefore inside the shell that encloses the hole.
                const Point probe = leftOfFirstSegment(hole);
                for (std::size_t s = 0; s < shape.size(); ++s) {
                    if (!ringContains(shape[s].shell, probe)) continue;
                    const double a = signedArea(shape[s].shell);
                    // The smallest containing shell is the innermost one, which is the correct
                    // owner when one shell lies inside another's hole.
                    if (best < 0 || a < bestArea) {
                        best = static_cast<int>(s);
                        bestArea = a;
                    }
                }
            }
            if (best >= 0) shape[static_cast<std::size_t>(best)].holes.push_back(std::move(hole));
        }
    }
    return shapes;
}

} // namespace ballotra::sample
