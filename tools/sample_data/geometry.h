#pragma once
// Plain planar geometry in longitude/latitude degrees: points, rings, polygons and the few
// measures the sample generator needs. Rings are stored open (the first point is not repeated
// at the end); writers close them.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace ballotra::sample {

struct Point {
    double x = 0; // longitude, degrees
    double y = 0; // latitude, degrees
    friend bool operator==(const Point &, const Point &) = default;
};

using Ring = std::vector<Point>;

struct Polygon {
    Ring shell;
    std::vector<Ring> holes;
};

using MultiPolygon = std::vector<Polygon>;

struct Box {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    bool isEmpty() const { return minX > maxX; }
    void add(const Point &p) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    void add(const Box &b) {
        if (b.isEmpty()) return;
        add(Point{b.minX, b.minY});
        add(Point{b.maxX, b.maxY});
    }
    bool contains(const Point &p) const { return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY; }
    bool intersects(const Box &b) const {
        return !(b.minX > maxX || b.maxX < minX || b.minY > maxY || b.maxY < minY);
    }
};

// Kilometres per degree of latitude, and of longitude at the equator (spherical Earth).
inline constexpr double kKmPerDegLat = 110.574;
inline constexpr double kKmPerDegLonEquator = 111.320;
inline constexpr double kDegToRad = 0.017453292519943295;

// Shoelace area in square degrees; positive for counter-clockwise rings.
double signedArea(const Ring &ring);
// Area in square degrees of shells minus holes (orientation ignored).
double area(const Polygon &polygon);
double area(const MultiPolygon &shape);
// Approximate area in square kilometres (each ring scaled at its own mean latitude).
double areaKm2(const MultiPolygon &shape);

Box boundsOf(const Ring &ring);
Box boundsOf(const MultiPolygon &shape);

// Even-odd point-in-ring test; points exactly on an edge may go either way.
bool ringContains(const Ring &ring, const Point &p);
bool polygonContains(const Polygon &polygon, const Point &p);
bool shapeContains(const MultiPolygon &shape, const Point &p);

// Area-weighted centroid of the shells minus the holes; the first shell point for degenerate input.
Point centroidOf(const MultiPolygon &shape);

// Distance in kilometres between two points (local equirectangular approximation).
double distanceKm(const Point &a, const Point &b);

// Rounds a coordinate to the generator's grid of 1e-6 degrees (about 0.1 m), so that every
// vertex has one exact double representation.
inline double snapToGrid(double v) { return static_cast<double>(std::llround(v * 1e6)) / 1e6; }
inline Point snapToGrid(Point p) { return {snapToGrid(p.x), snapToGrid(p.y)}; }

// Makes shells counter-clockwise and holes clockwise.
void normaliseOrientation(MultiPolygon &shape);

} // namespace ballotra::sample
