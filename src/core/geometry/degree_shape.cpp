#include "core/geometry/degree_shape.h"

#include "core/geometry/fill_shape.h"

#include <QSysInfo>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ballotra::geometry {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;

// Limits within which the band argument is made: the cone angle stays well inside a quarter
// turn (its cosine above 0.36) and the longitude offset well away from the seam at pi.
constexpr double kMaxConeAngle = 1.2;
constexpr double kMaxLongitudeOffset = 2.5;
constexpr double kMaxLatitude = 85;
// Map coordinates stay below this, so that a hair is many units in the last place.
constexpr double kMaxCoordinate = 1e5;

// A projected vertex more than this beyond the point (map units) shows that the fill shape's
// rectangles reach past it, whatever their rounding.
constexpr double kHair = 1e-9;
// The tables of project() stay within 1e-10 map units of the closed formula; the search box
// is widened by far more.
constexpr double kBoxMargin = 1e-7;
// Relative widening of the radius thresholds and the latitude margin of the band (degrees):
// vertices outside the band are then at least some 1e-7 map units above or below the point,
// far beyond the tables' error.
constexpr double kRadiusSlack = 1e-7;
constexpr double kBandMargin = 1e-6;
// Differences of radius terms (rho * cos or rho * sin) beyond this show a positive width or
// height whatever the tables' error.
constexpr double kAreaMargin = 1e-9;
// Coordinates beyond this are taken for not finite.
constexpr double kFiniteLimit = 1e300;
// Below this level of rho * cos(angle) the point is near the cone's apex: not handled.
constexpr double kMinLevel = 0.1;

} // namespace

void DegreeShape::clear() {
    points_.clear();
    rings_.clear();
    ringBegin_ = 0;
    cut_ = false;
    shortRing_ = false;
    unusable_ = false;
    projection_ = nullptr;
    searchBox_ = QRectF();
}

void DegreeShape::beginRing(std::size_t expected) {
    ringBegin_ = points_.size();
    const std::size_t needed = ringBegin_ + expected;
    if (needed > points_.capacity()) {
        points_.reserve(std::max(needed, 2 * points_.capacity()));
    }
}

void DegreeShape::addPoints(const char *bytes, std::size_t count, bool littleEndian, std::size_t stride) {
    if (count == 0) {
        return; // an empty ring: nothing to copy (from or into storage that may not exist yet)
    }
    const std::size_t begin = points_.size();
    points_.resize(begin + count);
    QPointF *out = points_.data() + begin;
    if (littleEndian && stride == 2 * sizeof(double) && QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        // The common case: two little-endian doubles per point, exactly as they lie in memory.
        std::memcpy(static_cast<void *>(out), bytes, count * stride);
        return;
    }
    for (std::size_t i = 0; i < count; ++i, bytes += stride) {
        const auto read = [&](const char *at) {
            const std::uint64_t bits = littleEndian ? qFromLittleEndian<std::uint64_t>(at) : qFromBigEndian<std::uint64_t>(at);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        out[i] = QPointF(read(bytes), read(bytes + sizeof(double)));
    }
}

void DegreeShape::endRing() {
    const std::size_t end = points_.size();
    const std::size_t count = end - ringBegin_;
    if (count == 0) {
        return;
    }
    if (count < 3) {
        // A lone start point or a two-point ring bends the fill shape's rules (a start point
        // replaced by the next ring, rectangles that reach a point no edge has).
        shortRing_ = true;
        return;
    }
    // The ring's extremes, and the shape's.
    Ring ring;
    ring.begin = ringBegin_;
    ring.end = end;
    const QPointF *points = points_.data();
    double west = points[ring.begin].x();
    double east = west;
    double south = points[ring.begin].y();
    double north = south;
    bool nonFinite = false;
    for (std::size_t i = ring.begin; i < end; ++i) {
        const double longitude = points[i].x();
        const double latitude = points[i].y();
        west = std::min(west, longitude);
        east = std::max(east, longitude);
        south = std::min(south, latitude);
        north = std::max(north, latitude);
        // Also true for NaN; bitwise, so the loop has no branch.
        nonFinite |= !(std::abs(longitude) <= kFiniteLimit) | !(std::abs(latitude) <= kFiniteLimit);
    }
    if (nonFinite) {
        // The fill shape leaves such a point out; this shape would have to know exactly which.
        unusable_ = true;
        return;
    }
    ring.minLat = south;
    ring.maxLat = north;
    if (rings_.empty()) {
        minLon_ = west;
        maxLon_ = east;
        minLat_ = south;
        maxLat_ = north;
    } else {
        minLon_ = std::min(minLon_, west);
        maxLon_ = std::max(maxLon_, east);
        minLat_ = std::min(minLat_, south);
        maxLat_ = std::max(maxLat_, north);
    }
    rings_.push_back(ring);
}

bool DegreeShape::prepare(const MapProjection &projection) {
    projection_ = nullptr;
    const double n = projection.coneConstant();
    if (cut_ || shortRing_ || unusable_ || rings_.empty() || !(n > 0 && n < 1)) {
        return false;
    }
    if (!(minLat_ >= -kMaxLatitude && maxLat_ <= kMaxLatitude) || maxLon_ - minLon_ > 180) {
        return false;
    }
    // project() offsets every longitude the same way when the extremes' offsets are as far apart
    // as the longitudes themselves; then every vertex's offset lies between the extremes'.
    const double westOffset = projection.longitudeOffset(minLon_);
    const double eastOffset = projection.longitudeOffset(maxLon_);
    if (!(std::abs((eastOffset - westOffset) - (maxLon_ - minLon_) * kDegToRad) < 1e-9) ||
        std::max(-westOffset, eastOffset) > kMaxLongitudeOffset ||
        n * std::max(-westOffset, eastOffset) > kMaxConeAngle) {
        return false;
    }
    const double westAngle = n * westOffset;
    const double eastAngle = n * eastOffset;
    minCos_ = std::cos(std::max(std::abs(westAngle), std::abs(eastAngle)));
    maxCos_ = westAngle <= 0 && eastAngle >= 0 ? 1.0 : std::cos(std::min(std::abs(westAngle), std::abs(eastAngle)));

    const auto at = [&](std::size_t i) { return projection.project(points_[i].x(), points_[i].y()); };
    // The projected box of the longitudes and latitudes holds every projected vertex. On the
    // cone x grows with the radius and with the angle, y with the radius and towards the
    // central meridian, so its extremes are at the corners, or on the central meridian when
    // the box spans it.
    const double centralLongitude = projection.centralMeridian() * kRadToDeg;
    QPointF probes[6] = {projection.project(minLon_, minLat_), projection.project(minLon_, maxLat_),
                         projection.project(maxLon_, minLat_), projection.project(maxLon_, maxLat_),
                         projection.project(centralLongitude, minLat_), projection.project(centralLongitude, maxLat_)};
    const int probeCount = westAngle <= 0 && eastAngle >= 0 ? 6 : 4;
    double left = probes[0].x(), right = left, top = probes[0].y(), bottom = top;
    for (int i = 1; i < probeCount; ++i) {
        left = std::min(left, probes[i].x());
        right = std::max(right, probes[i].x());
        top = std::min(top, probes[i].y());
        bottom = std::max(bottom, probes[i].y());
    }
    if (!(std::max({std::abs(left), std::abs(right), std::abs(top), std::abs(bottom)}) < kMaxCoordinate)) {
        return false;
    }
    searchBox_ = QRectF(QPointF(left - kBoxMargin, top - kBoxMargin), QPointF(right + kBoxMargin, bottom + kBoxMargin));

    // Positive width and height. A southmost vertex lies at the radius of the least latitude
    // and a northmost one at that of the greatest; their heights differ when every southern
    // height, rho(south) * cos(angle) - rho0, exceeds every northern one. Likewise a westmost
    // vertex lies at the least angle and an eastmost one at the greatest: their x, rho *
    // sin(angle), differ when every western x is below every eastern one. The radii come from
    // the corners projected above.
    const auto radiusAt = [&](const QPointF &corner) {
        return std::hypot(corner.x() / kRadToDeg, corner.y() / kRadToDeg + projection.rho0());
    };
    const double southRadius = radiusAt(probes[0]);
    const double northRadius = radiusAt(probes[1]);
    const double westSin = std::sin(westAngle);
    const double eastSin = std::sin(eastAngle);
    const double westmostX = westSin >= 0 ? southRadius * westSin : northRadius * westSin;
    const double eastmostX = eastSin >= 0 ? northRadius * eastSin : southRadius * eastSin;
    if (!(southRadius * minCos_ - northRadius * maxCos_ > kAreaMargin && eastmostX - westmostX > kAreaMargin)) {
        return false;
    }

    // How the fill shape closes each ring depends on its projected first and last points.
    for (Ring &ring : rings_) {
        ring.first = at(ring.begin);
        ring.last = at(ring.end - 1);
        if (ring.first.x() == ring.last.x() && ring.first.y() == ring.last.y()) {
            ring.closing = Closing::none;
        } else if (qFuzzyCompare(ring.first.x(), ring.last.x()) && qFuzzyCompare(ring.first.y(), ring.last.y())) {
            ring.closing = Closing::moveLast;
        } else {
            ring.closing = Closing::edge;
        }
    }
    projection_ = &projection;
    return true;
}

std::optional<bool> DegreeShape::holds(const QPointF &point) const {
    if (!projection_) {
        return std::nullopt;
    }
    // The box holds the bounds: outside it, the point is outside them (NaN included).
    if (!(point.x() >= searchBox_.left() && point.x() <= searchBox_.right() && point.y() >= searchBox_.top() &&
          point.y() <= searchBox_.bottom())) {
        return false;
    }
    const MapProjection &projection = *projection_;
    const double n = projection.coneConstant();
    // On the cone, y = (rho * cos(angle) - rho0) in map units: the point's level of
    // rho * cos(angle), and the radii a vertex needs to reach it at the region's least and
    // greatest cosine.
    const double level = point.y() / kRadToDeg + projection.rho0();
    if (!(level > kMinLevel)) {
        return std::nullopt;
    }
    const double highRadius = level / minCos_ * (1 + kRadiusSlack);
    const double lowRadius = level / maxCos_ * (1 - kRadiusSlack);
    // rho = F / tan(pi/4 + lat/2)^n falls as the latitude grows: vertices south of the band
    // have a radius above highRadius, so a projected height above the point's (greater y);
    // vertices north of it have one below lowRadius, so a height below it.
    const auto latitudeOf = [&](double radius) {
        return (2 * std::atan(std::pow(projection.scaleFactor() / radius, 1 / n)) - kHalfPi) * kRadToDeg;
    };
    const double southEdge = latitudeOf(highRadius) - kBandMargin;
    const double northEdge = latitudeOf(lowRadius) + kBandMargin;
    if (!(southEdge < northEdge)) {
        return std::nullopt;
    }

    int winding = 0;
    bool left = false;  // some projected vertex lies more than a hair left of the point,
    bool right = false; // right of it,
    // above it (smaller y) and below it: vertices outside the band are far enough (a last
    // vertex moved onto its ring's first one is within a rounding error of it).
    bool above = maxLat_ > northEdge;
    bool below = minLat_ < southEdge;
    const auto note = [&](const QPointF &p) {
        left = left || p.x() <= point.x() - kHair;
        right = right || p.x() >= point.x() + kHair;
        above = above || p.y() <= point.y() - kHair;
        below = below || p.y() >= point.y() + kHair;
    };
    // +1: below the point; -1: above it; 0: not known without projecting.
    const auto sideOf = [&](double latitude) { return latitude < southEdge ? 1 : latitude > northEdge ? -1 : 0; };
    const QPointF *vertices = points_.data();

    for (const Ring &ring : rings_) {
        if (ring.maxLat < southEdge || ring.minLat > northEdge) {
            continue; // wholly on one side: no edge reaches the point's height
        }
        const std::size_t last = ring.end - 1;
        // The last vertex as the fill shape holds it: moved onto the first one, or as read.
        const bool lastMoved = ring.closing == Closing::moveLast;
        const auto projected = [&](std::size_t i) -> QPointF {
            if (i == ring.begin || (i == last && lastMoved)) {
                return ring.first;
            }
            if (i == last) {
                return ring.last;
            }
            return projection.project(vertices[i].x(), vertices[i].y());
        };
        // An edge whose ends are not known to lie on one side: both ends projected (the
        // previous edge's end is kept) and the crossing rule applied.
        std::size_t kept = ring.end;
        QPointF keptPoint;
        const auto cross = [&](std::size_t from, std::size_t to) {
            const QPointF a = from == kept ? keptPoint : projected(from);
            const QPointF b = projected(to);
            note(a);
            note(b);
            addFillCrossing(a.x(), a.y(), b.x(), b.y(), point, winding);
            kept = to;
            keptPoint = b;
        };
        int previousSide = sideOf(vertices[ring.begin].y());
        for (std::size_t i = ring.begin + 1; i < last; ++i) {
            const double latitude = vertices[i].y();
            const int side = latitude < southEdge ? 1 : latitude > northEdge ? -1 : 0;
            if (side != previousSide || side == 0) {
                cross(i - 1, i);
                previousSide = side;
            }
        }
        const int lastSide = sideOf(lastMoved ? vertices[ring.begin].y() : vertices[last].y());
        if (lastSide != previousSide || lastSide == 0) {
            cross(last - 1, last);
        }
        if (ring.closing == Closing::edge) {
            const int firstSide = sideOf(vertices[ring.begin].y());
            if (firstSide != lastSide || firstSide == 0) {
                cross(last, ring.begin);
            }
        }
    }
    if (winding % 2 == 0) {
        return false;
    }
    if (left && right && above && below) {
        return true;
    }
    return std::nullopt;
}

} // namespace ballotra::geometry
