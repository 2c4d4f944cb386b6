#pragma once
// Geometry written as text in tests, and printers so that a failure reads as geometry.
//
//   points("0 0, 4 0, 4 4")                    -> QPolygonF
//   rings("(0 0, 4 0, 4 4, 0 0), (1 1, 2 1)")  -> QList<QPolygonF>
//
// Numbers are separated by spaces, points by commas, rings are parenthesised.

#include "core/geometry/geometry_parser.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace geotext {

inline QPolygonF points(std::string_view text) {
    QPolygonF out;
    std::string s(text);
    std::replace(s.begin(), s.end(), ',', ' ');
    std::istringstream in(s);
    double x = 0;
    double y = 0;
    while (in >> x) {
        if (!(in >> y)) {
            throw std::invalid_argument("odd number of coordinates in: " + std::string(text));
        }
        out.append(QPointF(x, y));
    }
    if (!in.eof()) {
        throw std::invalid_argument("not a point list: " + std::string(text));
    }
    return out;
}

inline QList<QPolygonF> rings(std::string_view text) {
    QList<QPolygonF> out;
    std::size_t pos = 0;
    while ((pos = text.find('(', pos)) != std::string_view::npos) {
        const std::size_t end = text.find(')', pos);
        if (end == std::string_view::npos) {
            throw std::invalid_argument("unclosed ring in: " + std::string(text));
        }
        out.append(points(text.substr(pos + 1, end - pos - 1)));
        pos = end + 1;
    }
    return out;
}

inline std::string str(const QPointF &p) {
    std::ostringstream out;
    out << p.x() << ' ' << p.y();
    return out.str();
}

inline std::string str(const QPolygonF &ring) {
    std::string out = "(";
    for (qsizetype i = 0; i < ring.size(); ++i) {
        out += (i ? ", " : "") + str(ring[i]);
    }
    return out + ")";
}

inline std::string str(const QList<QPolygonF> &list) {
    std::string out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        out += (i ? ", " : "") + str(list[i]);
    }
    return out;
}

// The sub-paths of a path as point lists, in order (curves do not occur here).
inline QList<QPolygonF> subpaths(const QPainterPath &path) {
    QList<QPolygonF> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() || out.isEmpty()) {
            out.append(QPolygonF());
        }
        out.last().append(QPointF(e.x, e.y));
    }
    return out;
}

inline bool isClosed(const QPolygonF &loop) { return loop.size() > 1 && loop.first() == loop.last(); }

// Undirected edges of every sub-path as "x y - x y" texts (smaller end first), with repeats;
// a zero-length segment counts too.
inline std::multiset<std::string> edges(const QPainterPath &path) {
    std::multiset<std::string> out;
    for (const QPolygonF &loop : subpaths(path)) {
        for (qsizetype i = 1; i < loop.size(); ++i) {
            std::string a = str(loop[i - 1]);
            std::string b = str(loop[i]);
            if (b < a) {
                std::swap(a, b);
            }
            out.insert(a + " - " + b);
        }
    }
    return out;
}

// The edges of closed rings written as text: "(0 0, 1 0, 1 1, 0 0)".
inline std::multiset<std::string> edges(std::string_view ringText) {
    QPainterPath path;
    for (const QPolygonF &ring : rings(ringText)) {
        path.addPolygon(ring);
    }
    return edges(path);
}

} // namespace geotext

inline void PrintTo(const QPointF &p, std::ostream *os) { *os << '(' << geotext::str(p) << ')'; }
inline void PrintTo(const QRectF &r, std::ostream *os) {
    *os << "QRectF(x " << r.left() << ".." << r.right() << ", y " << r.top() << ".." << r.bottom() << ')';
}

namespace ballotra::geometry {
inline void PrintTo(const GeoCoordData &c, std::ostream *os) {
    *os << "{outer: [" << geotext::str(c.outerRings) << "], inner: [" << geotext::str(c.innerRings) << "], x "
        << c.minX << ".." << c.maxX << ", y " << c.minY << ".." << c.maxY << '}';
}
} // namespace ballotra::geometry
