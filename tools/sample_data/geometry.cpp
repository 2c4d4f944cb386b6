/*
 * Planar measures over the open rings of geometry.h: shoelace area and its kilometre
 * approximation, bounding boxes, even-odd containment, area-weighted centroids, a local distance
 * and ring orientation. Each multi-polygon routine walks its polygons, and each polygon walks its
 * shell and holes, so the ring is the unit every function works on. Nothing is kept between calls.
 */
#include "geometry.h"

#include <algorithm>

namespace ballotra::sample {

double signedArea(const Ring &ring) {
    const std::size_t n = ring.size();
    // Fewer than three points enclose nothing, so degenerate rings add zero area.
    if (n < 3) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point &a = ring[i];
        const Point &b = ring[(i + 1) % n];
        // Each term is taken relative to ring[0], which keeps the products small for coordinates
        // far from the origin; the shift cancels around a closed ring. Example: the square
        // (0,0),(1,0),(1,1),(0,1) gives terms 0,1,1,0, so the sum is 2 and the area is +1
        // (counter-clockwise).
        sum += (a.x - ring[0].x) * (b.y - ring[0].y) - (b.x - ring[0].x) * (a.y - ring[0].y);
    }
    return sum / 2;
}

double area(const Polygon &polygon) {
    double a = std::abs(signedArea(polygon.shell));
    // Holes are subtracted by absolute value, so the result is right whichever way the rings wind.
    for (const Ring &hole : polygon.holes) a -= std::abs(signedArea(hole));
    return a;
}

double area(const MultiPolygon &shape) {
    double a = 0;
    for (const Polygon &p : shape) a += area(p);
    return a;
}

static double ringAreaKm2(const Ring &ring) {
    if (ring.empty()) return 0;
    double meanLat = 0;
    for (const Point &p : ring) meanLat += p.y;
    meanLat /= static_cast<double>(ring.size());
    // One scale factor per ring, taken at the plain vertex mean of latitudes rather than an
    // area-weighted one. Example: at latitude 60 one square degree is about 110.574 × 111.320 ×
    // 0.5 ≈ 6155 km².
    return std::abs(signedArea(ring)) * kKmPerDegLat * kKmPerDegLonEquator * std::cos(meanLat * kDegToRad);
}

double areaKm2(const MultiPolygon &shape) {
    double a = 0;
    for (const Polygon &p : shape) {
        a += ringAreaKm2(p.shell);
        for (const Ring &hole : p.holes) a -= ringAreaKm2(hole);
    }
    return a;
}

Box boundsOf(const Ring &ring) {
    Box b;
    for (const Point &p : ring) b.add(p);
    return b;
}

Box boundsOf(const MultiPolygon &shape) {
    Box b;
    for (const Polygon &p : shape) b.add(boundsOf(p.shell));
    return b;
}

bool ringContains(const Ring &ring, const Point &p) {
    bool inside = false;
    const std::size_t n = ring.size();
    // j trails i by one and starts at the last point, so the closing edge from last to first is
    // tested without the ring storing it twice. An empty ring skips the loop and returns false.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point &a = ring[i];
        const Point &b = ring[j];
        // Only edges that straddle the horizontal line through p are counted. This also keeps
        // horizontal edges, where b.y == a.y, out of the division.
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

bool polygonContains(const Polygon &polygon, const Point &p) {
    if (!ringContains(polygon.shell, p)) return false;
    for (const Ring &hole : polygon.holes) {
        if (ringContains(hole, p)) return false;
    }
    return true;
}

bool shapeContains(const MultiPolygon &shape, const Point &p) {
    for (const Polygon &polygon : shape) {
        if (polygonContains(polygon, p)) return true;
    }
    return false;
}

static void accumulateCentroid(const Ring &ring, double sign, double &sumA, double &sumX, double &sumY) {
    const std::size_t n = ring.size();
    if (n < 3) return;
    const Point o = ring[0];
    double a = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x0 = ring[i].x - o.x, y0 = ring[i].y - o.y;
        const double x1 = ring[(i + 1) % n].x - o.x, y1 = ring[(i + 1) % n].y - o.y;
        const double cross = x0 * y1 - x1 * y0;
        a += cross;
        cx += (x0 + x1) * cross;
        cy += (y0 + y1) * cross;
    }
    // A zero-area ring adds nothing, and this check also avoids dividing by zero below.
    if (a == 0) return;
    // Centroid of this ring, weighted by its unsigned area times sign.
    const double ringArea = std::abs(a) / 2 * sign;
    sumA += ringArea;
    // a is twice the signed area, so cx / (3a) equals the usual sum / (6A) centroid relative to o;
    // o is then added back. The weight ringArea ignores winding, and only sign separates shells
    // from holes.
    sumX += (cx / (3 * a) + o.x) * ringArea;
    sumY += (cy / (3 * a) + o.y) * ringArea;
}

Point centroidOf(const MultiPolygon &shape) {
    double sumA = 0, sumX = 0, sumY = 0;
    for (const Polygon &p : shape) {
        accumulateCentroid(p.shell, 1, sumA, sumX, sumY);
        for (const Ring &hole : p.holes) accumulateCentroid(hole, -1, sumA, sumX, sumY);
    }
    // When holes cancel the shells or every ring is degenerate, the first point of the first
    // non-empty shell is returned; with no points at all, the origin is returned.
    if (sumA <= 0) {
        for (const Polygon &p : shape) {
            if (!p.shell.empty()) return p.shell.front();
        }
        return {};
    }
    return {sumX / sumA, sumY / sumA};
}

double distanceKm(const Point &a, const Point &b) {
    const double meanLat = (a.y + b.y) / 2;
    // Degrees east shrink with the cosine of the two points' mean latitude, so this is only
    // accurate for nearby points.
    const double dx = (a.x - b.x) * kKmPerDegLonEquator * std::cos(meanLat * kDegToRad);
    const double dy = (a.y - b.y) * kKmPerDegLat;
    return std::sqrt(dx * dx + dy * dy);
}

void normaliseOrientation(MultiPolygon &shape) {
    for (Polygon &p : shape) {
        if (signedArea(p.shell) < 0) std::reverse(p.shell.begin(), p.shell.end());
        for (Ring &hole : p.holes) {
            if (signedArea(hole) > 0) std::reverse(hole.begin(), hole.end());
        }
    }
}

} // namespace ballotra::sample
