#pragma once
// The fill area of one decoded boundary as the plain list of points its fill path would hold,
// for point tests that need no QPainterPath.
//
// Matching a whole state against another one tests tens of thousands of points against
// regions that are never drawn; building a QPainterPath for each of them (and computing its
// control rectangle on the first test) costs more than the decoding itself.
//
// Contract
// - Rings are added as QPainterPath::addPolygon followed by closeSubpath() add them: a ring's
//   start replaces a lone start point left by the ring before it, and closing either repeats
//   the start or, when the last point is fuzzily equal to it, moves the last point onto it.
// - contains(p) gives exactly the answer of QPainterPath::contains(p) on the path built from
//   the same rings with the even-odd rule: the same control-rectangle check, the same crossing
//   rule (an edge counts for heights in [low end, high end), horizontal edges never count,
//   every subpath implicitly closed).
// - bounds() is whatever the builder set (the decoder's bounds); it plays no part in contains().
// - clear() keeps the memory, so one shape can be refilled for every row of a table.
// - contains() computes the control rectangle on its first call after a change and keeps it:
//   one shape is not for tests from several threads at once.

#include <QPointF>
#include <QRectF>
#include <QtGlobal>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace ballotra::geometry {

// The crossing rule of QPainterPath::contains for the edge (x1, y1) -> (x2, y2): adds the edge's
// direction to `winding` when it counts for `point`. An edge counts for heights in [low end,
// high end) when it crosses that height at or left of the point; horizontal edges (heights
// fuzzily equal) never count.
inline void addFillCrossing(double x1, double y1, double x2, double y2, const QPointF &point, int &winding) {
    const double y = point.y();
    // An edge whose heights do not reach the point's counts under neither branch below; most
    // edges of a ring are such, and they are dismissed before the fuzzy comparison.
    if (!(y >= std::min(y1, y2) && y < std::max(y1, y2))) {
        return;
    }
    int dir = 1;
    if (qFuzzyCompare(y1, y2)) {
        return;
    }
    if (y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        dir = -1;
    }
    if (y >= y1 && y < y2) {
        const double x = x1 + ((x2 - x1) / (y2 - y1)) * (y - y1);
        if (x <= point.x()) {
            winding += dir;
        }
    }
}

class FillShape {
public:
    FillShape();

    // Back to no rings and null bounds; keeps the memory.
    void clear();
    // An empty ring adds nothing.
    void addRing(std::span<const QPointF> ring);
    // The same, point by point: beginRing(), addRingPoint() for each point, endRing().
    // abandonRing() instead of endRing() takes the ring out again, as if never begun.
    void beginRing();
    void addRingPoint(const QPointF &point);
    void endRing();
    void abandonRing();
    void setBounds(const QRectF &bounds) { bounds_ = bounds; }
    // Tells the shape that the ring points' extremes are exactly minX..maxX and minY..maxY,
    // which spares it a pass over its points. Ignored when closing a ring moved a point.
    void setPointExtent(double minX, double minY, double maxX, double maxY);

    const QRectF &bounds() const { return bounds_; }
    // Bounds of positive width and height: what a drawn region needs.
    bool hasArea() const { return bounds_.width() > 0 && bounds_.height() > 0; }
    // No ring point at all (a path of a lone start point at the origin).
    bool isEmpty() const { return elements_.size() == 1 && elements_.front().start; }

    bool contains(const QPointF &point) const;

private:
    struct Element {
        double x;
        double y;
        bool start; // begins a subpath (QPainterPath's MoveToElement)
    };
    const QRectF &controlRect() const;

    std::vector<Element> elements_;
    mutable std::optional<QRectF> controlRect_;
    std::size_t subpathStart_ = 0;
    // The ring being added: its point count and what it may change, to take it out again.
    std::size_t ringPoints_ = 0;
    std::size_t sizeBeforeRing_ = 0;
    Element backBeforeRing_{0, 0, true};
    std::size_t subpathStartBeforeRing_ = 0;
    bool movedAPoint_ = false; // a closing moved a last point onto its fuzzily equal start
    QRectF bounds_;
};

} // namespace ballotra::geometry
