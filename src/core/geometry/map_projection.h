#pragma once
// Lambert conformal conic projection on a sphere, fitted to the area that one load shows.
//
// Contract
// - Input angles are degrees (longitude east-positive, latitude north-positive).
// - Output is in plane units: the projection's radians multiplied by 180/pi, so plane distances
//   are of the order of degrees. The plane's y axis points south (screen orientation).
// - The all-zero value is the *empty projection*: it stands for "no projection" and maps
//   (longitude, latitude) to (longitude, -latitude). Every fitting function returns it instead of
//   failing when the input cannot give a usable cone (no points, non-finite input, a cone constant
//   near zero such as an area centred on the equator, non-finite factors).
// - Non-finite input points give non-finite output; callers drop such points (the WKB parser does).
// - A projection made by forExtent/forPoints carries interpolation tables over its extent and a
//   margin around it (see ProjectionTables): project() then differs from projectExact() by at
//   most kInterpolationTolerance map units, a bound proven per table interval when the tables are
//   built; where it cannot be met (near the poles, outside the tables) project() is exact.
//   Equality compares the four parameters only.

#include <QPointF>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ballotra::geometry {

// A position as stored with a region: latitude first, both in degrees.
struct LatLon {
    double latitude = 0;
    double longitude = 0;
};

// Interpolation tables of one projection: rho by latitude and (sin, cos) of the cone angle by
// longitude offset, each sampled on a uniform grid and interpolated with cubic Hermite
// polynomials from exact values and exact derivatives at the grid nodes.
//
// Error bound. For a function f with a continuous fourth derivative, the cubic Hermite
// interpolant p on [a, a + H] satisfies |f(x) - p(x)| <= max|f''''| * H^4 / 384 (the remainder
// f''''(xi) / 4! * (x - a)^2 * (x - a - H)^2, whose polynomial factor is at most (H/2)^4).
// - rho(phi) = F * g(phi) with g = exp(-n * psi(phi)), psi' = sec(phi). With s = sec(phi),
//   t = tan(phi):  g' = -n s g,  g''' = A g with A = 3n^2 s^2 t - n s t^2 - n s^3 - n^3 s^3,
//   g'''' = (A' - n s A) g with
//   A' = 3n^2 (2 s^2 t^2 + s^4) - n (s t^3 + 2 s^3 t) - 3 n s^3 t - 3 n^3 s^3 t.
//   On an interval, s and |t| are largest at the end farther from the equator and g is monotone,
//   so bounding every term by its absolute value at those maxima bounds |rho''''| over the whole
//   interval. An interval whose bound (in map units) exceeds the tolerance is marked exact.
// - sin(n * dl) and cos(n * dl): the fourth derivative is at most n^4 in absolute value; the
//   error of x and y is at most |rho| * n^4 * H^4 / 384 map units, so the angle table is used
//   only for points whose |rho| keeps that below the tolerance.
// - The two errors add: each table is held to half of kInterpolationTolerance.
struct ProjectionTables {
    struct Node {
        double value;      // rho, or sin(n * dl)
        double slope;      // derivative times the step (radians); or cos(n * dl)
    };
    double latStart = 0;    // degrees, first rho node
    double latInvStep = 0;  // nodes per degree
    double latStepRad = 0;  // step in radians
    std::vector<Node> rho;
    std::vector<std::uint8_t> rhoExact; // per interval: 1 when the bound was not met
    double angleStart = 0;   // radians of longitude offset, first angle node
    double angleInvStep = 0; // nodes per radian
    double angleStepN = 0;   // n times the step, for the derivatives of sin and cos
    std::vector<Node> angle; // value = sin(n * dl), slope = cos(n * dl)
    double angleRhoLimit = 0; // the angle table is used only while |rho| is at most this

    // The same interpolants written as polynomials in the position t in [0, 1) within each
    // interval, c0 + t (c1 + t (c2 + t c3)): three multiply-adds per value. Built from the
    // nodes above; they differ from the Hermite form by rounding only.
    struct Cubic {
        double c0, c1, c2, c3;
        double at(double t) const { return c0 + t * (c1 + t * (c2 + t * c3)); }
    };
    struct RhoInterval {
        Cubic rho;
        bool exact; // the bound was not met: the closed formula is used
    };
    struct AngleInterval {
        Cubic sin;
        Cubic cos;
    };
    std::vector<RhoInterval> rhoIntervals;
    std::vector<AngleInterval> angleIntervals;
};

class MapProjection {
public:
    // The largest difference, in map units, between project() and projectExact() that the
    // tables may cause (rounding of the double arithmetic aside, some 1e-14 at most).
    static constexpr double kInterpolationTolerance = 1e-10;
    // Grid step of the tables, in degrees.
    static constexpr double kTableStepDegrees = 1.0 / 32;
    // Margin around the fitted extent that the tables cover, in degrees; boundaries reach
    // beyond the centre points the extent is fitted to.
    static constexpr double kTableMarginDegrees = 10;

    // The empty projection.
    MapProjection() = default;
    MapProjection(double coneConstant, double scaleFactor, double rho0, double centralMeridian)
        : coneConstant_(coneConstant), scaleFactor_(scaleFactor), rho0_(rho0), centralMeridian_(centralMeridian) {}

    // Fitted to the extent of the points. When the longitudes span more than 180 degrees the area
    // is taken to cross the 180th meridian: positive longitudes are shifted by -360 before the
    // extent is taken. Points with a non-finite coordinate are left out, so one corrupt position
    // does not cost the whole map its projection; no usable points give the empty projection.
    // Cost: one or two passes over the points.
    static MapProjection forPoints(std::span<const LatLon> points);

    // Standard parallels at one sixth and five sixths of the latitude range, origin latitude in its
    // middle, central meridian in the middle of the longitude range. Falls back to the empty
    // projection as described above.
    static MapProjection forExtent(double minLat, double maxLat, double minLon, double maxLon);

    double coneConstant() const { return coneConstant_; }       // n
    double scaleFactor() const { return scaleFactor_; }         // F
    double rho0() const { return rho0_; }                       // rho at the origin latitude
    double centralMeridian() const { return centralMeridian_; } // lambda0, radians

    bool isEmpty() const { return coneConstant_ == 0; }

    double x(double longitude, double latitude) const { return project(longitude, latitude).x(); }
    double y(double longitude, double latitude) const { return project(longitude, latitude).y(); }
    // Both coordinates at the cost of one: the radius is computed once. Through the tables
    // where they hold (see above), otherwise as projectExact().
    QPointF project(double longitude, double latitude) const;
    // The closed formula with pow, tan, sin and cos for every point.
    QPointF projectExact(double longitude, double latitude) const;

    // The longitude's offset from the central meridian in radians, brought into [-pi, pi] as
    // project() brings it.
    double longitudeOffset(double longitude) const;

    // True when project() takes both the radius and the angle of this point from the tables.
    bool interpolates(double longitude, double latitude) const;
    bool hasTables() const { return tables_ != nullptr; }

    friend bool operator==(const MapProjection &a, const MapProjection &b) {
        return a.coneConstant_ == b.coneConstant_ && a.scaleFactor_ == b.scaleFactor_ && a.rho0_ == b.rho0_ &&
               a.centralMeridian_ == b.centralMeridian_;
    }

private:
    double exactRho(double latitude) const;
    double wrappedLambda(double longitude) const;
    bool tableRho(double latitude, double &rho) const;
    bool tableAngle(double dLambda, double rho, double &sinTheta, double &cosTheta) const;
    void buildTables(double minLat, double maxLat, double minLon, double maxLon);

    double coneConstant_ = 0;
    double scaleFactor_ = 0;
    double rho0_ = 0;
    double centralMeridian_ = 0;
    // Shared and immutable once built, so copies of a projection are cheap.
    std::shared_ptr<const ProjectionTables> tables_;
};

} // namespace ballotra::geometry
