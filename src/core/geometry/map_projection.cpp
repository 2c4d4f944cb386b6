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
    const double s = (maxLat - minLat) / 6;
    const double phi1 = (minLat + s) * kDegToRad;
    const double phi2 = (maxLat - s) * kDegToRad;

    double n;
    if (std::abs(phi2 - phi1) >= 1e-9) {
        n = std::log(std::cos(phi1) / std::cos(phi2)) /
            std::log(std::tan(kQuarterPi + phi2 / 2) / std::tan(kQuarterPi + phi1 / 2));
    } else {
        n = std::sin(phi1);
    }
    if (!std::isfinite(n) || std::abs(n) < 1e-6) {
        return {};
    }
    const double f = std::cos(phi1) * std::pow(std::tan(kQuarterPi + phi1 / 2), n) / n;
    if (!std::isfinite(f)) {
        return {};
    }
    const double phi0 = (minLat + maxLat) / 2 * kDegToRad;
    const double rho0 = f / std::pow(std::tan(kQuarterPi + phi0 / 2), n);
    if (!std::isfinite(rho0)) {
        return {};
    }
    const double lambda0 = (minLon + maxLon) / 2 * kDegToRad;
    return {n, f, rho0, lambda0};
}

QPointF MapProjection::project(double longitude, double latitude) const {
    if (coneConstant_ == 0) {
        return {longitude, -latitude};
    }
    const double rho = scaleFactor_ / std::pow(std::tan(kQuarterPi + latitude * (kPi / 360)), coneConstant_);
    double dLambda = longitude * kDegToRad - centralMeridian_;
    if (dLambda > kPi) {
        dLambda -= 2 * kPi;
    } else if (dLambda < -kPi) {
        dLambda += 2 * kPi;
    }
    const double theta = coneConstant_ * dLambda;
    return {rho * std::sin(theta) * kRadToDeg, (rho * std::cos(theta) - rho0_) * kRadToDeg};
}

} // namespace ballotra::geometry
