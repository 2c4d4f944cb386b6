/*
 * Builds a Lambert conformal conic projection fitted to a latitude/longitude extent and projects
 * points with it. forPoints measures the finite points' extent and hands it to forExtent, which
 * derives the cone constant, scale factor, reference radius and central meridian, then calls
 * buildTables. buildTables fills cubic Hermite tables for the radius by latitude and for the cone
 * angle's sine and cosine by longitude offset, each kept only where an error bound stays within
 * kInterpolationTolerance. project reads the tables and falls back to the exact formulas of
 * projectExact part by part. A degenerate extent yields a default-constructed projection, which
 * project treats as the pass-through (longitude, -latitude) when its cone constant is 0.
 */
#include "core/geometry/map_projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ballotra::geometry {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

} // namespace

// Non-finite points are skipped for both the latitude and the longitude extent.
MapProjection MapProjection::forPoints(std::span<const LatLon> points) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto usable = [](const LatLon &p) { return std::isfinite(p.latitude) && std::isfinite(p.longitude); };
    double minLat = inf, maxLat = -inf, minLon = inf, maxLon = -inf;
    for (const LatLon &p : points) {
        if (!usable(p)) {
            continue;
        }
        minLat = std::min(minLat, p.latitude);
        maxLat = std::max(maxLat, p.latitude);
        minLon = std::min(minLon, p.longitude);
        maxLon = std::max(maxLon, p.longitude);
    }
    // A span over 180 degrees is taken as crossing the antimeridian and measured again with
    // positive longitudes moved down by 360: points at 170 and -170 span 340, then become -190 and
    // -170, an extent centred on -180.
    if (maxLon - minLon > 180) {
        minLon = inf;
        maxLon = -inf;
        for (const LatLon &p : points) {
            if (!usable(p)) {
                continue;
            }
            const double lon = p.longitude > 0 ? p.longitude - 360 : p.longitude;
            minLon = std::min(minLon, lon);
            maxLon = std::max(maxLon, lon);
        }
    }
    // With no usable point the extent is still infinite and forExtent gives the empty projection.
    return forExtent(minLat, maxLat, minLon, maxLon);
}

MapProjection MapProjection::forExtent(double minLat, double maxLat, double minLon, double maxLon) {
    if (!std::isfinite(minLat) || !std::isfinite(maxLat) || !std::isfinite(minLon) || !std::isfinite(maxLon)) {
        return {};
    }
    // The standard parallels sit a sixth of the latitude span inside each edge: for 30 to 60 they
    // are 35 and 55 degrees.
    const double s = (maxLat - minLat) / 6;
    const double phi1 = (minLat + s) * kDegToRad;
    const double phi2 = (maxLat - s) * kDegToRad;

    double n;
    // When the parallels coincide (a zero-height extent) the ratio of logarithms is 0/0, so its
    // limit sin(phi1) is used instead.
    if (std::abs(phi2 - phi1) >= 1e-9) {
        n = std::log(std::cos(phi1) / std::cos(phi2)) /
            std::log(std::tan(kQuarterPi + phi2 / 2) / std::tan(kQuarterPi + phi1 / 2));
    } else {
        n = std::sin(phi1);
    }
    // A cone constant near 0 would divide the scale factor by almost nothing, so such extents give
    // the default projection.
    if (!std::isfinite(n) || std::abs(n) < 1e-6) {
        return {};
    }
    const double f = std::cos(phi1) * std::pow(std::tan(kQuarterPi + phi1 / 2), n) / n;
    if (!std::isfinite(f)) {
        return {};
    }
    // rho0 is the radius at the mid-latitude, so the centre of the extent projects to (0, 0).
    const double phi0 = (minLat + maxLat) / 2 * kDegToRad;
    const double rho0 = f / std::pow(std::tan(kQuarterPi + phi0 / 2), n);
    if (!std::isfinite(rho0)) {
        return {};
    }
    const double lambda0 = (minLon + maxLon) / 2 * kDegToRad;
    MapProjection projection{n, f, rho0, lambda0};
    projection.buildTables(minLat, maxLat, minLon, maxLon);
    return projection;
}

double MapProjection::exactRho(double latitude) const {
    // latitude * (pi/360) is half the latitude in radians; with n > 0 the radius tends to 0 at +90
    // and is infinite at -90, where the tangent is 0.
    return scaleFactor_ / std::pow(std::tan(kQuarterPi + latitude * (kPi / 360)), coneConstant_);
}

inline double MapProjection::wrappedLambda(double longitude) const {
    // Only one turn is added or removed, so the result lies in [-pi, pi] only for longitudes
    // within one turn of the central meridian: with the meridian at 170, longitude -170 gives -340
    // degrees, corrected to +20.
    double dLambda = longitude * kDegToRad - centralMeridian_;
    if (dLambda > kPi) {
        dLambda -= 2 * kPi;
    } else if (dLambda < -kPi) {
        dLambda += 2 * kPi;
    }
    return dLambda;
}

double MapProjection::longitudeOffset(double longitude) const { return wrappedLambda(longitude); }

QPointF MapProjection::projectExact(double longitude, double latitude) const {
    if (coneConstant_ == 0) {
        return {longitude, -latitude};
    }
    const double rho = exactRho(latitude);
    const double theta = coneConstant_ * wrappedLambda(longitude);
    // With n > 0 the radius shrinks toward the north, so y falls northward, as in the (longitude,
    // -latitude) pass-through; kRadToDeg scales the output to degree-sized units.
    return {rho * std::sin(theta) * kRadToDeg, (rho * std::cos(theta) - rho0_) * kRadToDeg};
}

namespace {

// The cubic Hermite interpolant on t in [0, 1] through (0, v0) and (1, v1) with slopes d0 and d1
// (already multiplied by the step), as a polynomial in t.
ProjectionTables::Cubic cubicOf(double v0, double d0, double v1, double d1) {
    // Coefficients from the constant term up; at t = 1 they sum to v1 and their derivative sums to
    // d1.
    return {v0, d0, 3 * (v1 - v0) - 2 * d0 - d1, 2 * (v0 - v1) + d0 + d1};
}

} // namespace

inline bool MapProjection::tableRho(double latitude, double &rho) const {
    const ProjectionTables &t = *tables_;
    const double u = (latitude - t.latStart) * t.latInvStep;
    // Also false for NaN.
    if (!(u >= 0 && u < static_cast<double>(t.rhoIntervals.size()))) {
        return false;
    }
    // i is the interval index and u - i the position inside it, in [0, 1).
    const auto i = static_cast<std::size_t>(u);
    const ProjectionTables::RhoInterval &interval = t.rhoIntervals[i];
    // Intervals whose error bound failed are marked exact, and the caller then computes the radius
    // directly.
    if (interval.exact) {
        return false;
    }
    rho = interval.rho.at(u - static_cast<double>(i));
    return true;
}

inline bool MapProjection::tableAngle(double dLambda, double rho, double &sinTheta, double &cosTheta) const {
    const ProjectionTables &t = *tables_;
    // The angle error is multiplied by rho in the output, so large radii fall back; an infinite or
    // NaN radius fails the <= test.
    if (t.angleIntervals.empty() || !(std::abs(rho) <= t.angleRhoLimit)) {
        return false;
    }
    const double u = (dLambda - t.angleStart) * t.angleInvStep;
    if (!(u >= 0 && u < static_cast<double>(t.angleIntervals.size()))) {
        return false;
    }
    const auto i = static_cast<std::size_t>(u);
    const double local = u - static_cast<double>(i);
    const ProjectionTables::AngleInterval &interval = t.angleIntervals[i];
    sinTheta = interval.sin.at(local);
    cosTheta = interval.cos.at(local);
    return true;
}

QPointF MapProjection::project(double longitude, double latitude) const {
    if (coneConstant_ == 0) {
        return {longitude, -latitude};
    }
    // Extents too narrow for a table leave tables_ unset, and every point is then projected
    // exactly.
    if (!tables_) {
        return projectExact(longitude, latitude);
    }
    double rho;
    // Each part falls back on its own, so one point may combine a table radius with an exact sine
    // and cosine.
    if (!tableRho(latitude, rho)) {
        rho = exactRho(latitude);
    }
    const double dLambda = wrappedLambda(longitude);
    double sinTheta;
    double cosTheta;
    if (!tableAngle(dLambda, rho, sinTheta, cosTheta)) {
        const double theta = coneConstant_ * dLambda;
        sinTheta = std::sin(theta);
        cosTheta = std::cos(theta);
    }
    return {rho * sinTheta * kRadToDeg, (rho * cosTheta - rho0_) * kRadToDeg};
}

// True only when project would take both the radius and the angle from the tables.
bool MapProjection::interpolates(double longitude, double latitude) const {
    if (coneConstant_ == 0 || !tables_) {
        return false;
    }
    double rho;
    if (!tableRho(latitude, rho)) {
        return false;
    }
    double s;
    double c;
    return tableAngle(wrappedLambda(longitude), rho, s, c);
}

void MapProjection::buildTables(double minLat, double maxLat, double minLon, double maxLon) {
    const double n = coneConstant_;
    const double absN = std::abs(n);
    const double half = kInterpolationTolerance / 2;
    auto tables = std::make_shared<ProjectionTables>();

    // Radius by latitude. Nodes on multiples of the step, so the grid does not depend on the
    // extent's rounding; the poles themselves are left out (rho is 0 or infinite there).
    const double step = kTableStepDegrees;
    const double stepRad = step * kDegToRad;
    // first and last are node indices (latitude / step) widened by the margin and kept strictly
    // inside the poles.
    const double first = std::max(std::floor((minLat - kTableMarginDegrees) / step), std::ceil(-90 / step) + 1);
    const double last = std::min(std::ceil((maxLat + kTableMarginDegrees) / step), std::floor(90 / step) - 1);
    // With fewer than two nodes no table is built and tables_ stays as it was.
    if (!(last > first)) {
        return;
    }
    tables->latStart = first * step;
    tables->latInvStep = 1 / step;
    tables->latStepRad = stepRad;
    const auto nodes = static_cast<std::size_t>(last - first) + 1;
    tables->rho.reserve(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
        const double lat = (first + static_cast<double>(i)) * step;
        const double rho = exactRho(lat);
        // rho' = -n * rho * sec(phi)
        const double slope = -n * rho / std::cos(lat * kDegToRad) * stepRad;
        tables->rho.push_back({rho, slope});
    }
    // h^4/384 is the cubic Hermite remainder factor, which multiplies a bound on the fourth
    // derivative.
    const double h4 = stepRad * stepRad * stepRad * stepRad / 384;
    tables->rhoExact.resize(nodes - 1);
    for (std::size_t i = 0; i + 1 < nodes; ++i) {
        const double a = (first + static_cast<double>(i)) * step * kDegToRad;
        const double b = a + stepRad;
        // sec and tan grow with distance from the equator, so the endpoint farther from it bounds
        // them over the whole interval.
        const double far = std::max(std::abs(a), std::abs(b));
        const double s = 1 / std::cos(far);
        const double t = std::tan(far);
        const double s2 = s * s;
        const double s3 = s2 * s;
        const double n2 = absN * absN;
        const double n3 = n2 * absN;
        const double bigA = 3 * n2 * s2 * t + absN * s * t * t + absN * s3 + n3 * s3;
        const double bigA1 = 3 * n2 * (2 * s2 * t * t + s2 * s2) + absN * (s * t * t * t + 2 * s3 * t) +
                             3 * absN * s3 * t + 3 * n3 * s3 * t;
        const double rhoMax = std::max(std::abs(tables->rho[i].value), std::abs(tables->rho[i + 1].value));
        const double bound = (bigA1 + absN * s * bigA) * rhoMax * h4 * kRadToDeg;
        const bool finite = std::isfinite(bound) && std::isfinite(tables->rho[i].value) &&
                            std::isfinite(tables->rho[i + 1].value) && std::isfinite(tables->rho[i].slope) &&
                            std::isfinite(tables->rho[i + 1].slope);
        // The radius gets half the tolerance and the angle the other half, so together they stay
        // within kInterpolationTolerance.
        tables->rhoExact[i] = finite && bound <= half ? 0 : 1;
    }

    // Sine and cosine of the cone angle by longitude offset, over the extent and its margin,
    // within the one-correction range [-pi, pi] of the offset.
    const double angleStep = stepRad;
    // The offsets are clipped to [-pi, pi], the range that wrappedLambda returns.
    const double lo = std::max(-kPi, (minLon - kTableMarginDegrees) * kDegToRad - centralMeridian_);
    const double hi = std::min(kPi, (maxLon + kTableMarginDegrees) * kDegToRad - centralMeridian_);
    if (hi > lo) {
        // Rounding up and adding one node puts the last node at or beyond hi.
        const auto angleNodes = static_cast<std::size_t>(std::ceil((hi - lo) / angleStep)) + 1;
        tables->angleStart = lo;
        tables->angleInvStep = 1 / angleStep;
        tables->angleStepN = n * angleStep;
        tables->angle.reserve(angleNodes);
        for (std::size_t i = 0; i < angleNodes; ++i) {
            const double theta = n * (lo + static_cast<double>(i) * angleStep);
            // Node's value holds the sine and its slope field holds the cosine.
            tables->angle.push_back({std::sin(theta), std::cos(theta)});
        }
        const double angleError = absN * absN * absN * absN * h4 * kRadToDeg;
        // The fourth derivative of sin(n l) is at most n^4, so rho may reach half / angleError
        // before the angle error passes its half of the tolerance.
        tables->angleRhoLimit = angleError > 0 ? half / angleError : 0;
    }

    tables->rhoIntervals.reserve(tables->rhoExact.size());
    for (std::size_t i = 0; i < tables->rhoExact.size(); ++i) {
        const ProjectionTables::Node &a = tables->rho[i];
        const ProjectionTables::Node &b = tables->rho[i + 1];
        tables->rhoIntervals.push_back({cubicOf(a.value, a.slope, b.value, b.slope), tables->rhoExact[i] != 0});
    }
    // Multiplying by n times the step turns the per-radian derivatives into slopes per interval.
    const double h = tables->angleStepN;
    for (std::size_t i = 0; i + 1 < tables->angle.size(); ++i) {
        // d/dl sin(n l) = n cos(n l), d/dl cos(n l) = -n sin(n l).
        const ProjectionTables::Node &a = tables->angle[i];
        const ProjectionTables::Node &b = tables->angle[i + 1];
        tables->angleIntervals.push_back({cubicOf(a.value, h * a.slope, b.value, h * b.slope),
                                          cubicOf(a.slope, -h * a.value, b.slope, -h * b.value)});
    }
    // tables_ is assigned only once the tables are complete.
    tables_ = std::move(tables);
}

} // namespace ballotra::geometry
