#include "core/geometry/geometry_parser.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace ballotra::geometry {

namespace {

constexpr std::uint32_t kZFlag = 0x80000000u;
constexpr std::uint32_t kMFlag = 0x40000000u;
constexpr std::uint32_t kSridFlag = 0x20000000u;
constexpr qsizetype kHeaderSize = 5; // byte order + type code

// QPainterPath refuses coordinates from 1e128 on (and NaN or infinity), so such a point could not
// be drawn; it is treated like a non-finite one.
bool isUsable(const QPointF &p) {
    constexpr double limit = 1e128;
    return std::abs(p.x()) < limit && std::abs(p.y()) < limit; // false for NaN and infinity
}

// One moving read position over the blob. A read that does not fit fails and leaves the
// position where it was; the caller then stops.
class ByteReader {
public:
    explicit ByteReader(QByteArrayView bytes) : data_(bytes.data()), size_(bytes.size()) {}

    qsizetype remaining() const { return size_ - pos_; }
    // The bytes from the read position on.
    const char *current() const { return data_ + pos_; }

    bool readByte(std::uint8_t &out) {
        if (remaining() < 1) {
            return false;
        }
        out = static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }

    bool readU32(bool littleEndian, std::uint32_t &out) {
        if (remaining() < 4) {
            return false;
        }
        const void *p = data_ + pos_;
        out = littleEndian ? qFromLittleEndian<std::uint32_t>(p) : qFromBigEndian<std::uint32_t>(p);
        pos_ += 4;
        return true;
    }

    // Reads x and y and skips `extra` trailing bytes (Z and M).
    bool readPoint(bool littleEndian, qsizetype extra, double &x, double &y) {
        if (remaining() < 16 + extra) {
            return false;
        }
        x = readDoubleAt(pos_, littleEndian);
        y = readDoubleAt(pos_ + 8, littleEndian);
        pos_ += 16 + extra;
        return true;
    }

    bool skip(std::uint64_t count) {
        if (count > static_cast<std::uint64_t>(remaining())) {
            return false;
        }
        pos_ += static_cast<qsizetype>(count);
        return true;
    }

private:
    double readDoubleAt(qsizetype at, bool littleEndian) const {
        const void *p = data_ + at;
        const std::uint64_t bits = littleEndian ? qFromLittleEndian<std::uint64_t>(p) : qFromBigEndian<std::uint64_t>(p);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    const char *data_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

// Where the decoder puts the rings: as lists of polygons (GeoCoordData)...
class CoordsSink {
public:
    void beginRing(qsizetype expected, bool /*outer*/) {
        ring_ = QPolygonF();
        ring_.reserve(expected);
    }
    void addPoint(const QPointF &p) { ring_.append(p); }
    void endRing(bool outer) { (outer ? out_.outerRings : out_.innerRings).append(std::move(ring_)); }
    bool hasRings() const { return !out_.outerRings.isEmpty() || !out_.innerRings.isEmpty(); }

    GeoCoordData out_;

private:
    QPolygonF ring_;
};

// ... or straight into the two paths. Outer rings go to the fill path as they are read; holes
// wait until the end, so the element order is the one coordsToPath gives (outer rings, then
// inner rings). One ring buffer is reused for every ring.
class PathSink {
public:
    // A 2-D point takes 16 bytes: no path of this blob can hold more elements than this.
    explicit PathSink(qsizetype byteCount)
        : budget_(static_cast<int>(std::min<qsizetype>(byteCount / 16 + 1, std::numeric_limits<int>::max()))) {
        fill_.setFillRule(Qt::OddEvenFill);
    }
    void beginRing(qsizetype expected, bool /*outer*/) {
        ring_.clear();
        ring_.reserve(expected);
    }
    void addPoint(const QPointF &p) { ring_.append(p); }
    void endRing(bool outer) {
        hasRings_ = true;
        if (ring_.isEmpty()) {
            return;
        }
        if (outer) {
            if (budget_ > 0) {
                fill_.reserve(budget_); // once, so a multi-polygon does not grow the path part by part
                budget_ = 0;
            }
            fill_.addPolygon(ring_);
            fill_.closeSubpath();
        } else {
            holes_.append(ring_);
        }
    }
    bool hasRings() const { return hasRings_; }

    GeoPathData finish(const QRectF &bounds) {
        GeoPathData out;
        // Without holes the outline is the fill path itself, shared: the same rings, stroked
        // the same whatever the fill rule.
        out.outlinePath = fill_;
        if (!holes_.isEmpty()) {
            out.outlinePath.setFillRule(Qt::WindingFill);
            for (const QPolygonF &hole : std::as_const(holes_)) {
                fill_.addPolygon(hole);
                fill_.closeSubpath();
            }
        }
        out.fillPath = std::move(fill_);
        if (hasRings_) {
            out.bounds = bounds;
        }
        return out;
    }

private:
    QPainterPath fill_;
    QList<QPolygonF> holes_;
    QPolygonF ring_;
    int budget_ = 0;
    bool hasRings_ = false;
};

// ... or into a FillShape, in the fill path's order: outer rings as they are read, holes at
// the end. The ring and hole buffers are the calling thread's, kept from one blob to the next.
class ShapeSink {
public:
    struct Buffers {
        std::vector<QPointF> ring;
        std::vector<QPointF> holes;
        std::vector<std::size_t> holeStarts;
    };

    ShapeSink(FillShape &shape, Buffers &buffers) : shape_(shape), b_(buffers) {
        shape_.clear();
        b_.holes.clear();
        b_.holeStarts.clear();
    }
    // Outer rings go straight into the shape; holes wait in the buffers.
    void beginRing(qsizetype expected, bool outer) {
        outer_ = outer;
        ringOpen_ = true;
        points_ = 0;
        if (outer) {
            shape_.beginRing();
        } else {
            b_.ring.clear();
            b_.ring.reserve(static_cast<std::size_t>(expected));
        }
    }
    void addPoint(const QPointF &p) {
        ++points_;
        if (outer_) {
            shape_.addRingPoint(p);
        } else {
            b_.ring.push_back(p);
        }
    }
    void endRing(bool outer) {
        hasRings_ = true;
        ringOpen_ = false;
        // A lone point stays in the path only when no ring follows: the shape works out its
        // extent itself then.
        loneStart_ = loneStart_ || points_ == 1;
        if (outer) {
            shape_.endRing();
        } else if (!b_.ring.empty()) {
            b_.holeStarts.push_back(b_.holes.size());
            b_.holes.insert(b_.holes.end(), b_.ring.begin(), b_.ring.end());
        }
    }
    bool hasRings() const { return hasRings_; }

    // `extent` is minX, minY, maxX, maxY of every point read.
    void finish(const std::array<double, 4> &extent) {
        if (ringOpen_ && outer_) {
            shape_.abandonRing(); // cut short: not part of the path
        }
        for (std::size_t i = 0; i < b_.holeStarts.size(); ++i) {
            const std::size_t start = b_.holeStarts[i];
            const std::size_t end = i + 1 < b_.holeStarts.size() ? b_.holeStarts[i + 1] : b_.holes.size();
            shape_.addRing(std::span<const QPointF>(b_.holes.data() + start, end - start));
        }
        if (hasRings_) {
            shape_.setBounds(QRectF(QPointF(extent[0], extent[1]), QPointF(extent[2], extent[3])));
        }
        // Without a cut ring (whose points count in the extent but are not in the shape) and
        // without lone points, the shape's points are exactly the points read.
        if (!ringOpen_ && !loneStart_) {
            shape_.setPointExtent(extent[0], extent[1], extent[2], extent[3]);
        }
    }

private:
    FillShape &shape_;
    Buffers &b_;
    bool hasRings_ = false;
    bool ringOpen_ = false;
    bool outer_ = false;
    std::size_t points_ = 0;
    bool loneStart_ = false;
};

// ... or, unprojected, into a DegreeShape.
class DegreeSink {
public:
    explicit DegreeSink(DegreeShape &shape) : shape_(shape) { shape_.clear(); }
    void beginRing(qsizetype expected, bool /*outer*/) {
        ringOpen_ = true;
        shape_.beginRing(static_cast<std::size_t>(expected));
    }
    void addDegrees(const char *bytes, std::size_t count, bool littleEndian, std::size_t stride) {
        shape_.addPoints(bytes, count, littleEndian, stride);
    }
    void endRing(bool /*outer*/) {
        ringOpen_ = false;
        shape_.endRing();
    }
    void finish() {
        if (ringOpen_) {
            shape_.markCut();
        }
    }

private:
    DegreeShape &shape_;
    bool ringOpen_ = false;
};

template <typename Sink>
class WkbDecoder {
public:
    WkbDecoder(QByteArrayView bytes, const MapProjection &projection, Sink &sink)
        : reader_(bytes), projection_(projection), sink_(sink) {}

    // Reads the geometry; returns the bounds as minX, minY, maxX, maxY (0 where unset).
    std::array<double, 4> run() {
        readGeometry(0);
        const auto finiteOrZero = [](double v) { return std::isfinite(v) ? v : 0.0; };
        return {finiteOrZero(minX_), finiteOrZero(minY_), finiteOrZero(maxX_), finiteOrZero(maxY_)};
    }

private:
    // Returns false when decoding must stop altogether.
    bool readGeometry(int depth) {
        if (reader_.remaining() < kHeaderSize) {
            return true; // too short for a header: this geometry is ignored
        }
        if (depth > GeometryParser::kMaxNesting) {
            return false;
        }
        std::uint8_t order = 0;
        std::uint32_t type = 0;
        if (!reader_.readByte(order)) {
            return false;
        }
        const bool little = order == 1;
        if (!reader_.readU32(little, type)) {
            return false;
        }
        const std::uint32_t code = type & 0xFFFFu;
        const bool hasZ = (type & kZFlag) != 0 || (code >= 1000 && code < 2000) || (code >= 3000 && code < 4000);
        const bool hasM = (type & kMFlag) != 0 || (code >= 2000 && code < 3000) || (code >= 3000 && code < 4000);
        if ((type & kSridFlag) != 0 && !reader_.skip(4)) {
            return false;
        }
        const qsizetype extra = (hasZ ? 8 : 0) + (hasM ? 8 : 0);
        const qsizetype pointSize = 16 + extra;

        switch (code % 1000) {
        case 1:
            return reader_.skip(static_cast<std::uint64_t>(pointSize));
        case 2: {
            std::uint32_t count = 0;
            return reader_.readU32(little, count) && reader_.skip(std::uint64_t{count} * static_cast<std::uint64_t>(pointSize));
        }
        case 3:
            return readPolygon(little, extra, pointSize);
        case 4:
        case 5:
        case 6:
        case 7: {
            std::uint32_t count = 0;
            if (!reader_.readU32(little, count)) {
                return false;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                // A member that cannot even hold a header is ignored, and so is every later one,
                // since an ignored member reads nothing: stop walking the count here so that a
                // huge count in a short blob costs nothing.
                if (reader_.remaining() < kHeaderSize) {
                    return true;
                }
                if (!readGeometry(depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
        }
    }

    bool readPolygon(bool little, qsizetype extra, qsizetype pointSize) {
        std::uint32_t ringCount = 0;
        if (!reader_.readU32(little, ringCount)) {
            return false;
        }
        // Every ring needs at least its 4-byte count, so this loop ends within remaining() / 4
        // rounds whatever ringCount says.
        for (std::uint32_t r = 0; r < ringCount; ++r) {
            std::uint32_t pointCount = 0;
            if (!reader_.readU32(little, pointCount)) {
                return false;
            }
            const qsizetype fits = reader_.remaining() / pointSize;
            sink_.beginRing(static_cast<qsizetype>(std::min<std::uint64_t>(pointCount, static_cast<std::uint64_t>(fits))),
                            r == 0);
            if constexpr (requires(Sink &s) { s.addDegrees("", std::size_t{}, true, std::size_t{}); }) {
                // Unprojected: the ring's points are handed over as they lie in the bytes.
                if (static_cast<std::uint64_t>(pointCount) > static_cast<std::uint64_t>(fits)) {
                    return false; // cut short
                }
                sink_.addDegrees(reader_.current(), pointCount, little, static_cast<std::size_t>(pointSize));
                reader_.skip(std::uint64_t{pointCount} * static_cast<std::uint64_t>(pointSize));
            } else {
                for (std::uint32_t i = 0; i < pointCount; ++i) {
                    double lon = 0;
                    double lat = 0;
                    if (!reader_.readPoint(little, extra, lon, lat)) {
                        return false; // the cut ring is dropped; its points already widened the bounds
                    }
                    const QPointF p = projection_.project(lon, lat);
                    if (!isUsable(p)) {
                        continue;
                    }
                    minX_ = std::min(minX_, p.x());
                    minY_ = std::min(minY_, p.y());
                    maxX_ = std::max(maxX_, p.x());
                    maxY_ = std::max(maxY_, p.y());
                    sink_.addPoint(p);
                }
            }
            sink_.endRing(r == 0);
        }
        return true;
    }

    ByteReader reader_;
    const MapProjection &projection_;
    Sink &sink_;
    double minX_ = std::numeric_limits<double>::infinity();
    double minY_ = std::numeric_limits<double>::infinity();
    double maxX_ = -std::numeric_limits<double>::infinity();
    double maxY_ = -std::numeric_limits<double>::infinity();
};

} // namespace

GeoCoordData GeometryParser::parseWkbToCoords(QByteArrayView bytes, const MapProjection &projection) {
    CoordsSink sink;
    const std::array<double, 4> bounds = WkbDecoder<CoordsSink>(bytes, projection, sink).run();
    sink.out_.minX = bounds[0];
    sink.out_.minY = bounds[1];
    sink.out_.maxX = bounds[2];
    sink.out_.maxY = bounds[3];
    return std::move(sink.out_);
}

GeoPathData GeometryParser::parseWkbToPaths(QByteArrayView bytes, const MapProjection &projection) {
    PathSink sink(bytes.size());
    const std::array<double, 4> b = WkbDecoder<PathSink>(bytes, projection, sink).run();
    return sink.finish(QRectF(QPointF(b[0], b[1]), QPointF(b[2], b[3])));
}

void GeometryParser::parseWkbToShape(QByteArrayView bytes, const MapProjection &projection, FillShape &shape) {
    thread_local ShapeSink::Buffers buffers;
    ShapeSink sink(shape, buffers);
    sink.finish(WkbDecoder<ShapeSink>(bytes, projection, sink).run());
}

void GeometryParser::parseWkbToDegrees(QByteArrayView bytes, DegreeShape &shape) {
    DegreeSink sink(shape);
    static const MapProjection unused;
    WkbDecoder<DegreeSink>(bytes, unused, sink).run();
    sink.finish();
}

GeoPathData GeometryParser::coordsToPath(const GeoCoordData &coords) {
    GeoPathData out;
    out.fillPath.setFillRule(Qt::OddEvenFill);
    out.outlinePath.setFillRule(Qt::WindingFill);

    qsizetype outerPoints = 0;
    qsizetype innerPoints = 0;
    for (const QPolygonF &ring : coords.outerRings) {
        outerPoints += ring.size() + 1; // + a closing element when the ring is open
    }
    for (const QPolygonF &ring : coords.innerRings) {
        innerPoints += ring.size() + 1;
    }
    out.fillPath.reserve(static_cast<int>(std::min<qsizetype>(outerPoints + innerPoints, std::numeric_limits<int>::max())));
    out.outlinePath.reserve(static_cast<int>(std::min<qsizetype>(outerPoints, std::numeric_limits<int>::max())));

    for (const QPolygonF &ring : coords.outerRings) {
        if (ring.isEmpty()) {
            continue;
        }
        out.fillPath.addPolygon(ring);
        out.fillPath.closeSubpath();
        out.outlinePath.addPolygon(ring);
        out.outlinePath.closeSubpath();
    }
    for (const QPolygonF &ring : coords.innerRings) {
        if (ring.isEmpty()) {
            continue;
        }
        out.fillPath.addPolygon(ring);
        out.fillPath.closeSubpath();
    }
    if (!coords.outerRings.isEmpty() || !coords.innerRings.isEmpty()) {
        out.bounds = QRectF(QPointF(coords.minX, coords.minY), QPointF(coords.maxX, coords.maxY));
    }
    return out;
}

} // namespace ballotra::geometry
