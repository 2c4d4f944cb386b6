#pragma once
// Writes WKB for tests from readable geometry text, in any byte order and dimension encoding.
//
//   wkb::polygon("(0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 1 2, 1 1)")
//   wkb::polygon("(0 0, 4 0, 4 4, 0 0)", {.order = wkb::Big, .dims = wkb::XYZ, .byFlag = true})
//   wkb::multiPolygon({wkb::polygon(...), wkb::polygon(...)})
//   wkb::collection({wkb::point(1, 2), wkb::lineString("0 0, 1 1"), wkb::polygon(...)})
//
// Members of multi-geometries are complete geometries, so nesting is concatenation and each
// member may have its own byte order. Z and M values are written as 1000 + i and 2000 + i
// (i = point index), far from any test coordinate, so reading them as x or y shows at once.

#include "geometry_text.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace wkb {

enum Order { Little, Big };
enum Dims { XY, XYZ, XYM, XYZM };

enum Kind : std::uint32_t {
    PointKind = 1,
    LineStringKind = 2,
    PolygonKind = 3,
    MultiPointKind = 4,
    MultiLineStringKind = 5,
    MultiPolygonKind = 6,
    CollectionKind = 7,
};

struct Layout {
    Order order = Little;
    Dims dims = XY;
    bool byFlag = false;                // Z/M as the 0x80000000/0x40000000 flags instead of 1000s codes
    std::optional<std::uint32_t> srid = std::nullopt; // written after the type code with the 0x20000000 flag
};

inline QByteArray u32(std::uint32_t v, Order order = Little) {
    char buf[4];
    if (order == Little) {
        qToLittleEndian(v, buf);
    } else {
        qToBigEndian(v, buf);
    }
    return QByteArray(buf, 4);
}

inline QByteArray f64(double v, Order order = Little) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[8];
    if (order == Little) {
        qToLittleEndian(bits, buf);
    } else {
        qToBigEndian(bits, buf);
    }
    return QByteArray(buf, 8);
}

inline std::uint32_t typeCode(std::uint32_t kind, const Layout &layout) {
    const bool z = layout.dims == XYZ || layout.dims == XYZM;
    const bool m = layout.dims == XYM || layout.dims == XYZM;
    std::uint32_t code = kind;
    if (layout.byFlag) {
        code |= (z ? 0x80000000u : 0u) | (m ? 0x40000000u : 0u);
    } else {
        code += (z && m) ? 3000 : z ? 1000 : m ? 2000 : 0;
    }
    if (layout.srid) {
        code |= 0x20000000u;
    }
    return code;
}

// Byte order mark and type code; with an SRID also the SRID.
inline QByteArray header(std::uint32_t kind, const Layout &layout = {}) {
    QByteArray out(1, layout.order == Little ? '\x01' : '\x00');
    out += u32(typeCode(kind, layout), layout.order);
    if (layout.srid) {
        out += u32(*layout.srid, layout.order);
    }
    return out;
}

// A header with a raw type code, for codes the builder would not write.
inline QByteArray rawHeader(std::uint32_t code, Order order = Little) {
    return QByteArray(1, order == Little ? '\x01' : '\x00') + u32(code, order);
}

inline QByteArray pointBody(const QPointF &p, int index, const Layout &layout) {
    QByteArray out = f64(p.x(), layout.order) + f64(p.y(), layout.order);
    if (layout.dims == XYZ || layout.dims == XYZM) {
        out += f64(1000 + index, layout.order);
    }
    if (layout.dims == XYM || layout.dims == XYZM) {
        out += f64(2000 + index, layout.order);
    }
    return out;
}

// A point count followed by the points.
inline QByteArray pointList(const QPolygonF &pts, const Layout &layout) {
    QByteArray out = u32(static_cast<std::uint32_t>(pts.size()), layout.order);
    for (qsizetype i = 0; i < pts.size(); ++i) {
        out += pointBody(pts[i], static_cast<int>(i), layout);
    }
    return out;
}

inline QByteArray point(double x, double y, const Layout &layout = {}) {
    return header(PointKind, layout) + pointBody(QPointF(x, y), 0, layout);
}

inline QByteArray lineString(std::string_view pts, const Layout &layout = {}) {
    return header(LineStringKind, layout) + pointList(geotext::points(pts), layout);
}

inline QByteArray polygon(const QList<QPolygonF> &rs, const Layout &layout = {}) {
    QByteArray out = header(PolygonKind, layout) + u32(static_cast<std::uint32_t>(rs.size()), layout.order);
    for (const QPolygonF &r : rs) {
        out += pointList(r, layout);
    }
    return out;
}

inline QByteArray polygon(std::string_view ringText, const Layout &layout = {}) {
    return polygon(geotext::rings(ringText), layout);
}

inline QByteArray multi(std::uint32_t kind, std::initializer_list<QByteArray> members, const Layout &layout = {}) {
    QByteArray out = header(kind, layout) + u32(static_cast<std::uint32_t>(members.size()), layout.order);
    for (const QByteArray &m : members) {
        out += m;
    }
    return out;
}

inline QByteArray multiPolygon(std::initializer_list<QByteArray> members, const Layout &layout = {}) {
    return multi(MultiPolygonKind, members, layout);
}

inline QByteArray collection(std::initializer_list<QByteArray> members, const Layout &layout = {}) {
    return multi(CollectionKind, members, layout);
}

} // namespace wkb
