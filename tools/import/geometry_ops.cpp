#include "geometry_ops.h"

#include "wkb_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace {

// 0 <= angle < 2π of the direction from a to b.
double angleOf(const Point &a, const Point &b) {
    const double t = std::atan2(b.y - a.y, b.x - a.x);
    return t < 0 ? t + 2 * M_PI : t;
}

} // namespace

std::optional<sample::MultiPolygon> sharedEdgeOutline(const std::vector<const sample::MultiPolygon *> &parts) {
    std::size_t edgeCount = 0;
    double areaSum = 0;
    for (const sample::MultiPolygon *shape : parts) {
        for (const sample::Polygon &p : *shape) {
            edgeCount += p.shell.size();
            for (const sample::Ring &h : p.holes) edgeCount += h.size();
        }
        areaSum += sample::area(*shape);
    }
    // Every directed edge under its undirected key; grouped, an interior edge is a pair of
    // opposite directions, an outline edge stands alone, anything else is not a coverage.
    // The edges are grouped by a 32-bit hash of their key, radix-sorted (a state has millions
    // of edges; sorting them by their coordinates took most of the time); equal hashes are
    // then told apart by their exact keys.
    auto less = [](const Point &a, const Point &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    auto bitsOf = [](double v) {
        v += 0.0; // -0 and +0 are one coordinate
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    };
    auto mix = [](std::uint64_t h) { // splitmix64's finaliser
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebULL;
        return h ^ (h >> 31);
    };
    // The key of an edge: its two points, the lesser first, and its hash.
    struct Key {
        Point lo, hi;
        std::uint32_t hash;
        bool forward; // the ring runs from lo to hi
    };
    // The edge lists of a state are hundreds of MB: kept between calls (counties, districts,
    // state) so that their memory is reused instead of mapped and faulted in again each time.
    thread_local std::vector<Key> keys;
    thread_local std::vector<std::uint64_t> order, scratch;
    keys.clear();
    keys.reserve(edgeCount);
    auto addRing = [&](const sample::Ring &ring) {
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point &a = ring[i];
            const Point &b = ring[(i + 1) % n];
            if (a == b) continue;
            const bool forward = less(a, b);
            Key k{forward ? a : b, forward ? b : a, 0, forward};
            std::uint64_t h = mix(bitsOf(k.lo.x));
            h = mix(h ^ bitsOf(k.lo.y));
            h = mix(h ^ bitsOf(k.hi.x));
            h = mix(h ^ bitsOf(k.hi.y));
            k.hash = static_cast<std::uint32_t>(h >> 32);
            keys.push_back(k);
        }
    };
    for (const sample::MultiPolygon *shape : parts) {
        for (const sample::Polygon &p : *shape) {
            addRing(p.shell);
            for (const sample::Ring &h : p.holes) addRing(h);
        }
    }
    if (keys.size() >= (std::size_t(1) << 32)) return std::nullopt;
    // (hash << 32) | key index, sorted by the hash (LSD radix, 8 bits a pass).
    order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = (static_cast<std::uint64_t>(keys[i].hash) << 32) | static_cast<std::uint64_t>(i);
    {
        scratch.resize(order.size());
        for (int shift = 32; shift < 64; shift += 8) {
            std::size_t count[257] = {};
            for (const std::uint64_t v : order) ++count[((v >> shift) & 0xff) + 1];
            for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
            for (const std::uint64_t v : order) scratch[count[(v >> shift) & 0xff]++] = v;
            order.swap(scratch);
        }
    }
    // The outline edges, directed, sorted by their start.
    std::vector<std::pair<Point, Point>> edges;
    std::vector<Key> run;
    auto sameKey = [](const Key &x, const Key &y) { return x.lo == y.lo && x.hi == y.hi; };
    constexpr std::size_t kAhead = 16; // keys are read in hash order: fetch them ahead
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && (order[j] >> 32) == (order[i] >> 32)) ++j;
        run.clear();
        for (std::size_t k = i; k < j; ++k) {
            if (k + kAhead < order.size()) __builtin_prefetch(&keys[order[k + kAhead] & 0xffffffffULL]);
            run.push_back(keys[order[k] & 0xffffffffULL]);
        }
        i = j;
        // Almost always one edge or one pair; a longer run (or a hash shared by two keys) is
        // sorted by its exact keys.
        if (run.size() > 2 || (run.size() == 2 && !sameKey(run[0], run[1]))) {
            std::sort(run.begin(), run.end(), [&](const Key &x, const Key &y) {
                if (!(x.lo == y.lo)) return less(x.lo, y.lo);
                return less(x.hi, y.hi);
            });
        }
        for (std::size_t a = 0; a < run.size();) {
            std::size_t b = a + 1;
            while (b < run.size() && sameKey(run[b], run[a])) ++b;
            if (b - a == 1) {
                const Key &k = run[a];
                edges.push_back(k.forward ? std::make_pair(k.lo, k.hi) : std::make_pair(k.hi, k.lo));
            } else if (b - a != 2 || run[a].forward == run[a + 1].forward) {
                return std::nullopt; // the same edge twice in one direction, or more than twice: an overlap
            }
            a = b;
        }
    }
    std::sort(edges.begin(), edges.end(), [&](const auto &a, const auto &b) {
        if (!(a.first == b.first)) return less(a.first, b.first);
        return less(a.second, b.second);
    });
    std::vector<bool> used(edges.size(), false);
    auto outgoing = [&](const Point &from) {
        auto begin = std::lower_bound(edges.begin(), edges.end(), from, [&](const auto &e, const Point &p) { return less(e.first, p); });
        auto end = begin;
        while (end != edges.end() && end->first == from) ++end;
        return std::make_pair(begin - edges.begin(), end - edges.begin());
    };
    std::vector<sample::Ring> shells, holes;
    for (std::size_t firstEdge = 0; firstEdge < edges.size(); ++firstEdge) {
        if (used[firstEdge]) continue;
        used[firstEdge] = true;
        const Point start = edges[firstEdge].first;
        Point previous = start;
        Point current = edges[firstEdge].second;
        sample::Ring ring{start};
        std::size_t guard = edges.size() + 1;
        while (!(current == start)) {
            if (guard-- == 0) return std::nullopt;
            ring.push_back(current);
            const auto [begin, end] = outgoing(current);
            // Several ways on (the outline touches itself here): the first edge clockwise from
            // the way back keeps the ring simple.
            std::ptrdiff_t next = -1;
            const double back = angleOf(current, previous);
            double best = 10;
            for (std::ptrdiff_t k = begin; k < end; ++k) {
                if (used[static_cast<std::size_t>(k)]) continue;
                if (next < 0 && end - begin == 1) {
                    next = k;
                    break;
                }
                double delta = back - angleOf(current, edges[static_cast<std::size_t>(k)].second);
                if (delta <= 0) delta += 2 * M_PI;
                if (delta < best) {
                    best = delta;
                    next = k;
                }
            }
            if (next < 0) return std::nullopt; // a ring that does not close
            used[static_cast<std::size_t>(next)] = true;
            previous = current;
            current = edges[static_cast<std::size_t>(next)].second;
        }
        if (ring.size() < 3) return std::nullopt;
        (sample::signedArea(ring) > 0 ? shells : holes).push_back(std::move(ring));
    }
    // Each hole goes to the smallest shell that holds it.
    sample::MultiPolygon result;
    std::vector<sample::Box> boxes;
    std::vector<double> areas;
    for (sample::Ring &shell : shells) {
        boxes.push_back(sample::boundsOf(shell));
        areas.push_back(sample::signedArea(shell));
        result.push_back({std::move(shell), {}});
    }
    for (sample::Ring &hole : holes) {
        const sample::Box box = sample::boundsOf(hole);
        // A point just inside the hole's first edge (to its right: holes run clockwise)
        // decides, not a vertex the hole may share with its shell.
        const Point a = hole[0], b = hole[1];
        const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const Point probe{mid.x + (b.y - a.y) / length * 1e-9, mid.y - (b.x - a.x) / length * 1e-9};
        int owner = -1;
        for (std::size_t s = 0; s < result.size(); ++s) {
            const sample::Box &sb = boxes[s];
            if (box.minX < sb.minX || box.maxX > sb.maxX || box.minY < sb.minY || box.maxY > sb.maxY) continue;
            if (!sample::ringContains(result[s].shell, probe)) continue;
            if (owner < 0 || areas[s] < areas[static_cast<std::size_t>(owner)]) owner = static_cast<int>(s);
        }
        if (owner < 0) return std::nullopt;
        result[static_cast<std::size_t>(owner)].holes.push_back(std::move(hole));
    }
    const double total = sample::area(result);
    if (std::abs(total - areaSum) > 1e-9 * std::max(1.0, areaSum)) return std::nullopt;
    return result;
}

Point pointInside(GeosContext &geos, const sample::MultiPolygon &shape, const GEOSGeometry *geometry) {
    const Point centre = sample::centroidOf(shape);
    if (!shape.empty() && sample::shapeContains(shape, centre)) return centre;
    return pointInside(geos, geometry);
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
