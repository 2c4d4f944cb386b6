/*
 * Builds the sample precinct layout from county outlines and per-county seed points. County
 * boundaries and clipped Voronoi edges are noded by GEOS and turned into a PlanarPartition. Each
 * face gets a county by an interior point, faces holding a seed count as Voronoi cells, and
 * seedless pieces are merged through a union-find into the placed neighbour that shares the
 * longest border. A few cross-county pairs are then merged, groups are numbered by main county and
 * position, and borders between precincts of one county may be wiggled by replacing chain points.
 * The final outlines, areas, centres and neighbour lists are all read from the partition after
 * wiggling.
 */
#include "precinct_layout.h"

#include "box_grid.h"
#include "geos_context.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace ballotra::sample {

namespace {

using Geom = GeosContext::Geom;

// Sums distanceKm over consecutive points; an empty or single-point list gives 0.
double polylineKm(const std::vector<Point> &points) {
    double km = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) km += distanceKm(points[i], points[i + 1]);
    return km;
}

// Builds an axis-aligned rectangle from the box's four corners, counter-clockwise from its minimum
// corner.
Geom rectangle(GeosContext &geos, const Box &b) {
    Polygon p;
    p.shell = {{b.minX, b.minY}, {b.maxX, b.minY}, {b.maxX, b.maxY}, {b.minX, b.maxY}};
    return geos.polygon(p);
}

// The county outlines and, for each county with two seeds or more, its Voronoi edges clipped to
// the county, noded into one set of lines on the 1e-6 degree grid (snap rounding).
std::vector<std::vector<Point>> nodedLineWork(GeosContext &geos, const std::vector<MultiPolygon> &counties,
                                              const std::vector<std::vector<Point>> &seeds) {
    const GEOSContextHandle_t h = geos.handle();
    std::vector<Geom> lines;
    for (std::size_t i = 0; i < counties.size(); ++i) {
        for (const Polygon &polygon : counties[i]) {
            // Rings are stored open, so the first point is appended to make each line string end
            // where it starts.
            Ring shell = polygon.shell;
            shell.push_back(shell.front());
            lines.push_back(geos.lineString(shell));
            for (Ring hole : polygon.holes) {
                hole.push_back(hole.front());
                lines.push_back(geos.lineString(hole));
            }
        }
        // A county with fewer than two seeds has no Voronoi edges, so only its outline is added.
        if (seeds[i].size() < 2) continue;
        Geom county = geos.multiPolygon(counties[i]);
        if (!geos.isValid(county.get())) county = geos.take(GEOSMakeValid_r(h, county.get()));
        Box box = boundsOf(counties[i]);
        // The envelope grows on every side by a quarter of the box's larger side plus 0.01. A 2×1
        // box gets 0.51 on each side, so the diagram reaches past the county before clipping.
        const double pad = std::max(box.maxX - box.minX, box.maxY - box.minY) * 0.25 + 0.01;
        box.minX -= pad;
        box.minY -= pad;
        box.maxX += pad;
        box.maxY += pad;
        const Geom sites = geos.multiPoint(seeds[i]);
        const Geom envelope = rectangle(geos, box);
        // The final argument 1 asks GEOS for the diagram's edges as lines rather than cells, with
        // zero snapping tolerance.
        const Geom edges = geos.take(GEOSVoronoiDiagram_r(h, sites.get(), envelope.get(), 0.0, 1));
        const Geom clipped = geos.take(GEOSIntersection_r(h, edges.get(), county.get()));
        for (auto &line : geos.lineStringsOf(clipped.get())) {
            if (line.size() >= 2) lines.push_back(geos.lineString(line));
        }
    }
    const Geom all = geos.collection(GEOS_MULTILINESTRING, std::move(lines));
    // The unary union at precision 1e-6 nodes all lines where they cross and rounds coordinates to
    // that grid. This gives build lines that meet only at shared, exactly equal vertices.
    const Geom noded = geos.take(GEOSUnaryUnionPrec_r(h, all.get(), 1e-6));
    return geos.lineStringsOf(noded.get());
}

// attach always keeps a's root as the group root, so the face passed first keeps representing the
// merged group.
class UnionFind {
public:
    explicit UnionFind(int n) : parent_(static_cast<std::size_t>(n)) { std::iota(parent_.begin(), parent_.end(), 0); }
    int find(int a) {
        while (parent_[static_cast<std::size_t>(a)] != a) a = parent_[static_cast<std::size_t>(a)] = parent_[static_cast<std::size_t>(parent_[static_cast<std::size_t>(a)])];
        return a;
    }
    // Attaches b's set under a's root.
    void attach(int a, int b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[static_cast<std::size_t>(b)] = a;
    }

private:
    std::vector<int> parent_;
};

// Orientation of c relative to the line a-b: > 0 left, < 0 right, 0 collinear.
double orient(const Point &a, const Point &b, const Point &c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// This is only a box test. Callers use it after finding the point collinear (orient == 0), where
// it decides whether the point lies between the ends.
bool onSegment(const Point &a, const Point &b, const Point &p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// True when segments p1-p2 and q1-q2 meet anywhere other than at one shared end point.
bool segmentsConflict(const Point &p1, const Point &p2, const Point &q1, const Point &q2) {
    const bool sharedEnd = p1 == q1 || p1 == q2 || p2 == q1 || p2 == q2;
    const double d1 = orient(q1, q2, p1), d2 = orient(q1, q2, p2), d3 = orient(p1, p2, q1), d4 = orient(p1, p2, q2);
    if (sharedEnd) {
        // Two segments from one point conflict only when they overlap along a line.
        if (d1 != 0 || d2 != 0) return false;
        // Reaching here means p's ends are both collinear with q, so all four points lie on one
        // line.
        const Point shared = (p1 == q1 || p1 == q2) ? p1 : p2;
        const Point pOther = (shared == p1) ? p2 : p1;
        const Point qOther = (shared == q1) ? q2 : q1;
        // A positive dot product means both other ends lie in the same direction from the shared
        // point, so the segments overlap. Shared (0,0) with (1,0) and (2,0) gives 2 > 0; with
        // (1,0) and (-1,0) it gives -1, so there is no conflict.
        return (pOther.x - shared.x) * (qOther.x - shared.x) + (pOther.y - shared.y) * (qOther.y - shared.y) > 0;
    }
    // A proper crossing: each segment's ends lie strictly on opposite sides of the other segment.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    // The remaining cases are an end point lying on the other segment, which counts as a conflict
    // even without a crossing.
    if (d1 == 0 && onSegment(q1, q2, p1)) return true;
    if (d2 == 0 && onSegment(q1, q2, p2)) return true;
    if (d3 == 0 && onSegment(p1, p2, q1)) return true;
    if (d4 == 0 && onSegment(p1, p2, q2)) return true;
    return false;
}

bool polylinesConflict(const std::vector<Point> &a, const std::vector<Point> &b) {
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        Box sa;
        sa.add(a[i]);
        sa.add(a[i + 1]);
        for (std::size_t j = 0; j + 1 < b.size(); ++j) {
            Box sb;
            sb.add(b[j]);
            sb.add(b[j + 1]);
            // The boxes of the two segments must overlap before the exact orientation tests are
            // worth running.
            if (!sa.intersects(sb)) continue;
            if (segmentsConflict(a[i], a[i + 1], b[j], b[j + 1])) return true;
        }
    }
    return false;
}

bool selfConflict(const std::vector<Point> &a) {
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        // j starts at i+2 so that neighbouring segments, which share a point, are not compared.
        for (std::size_t j = i + 2; j + 1 < a.size(); ++j) {
            if (segmentsConflict(a[i], a[i + 1], a[j], a[j + 1])) return true;
        }
    }
    return false;
}

// Midpoint displacement between a and b with n added points, in a frame where x is scaled by
// kx so that offsets are perpendicular on the ground.
void displace(const Point &a, const Point &b, int n, double amplitude, double kx, Rng &rng, std::vector<Point> &out) {
    if (n <= 0) return;
    // The n points split into one middle point plus left and right halves; n=4 gives left 1 and
    // right 2.
    const int left = (n - 1) / 2;
    const int right = n - 1 - left;
    // The middle point sits at the fraction (left+1)/(n+1) it would have among n evenly spaced
    // points, jittered by up to ±0.1/(n+1). For n=4 this is 0.4 ± 0.02.
    const double t = (left + 1.0) / (n + 1.0) + (rng.uniform() - 0.5) * 0.2 / (n + 1.0);
    const double ax = a.x * kx, bx = b.x * kx;
    const double dx = bx - ax, dy = b.y - a.y;
    // offset lies in [-amplitude, amplitude). It scales the perpendicular (-dy, dx), so the
    // sideways step is proportional to the segment's length.
    const double offset = amplitude * (2 * rng.uniform() - 1);
    const Point m{(ax + t * dx - dy * offset) / kx, a.y + t * dy + dx * offset};
    // Each level shrinks the amplitude to 0.62 of its parent so wiggles fade at finer scales. The
    // recursion emits points in order from a to b.
    displace(a, m, left, amplitude * 0.62, kx, rng, out);
    out.push_back(m);
    displace(m, b, right, amplitude * 0.62, kx, rng, out);
}

// The wiggled version of a straight border between two vertices, keyed by the two end points
// only: whichever side asks, the same points come out (reversed for the other direction).
std::vector<Point> wiggle(const Point &from, const Point &to, int added, double amplitude, std::uint64_t seed) {
    // A fixed order of the two end points makes the random stream identical whichever face's side
    // asks for the border.
    const bool forward = from.x < to.x || (from.x == to.x && from.y < to.y);
    const Point a = forward ? from : to;
    const Point b = forward ? to : from;
    // The stream is seeded from the options seed and the end points' coordinates, so equal borders
    // always get equal wiggles.
    Rng rng(hashCombine(hashCombine(seed, hashCombine(hashDouble(a.x), hashDouble(a.y))), hashCombine(hashDouble(b.x), hashDouble(b.y))));
    std::vector<Point> inner;
    // kx is the cosine of the mean latitude, which makes one scaled unit of x cover about the same
    // ground as one unit of y.
    displace(a, b, added, amplitude, std::cos((a.y + b.y) / 2 * kDegToRad), rng, inner);
    std::vector<Point> points{a};
    for (const Point &p : inner) {
        // Snapping can merge neighbouring points; duplicates of the previous point or of b are
        // dropped, so the result may have fewer than added + 2 points.
        const Point s = snapToGrid(p);
        if (!(s == points.back()) && !(s == b)) points.push_back(s);
    }
    points.push_back(b);
    if (!forward) std::reverse(points.begin(), points.end());
    return points;
}

} // namespace

// Uses the centroid when it lies inside the shape, and otherwise GEOS's point on surface. An empty
// shape returns its centroid as computed.
Point interiorCentre(GeosContext &geos, const MultiPolygon &shape) {
    const Point c = centroidOf(shape);
    if (shapeContains(shape, c) || shape.empty()) return c;
    const Geom g = geos.multiPolygon(shape);
    const Geom p = geos.take(GEOSPointOnSurface_r(geos.handle(), g.get()));
    double x = 0, y = 0;
    GEOSGeomGetX_r(geos.handle(), p.get(), &x);
    GEOSGeomGetY_r(geos.handle(), p.get(), &y);
    return {x, y};
}

// Turns the precinct grouping into a face grouping; faces in no precinct get -1 and belong to no
// region.
std::vector<MultiPolygon> PrecinctLayout::groupShapes(const std::vector<int> &groupOfPrecinct, int groupCount) const {
    std::vector<int> regionOfFace(facePrecinct.size(), -1);
    for (std::size_t f = 0; f < facePrecinct.size(); ++f) {
        if (facePrecinct[f] >= 0) regionOfFace[f] = groupOfPrecinct[static_cast<std::size_t>(facePrecinct[f])];
    }
    return partition.regionShapes(regionOfFace, groupCount);
}

PrecinctLayout buildPrecinctLayout(GeosContext &geos, const std::vector<MultiPolygon> &counties,
                                   const std::vector<std::vector<Point>> &seeds, const LayoutOptions &options) {
    if (counties.size() != seeds.size()) throw std::invalid_argument("one seed list per county is needed");
    PrecinctLayout layout;
    // The partition is built from the noded line work. Every later step works on its faces and
    // chains, and its chains may be wiggled further down.
    layout.partition = PlanarPartition::build(nodedLineWork(geos, counties, seeds));
    PlanarPartition &pp = layout.partition;
    const int faces = pp.faceCount();
    const int countyCount = static_cast<int>(counties.size());

    // Faces: outline, box, county (by a point well inside the face).
    std::vector<Polygon> facePolygons(static_cast<std::size_t>(faces));
    std::vector<Box> faceBoxes(static_cast<std::size_t>(faces));
    std::vector<double> faceAreas(static_cast<std::size_t>(faces));
    Box extent;
    for (int f = 0; f < faces; ++f) {
        facePolygons[static_cast<std::size_t>(f)] = pp.facePolygon(f);
        faceBoxes[static_cast<std::size_t>(f)] = boundsOf(facePolygons[static_cast<std::size_t>(f)].shell);
        faceAreas[static_cast<std::size_t>(f)] = areaKm2(MultiPolygon{facePolygons[static_cast<std::size_t>(f)]});
        extent.add(faceBoxes[static_cast<std::size_t>(f)]);
    }
    std::vector<Box> countyBoxes;
    for (const MultiPolygon &c : counties) countyBoxes.push_back(boundsOf(c));
    layout.faceCounty.assign(static_cast<std::size_t>(faces), -1);
    // A face takes the first county, by index, that contains its interior point. Faces in no
    // county, such as gaps between counties, keep -1.
    for (int f = 0; f < faces; ++f) {
        const Point inside = interiorCentre(geos, MultiPolygon{facePolygons[static_cast<std::size_t>(f)]});
        for (int c = 0; c < countyCount; ++c) {
            if (countyBoxes[static_cast<std::size_t>(c)].contains(inside) && shapeContains(counties[static_cast<std::size_t>(c)], inside)) {
                layout.faceCounty[static_cast<std::size_t>(f)] = c;
                break;
            }
        }
    }

    // Seeds mark the faces that are Voronoi cells proper; the other faces are pieces cut off by
    // a county's shape.
    const double typicalSize = std::sqrt(std::max(1e-12, (extent.maxX - extent.minX) * (extent.maxY - extent.minY) / std::max(1, faces)));
    // typicalSize is the side of a square whose area is the extent divided by the face count: a
    // 10×10 extent with 100 faces gives 1, and grid cells of 2.
    BoxGrid faceGrid(extent, typicalSize * 2);
    for (int f = 0; f < faces; ++f) faceGrid.insert(f, faceBoxes[static_cast<std::size_t>(f)]);
    std::vector<char> seeded(static_cast<std::size_t>(faces), 0);
    for (int c = 0; c < countyCount; ++c) {
        for (const Point &s : seeds[static_cast<std::size_t>(c)]) {
            Box b;
            b.add(s);
            // Each seed marks at most one face: the first candidate in its own county that
            // contains it.
            for (int f : faceGrid.query(b)) {
                if (layout.faceCounty[static_cast<std::size_t>(f)] == c && faceBoxes[static_cast<std::size_t>(f)].contains(s) &&
                    polygonContains(facePolygons[static_cast<std::size_t>(f)], s)) {
                    seeded[static_cast<std::size_t>(f)] = 1;
                    break;
                }
            }
        }
    }

    // Shared border lengths between faces.
    std::vector<std::map<int, double>> shared(static_cast<std::size_t>(faces));
    std::vector<double> chainKm(static_cast<std::size_t>(pp.chainCount()));
    for (int c = 0; c < pp.chainCount(); ++c) {
        chainKm[static_cast<std::size_t>(c)] = polylineKm(pp.chain(c).points);
        const int a = pp.leftFace(c), b = pp.rightFace(c);
        // Chains on the outside, or with the same face on both sides, add no shared border.
        if (a < 0 || b < 0 || a == b) continue;
        shared[static_cast<std::size_t>(a)][b] += chainKm[static_cast<std::size_t>(c)];
        shared[static_cast<std::size_t>(b)][a] += chainKm[static_cast<std::size_t>(c)];
    }

    // Pieces without a seed join the neighbour in their county with which they share the longest
    // border, once that neighbour belongs to a seeded cell.
    UnionFind groups(faces);
    std::vector<char> placed(seeded);
    // Passes repeat until nothing moves, so a piece reachable only through other pieces joins once
    // those are placed. Pieces with no placed neighbour in their county stay alone and become
    // precincts of their own.
    for (bool changed = true; changed;) {
        changed = false;
        for (int f = 0; f < faces; ++f) {
            if (placed[static_cast<std::size_t>(f)] || layout.faceCounty[static_cast<std::size_t>(f)] < 0) continue;
            int best = -1;
            double bestKm = 0;
            for (const auto &[g, km] : shared[static_cast<std::size_t>(f)]) {
                if (!placed[static_cast<std::size_t>(g)] || layout.faceCounty[static_cast<std::size_t>(g)] != layout.faceCounty[static_cast<std::size_t>(f)]) continue;
                // With a strict >, ties keep the neighbour met first in map order, which is the
                // lowest face index.
                if (km > bestKm) {
                    best = g;
                    bestKm = km;
                }
            }
            if (best >= 0) {
                // best's root stays the root, so the piece joins the seeded cell's group.
                groups.attach(best, f);
                placed[static_cast<std::size_t>(f)] = 1;
                changed = true;
            }
        }
    }

    // Precinct pairs across county lines that become one precinct listed under both counties:
    // the pairs with the longest common county-line border, each county used once.
    {
        std::map<std::pair<int, int>, double> across;
        for (int c = 0; c < pp.chainCount(); ++c) {
            const int a = pp.leftFace(c), b = pp.rightFace(c);
            if (a < 0 || b < 0) continue;
            const int ca = layout.faceCounty[static_cast<std::size_t>(a)], cb = layout.faceCounty[static_cast<std::size_t>(b)];
            if (ca < 0 || cb < 0 || ca == cb) continue;
            // Lengths are summed per pair of group roots, so several chains between the same two
            // precincts add up.
            const int ga = groups.find(a), gb = groups.find(b);
            across[{std::min(ga, gb), std::max(ga, gb)}] += chainKm[static_cast<std::size_t>(c)];
        }
        std::vector<std::pair<double, std::pair<int, int>>> ranked;
        for (const auto &[pair, km] : across) ranked.push_back({km, pair});
        // Sorts pairs by length, longest first; the stable sort keeps ties in root-pair order.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
        std::vector<char> countyUsed(static_cast<std::size_t>(countyCount), 0);
        int made = 0;
        for (const auto &[km, pair] : ranked) {
            if (made >= options.twoCountyPrecincts) break;
            const int ca = layout.faceCounty[static_cast<std::size_t>(pair.first)], cb = layout.faceCounty[static_cast<std::size_t>(pair.second)];
            // Each county takes part in at most one two-county precinct.
            if (countyUsed[static_cast<std::size_t>(ca)] || countyUsed[static_cast<std::size_t>(cb)]) continue;
            countyUsed[static_cast<std::size_t>(ca)] = countyUsed[static_cast<std::size_t>(cb)] = 1;
            groups.attach(pair.first, pair.second);
            ++made;
        }
    }

    // Precincts: one per group of faces inside counties, ordered by main county, north to south,
    // west to east.
    struct GroupInfo {
        int root = -1;
        // Area per county within the group, used to pick the main county and list the others.
        std::map<int, double> countyKm2;
        double areaKm2 = 0, sumX = 0, sumY = 0;
        int mainCounty = -1;
    };
    std::map<int, GroupInfo> byRoot;
    for (int f = 0; f < faces; ++f) {
        const int county = layout.faceCounty[static_cast<std::size_t>(f)];
        if (county < 0) continue;
        GroupInfo &g = byRoot[groups.find(f)];
        g.root = groups.find(f);
        const double a = faceAreas[static_cast<std::size_t>(f)];
        const Point c = centroidOf(MultiPolygon{facePolygons[static_cast<std::size_t>(f)]});
        g.countyKm2[county] += a;
        g.areaKm2 += a;
        // Area-weighted sums of face centroids; dividing by areaKm2 gives the group's centre.
        g.sumX += c.x * a;
        g.sumY += c.y * a;
    }
    std::vector<GroupInfo> ordered;
    for (auto &[root, g] : byRoot) {
        double best = -1;
        // The main county is the one holding the most area in the group; ties go to the lowest
        // county index.
        for (const auto &[county, a] : g.countyKm2) {
            if (a > best) {
                best = a;
                g.mainCounty = county;
            }
        }
        ordered.push_back(g);
    }
    auto centreY = [](const GroupInfo &g) { return g.areaKm2 > 0 ? g.sumY / g.areaKm2 : 0.0; };
    auto centreX = [](const GroupInfo &g) { return g.areaKm2 > 0 ? g.sumX / g.areaKm2 : 0.0; };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const GroupInfo &a, const GroupInfo &b) {
        if (a.mainCounty != b.mainCounty) return a.mainCounty < b.mainCounty;
        // Rows of about 2 km from north to south, west to east within a row.
        const long rowA = std::lround(-centreY(a) * 50), rowB = std::lround(-centreY(b) * 50);
        if (rowA != rowB) return rowA < rowB;
        if (centreX(a) != centreX(b)) return centreX(a) < centreX(b);
        return a.root < b.root;
    });
    std::map<int, int> precinctOfRoot;
    for (std::size_t i = 0; i < ordered.size(); ++i) precinctOfRoot[ordered[i].root] = static_cast<int>(i);
    const int precincts = static_cast<int>(ordered.size());
    layout.facePrecinct.assign(static_cast<std::size_t>(faces), -1);
    for (int f = 0; f < faces; ++f) {
        // Faces outside counties were never grouped into a precinct and keep -1.
        if (layout.faceCounty[static_cast<std::size_t>(f)] >= 0) layout.facePrecinct[static_cast<std::size_t>(f)] = precinctOfRoot[groups.find(f)];
    }
    layout.precinctCounties.resize(static_cast<std::size_t>(precincts));
    for (int p = 0; p < precincts; ++p) {
        const GroupInfo &g = ordered[static_cast<std::size_t>(p)];
        auto &list = layout.precinctCounties[static_cast<std::size_t>(p)];
        // The main county comes first, then the other counties in index order.
        list.push_back(g.mainCounty);
        for (const auto &[county, a] : g.countyKm2) {
            if (county != g.mainCounty) list.push_back(county);
        }
    }

    // Wiggles on the borders between two precincts of one county; county lines stay as drawn.
    if (options.wigglePoints > 0 || options.targetVertices > 0) {
        std::vector<int> wiggly;
        std::map<int, std::vector<double>> lengthsByCounty;
        for (int c = 0; c < pp.chainCount(); ++c) {
            const int a = pp.leftFace(c), b = pp.rightFace(c);
            if (a < 0 || b < 0) continue;
            const int ca = layout.faceCounty[static_cast<std::size_t>(a)];
            if (ca < 0 || ca != layout.faceCounty[static_cast<std::size_t>(b)]) continue;
            if (layout.facePrecinct[static_cast<std::size_t>(a)] == layout.facePrecinct[static_cast<std::size_t>(b)]) continue;
            // Only straight two-point chains with distinct ends are wiggled, which excludes closed
            // loops and chains that already have bends.
            if (pp.chain(c).points.size() != 2 || pp.chain(c).from == pp.chain(c).to) continue;
            wiggly.push_back(c);
            lengthsByCounty[ca].push_back(chainKm[static_cast<std::size_t>(c)]);
        }
        std::map<int, double> medianKm;
        for (auto &[county, lengths] : lengthsByCounty) {
            // nth_element puts the middle element in place without a full sort; an even count
            // takes the upper of the two middle values.
            std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(lengths.size() / 2), lengths.end());
            medianKm[county] = lengths[lengths.size() / 2];
        }
        std::vector<Box> chainBoxes(static_cast<std::size_t>(pp.chainCount()));
        BoxGrid chainGrid(extent, typicalSize);
        for (int c = 0; c < pp.chainCount(); ++c) {
            chainBoxes[static_cast<std::size_t>(c)] = boundsOf(pp.chain(c).points);
            chainGrid.insert(c, chainBoxes[static_cast<std::size_t>(c)]);
        }
        // A border's weight is its length relative to the median border of its county, so that
        // small urban precincts get as many points as large rural ones.
        auto weightOf = [&](int c) {
            // A chain's weight is read through its left face's county, which is also its right
            // face's county for every chain in wiggly.
            return chainKm[static_cast<std::size_t>(c)] / std::max(1e-6, medianKm[layout.faceCounty[static_cast<std::size_t>(pp.leftFace(c))]]);
        };
        double pointsPerWeight = options.wigglePoints;
        if (options.targetVertices > 0) {
            // Each point added to a border adds one vertex to each of the two precincts.
            std::size_t before = 0;
            // Counts the current vertices, including one closing point per ring, so the budget
            // only covers what is missing.
            for (const MultiPolygon &shape : pp.regionShapes(layout.facePrecinct, precincts)) {
                for (const Polygon &p : shape) {
                    before += p.shell.size() + 1;
                    for (const Ring &h : p.holes) before += h.size() + 1;
                }
            }
            // For example, a target of 50 with 10 precincts and 300 current vertices gives (500 −
            // 300)/2 = 100 points to add.
            const double budget = std::max(0.0, static_cast<double>(options.targetVertices) * precincts - static_cast<double>(before)) / 2;
            double totalWeight = 0;
            for (int c : wiggly) totalWeight += weightOf(c);
            pointsPerWeight = totalWeight > 0 ? budget / totalWeight : 0;
        }
        // The per-border cap is at least 8, and otherwise 12 times the points per unit weight: a
        // rate of 2 allows 24.
        const int most = std::max(8, static_cast<int>(std::lround(12 * pointsPerWeight)));
        for (int c : wiggly) {
            const auto &chain = pp.chain(c);
            // Borders shorter than 2 metres are left straight.
            if (chainKm[static_cast<std::size_t>(c)] < 0.002) continue;
            // Every wiggled border gets at least one added point and at most `most`.
            const int added = std::clamp(static_cast<int>(std::lround(pointsPerWeight * weightOf(c))), 1, most);
            double amplitude = options.wiggleAmplitude;
            // Smaller and smaller wiggles until one fits; the last try keeps the border straight
            // and only adds its points.
            for (int attempt = 0; attempt < 5; ++attempt, amplitude = attempt < 4 ? amplitude / 2 : 0.0) {
                // wiggle depends only on the end points and the seed, so a retry at a lower
                // amplitude redraws the same random shape, only flatter.
                std::vector<Point> candidate = wiggle(chain.points.front(), chain.points.back(), added, amplitude, options.seed);
                // Two points or fewer means snapping removed every added point, so this attempt
                // adds nothing.
                if (candidate.size() <= 2 || selfConflict(candidate)) continue;
                const Box box = boundsOf(candidate);
                bool clear = true;
                // The area swept between the straight border and its wiggled version must hold
                // no other line work, crossing or not (a small island would otherwise change sides).
                Ring swept(candidate.begin(), candidate.end());
                // Only chains whose boxes meet the candidate's box are checked.
                for (int other : chainGrid.query(box)) {
                    if (other == c || !chainBoxes[static_cast<std::size_t>(other)].intersects(box)) continue;
                    const auto &otherPoints = pp.chain(other).points;
                    if (polylinesConflict(candidate, otherPoints)) {
                        clear = false;
                        break;
                    }
                    // The midpoint of another chain's middle segment stands in for that chain in
                    // the swept-area test; every chain has at least two points.
                    const std::size_t mid = (otherPoints.size() - 1) / 2;
                    const Point probe{(otherPoints[mid].x + otherPoints[mid + 1].x) / 2, (otherPoints[mid].y + otherPoints[mid + 1].y) / 2};
                    if (box.contains(probe) && ringContains(swept, probe)) {
                        clear = false;
                        break;
                    }
                }
                if (!clear) continue;
                // The grid and box are updated before the chain points change, so later borders
                // are tested against the wiggled shape.
                chainGrid.remove(c, chainBoxes[static_cast<std::size_t>(c)]);
                chainBoxes[static_cast<std::size_t>(c)] = box;
                chainGrid.insert(c, box);
                pp.setChainPoints(c, std::move(candidate));
                break;
            }
        }
    }

    // Outlines, neighbours and centres.
    layout.precinctShapes = pp.regionShapes(layout.facePrecinct, precincts);
    // County outlines are rebuilt from the same chains, so they share the wiggled vertices with
    // the precincts.
    layout.countyShapes = pp.regionShapes(layout.faceCounty, countyCount);
    layout.precinctAreaKm2.resize(static_cast<std::size_t>(precincts));
    layout.precinctCentres.resize(static_cast<std::size_t>(precincts));
    for (int p = 0; p < precincts; ++p) {
        layout.precinctAreaKm2[static_cast<std::size_t>(p)] = areaKm2(layout.precinctShapes[static_cast<std::size_t>(p)]);
        // Centres are snapped to the same grid as the rest of the coordinates.
        layout.precinctCentres[static_cast<std::size_t>(p)] = snapToGrid(interiorCentre(geos, layout.precinctShapes[static_cast<std::size_t>(p)]));
    }
    layout.precinctNeighbours.assign(static_cast<std::size_t>(precincts), {});
    // Two precincts are neighbours when a chain has one on each side; the touches are collected
    // per chain and then deduplicated.
    for (int c = 0; c < pp.chainCount(); ++c) {
        const int a = pp.leftFace(c), b = pp.rightFace(c);
        if (a < 0 || b < 0) continue;
        const int pa = layout.facePrecinct[static_cast<std::size_t>(a)], pb = layout.facePrecinct[static_cast<std::size_t>(b)];
        if (pa < 0 || pb < 0 || pa == pb) continue;
        layout.precinctNeighbours[static_cast<std::size_t>(pa)].push_back(pb);
        layout.precinctNeighbours[static_cast<std::size_t>(pb)].push_back(pa);
    }
    for (auto &list : layout.precinctNeighbours) {
        // Sorting and unique leave each neighbour once, in ascending order.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return layout;
}

} // namespace ballotra::sample
