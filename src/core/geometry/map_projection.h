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

#include <QPointF>

#include <span>

namespace ballotra::geometry {

// A position as stored with a region: latitude first, both in degrees.
struct LatLon {
    double latitude = 0;
    double longitude = 0;
};

class MapProjection {
public:
    // The empty projection.
    constexpr MapProjection() = default;
    constexpr MapProjection(double coneConstant, double scaleFactor, double rho0, double centralMeridian)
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
    // Both coordinates at the cost of one: the radius is computed once.
    QPointF project(double longitude, double latitude) const;

    friend bool operator==(const MapProjection &, const MapProjection &) = default;

private:
    double coneConstant_ = 0;
    double scaleFactor_ = 0;
    double rho0_ = 0;
    double centralMeridian_ = 0;
};

} // namespace ballotra::geometry
