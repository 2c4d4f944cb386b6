#pragma once
// A lasso traced with the pointer, as the custom-layer editor's map and the chart take it.
//
// A trace that encloses almost no area (fewer than three points, or an area below a tenth of
// its bounding box: a nearly straight drag) stands for the rectangle spanned by its first and
// last point; any other trace is the polygon it outlines, closed by itself, inside by the
// odd-even rule.

#include <QPolygonF>
#include <QRectF>

#include <cmath>

namespace ballotra::geometry {

inline bool isThinTrace(const QPolygonF &trace) {
    if (trace.size() < 3) {
        return true;
    }
    const QRectF span = trace.boundingRect();
    double twiceArea = 0;
    for (qsizetype i = 0; i < trace.size(); ++i) {
        const QPointF &a = trace[i];
        const QPointF &b = trace[(i + 1) % trace.size()];
        twiceArea += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(twiceArea) < 0.1 * span.width() * span.height();
}

// The polygon a trace stands for (see above); an empty trace gives an empty polygon.
inline QPolygonF lassoShape(const QPolygonF &trace) {
    if (trace.isEmpty()) {
        return {};
    }
    return isThinTrace(trace) ? QPolygonF(QRectF(trace.front(), trace.back()).normalized()) : trace;
}

} // namespace ballotra::geometry
