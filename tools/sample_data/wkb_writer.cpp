/*
 * Writes outlines as WKB bytes, each integer and double stored lowest byte first. toWkb picks the
 * geometry type from the polygon count, and wkbPointCount counts the points that writing emits.
 */
#include "wkb_writer.h"

#include <bit>
#include <cstdint>

namespace ballotra::sample {

namespace {

static_assert(std::endian::native == std::endian::little, "the WKB writer assumes a little-endian host");

void putU32(std::string &out, std::uint32_t v) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(bytes, 4);
}

void putF64(std::string &out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    out.append(bytes, 8);
}

// Rings are held open, so the count is one more than the stored points and the first point is
// repeated last: a 3-point ring writes a count of 4.
void putRing(std::string &out, const Ring &ring) {
    putU32(out, static_cast<std::uint32_t>(ring.size() + 1));
    for (const Point &p : ring) {
        putF64(out, p.x);
        putF64(out, p.y);
    }
    putF64(out, ring.front().x);
    putF64(out, ring.front().y);
}

void putPolygon(std::string &out, const Polygon &polygon) {
    out.push_back(1);
    putU32(out, 3);
    putU32(out, static_cast<std::uint32_t>(1 + polygon.holes.size()));
    putRing(out, polygon.shell);
    for (const Ring &hole : polygon.holes) putRing(out, hole);
}

} // namespace

std::string toWkb(const MultiPolygon &shape) {
    std::string out;
    if (shape.empty()) return out;
    if (shape.size() == 1) {
        putPolygon(out, shape.front());
        return out;
    }
    // For two or more polygons: the MultiPolygon header (type 6) and the polygon count, then each
    // polygon in full with its own byte-order flag.
    out.push_back(1);
    putU32(out, 6);
    putU32(out, static_cast<std::uint32_t>(shape.size()));
    for (const Polygon &polygon : shape) putPolygon(out, polygon);
    return out;
}

std::size_t wkbPointCount(const MultiPolygon &shape) {
    std::size_t n = 0;
    for (const Polygon &polygon : shape) {
        // The +1 per ring matches the closing point putRing adds. A 4-point square shell with no
        // holes counts 5.
        n += polygon.shell.size() + 1;
        for (const Ring &hole : polygon.holes) n += hole.size() + 1;
    }
    return n;
}

} // namespace ballotra::sample
