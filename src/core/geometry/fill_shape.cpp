/*
 * Keeps a boundary's fill path as a flat list of points flagged as subpath starts, built ring by
 * ring the way QPainterPath adds and closes polygons, and tests points with its even-odd crossing
 * rule. clear() seeds a lone start point at the origin that the first ring's start replaces.
 * beginRing() saves what a ring may change, so abandonRing() can restore it. endRing() closes the
 * ring. The control rectangle is cached: setPointExtent() may set it in advance, a new start point
 * drops it, and contains() computes it when missing.
 */
#include "core/geometry/fill_shape.h"

#include <QtGlobal>

#include <algorithm>

namespace ballotra::geometry {

// clear() seeds the lone start element, so elements_ always holds at least one element, which
// front() and back() below rely on.
FillShape::FillShape() { clear(); }

void FillShape::clear() {
    // A path starts as a lone start point at the origin, which the first ring's start replaces.
    elements_.clear();
    elements_.push_back(Element{0, 0, true});
    subpathStart_ = 0;
    movedAPoint_ = false;
    bounds_ = QRectF();
    controlRect_.reset();
}

void FillShape::addRing(std::span<const QPointF> ring) {
    beginRing();
    for (const QPointF &point : ring) {
        addRingPoint(point);
    }
    endRing();
}

void FillShape::beginRing() {
    ringPoints_ = 0;
    sizeBeforeRing_ = elements_.size();
    backBeforeRing_ = elements_.back();
    subpathStartBeforeRing_ = subpathStart_;
}

void FillShape::addRingPoint(const QPointF &point) {
    // The post-increment makes only a ring's first point a start; every later point is a plain
    // line element.
    if (ringPoints_++ > 0) {
        elements_.push_back(Element{point.x(), point.y(), false});
        return;
    }
    controlRect_.reset();
    // The start point, replacing a lone start point before it.
    if (elements_.back().start) {
        elements_.back().x = point.x();
        elements_.back().y = point.y();
    } else {
        elements_.push_back(Element{point.x(), point.y(), true});
    }
    subpathStart_ = elements_.size() - 1;
}

void FillShape::endRing() {
    // Closing, as closeSubpath() does.
    if (ringPoints_ == 0 || isEmpty()) {
        return;
    }
    const Element first = elements_[subpathStart_];
    Element &last = elements_.back();
    // Moving the last point onto a fuzzily equal start makes an extent given to setPointExtent
    // wrong, hence movedAPoint_.
    if (first.x != last.x || first.y != last.y) {
        if (qFuzzyCompare(first.x, last.x) && qFuzzyCompare(first.y, last.y)) {
            last.x = first.x;
            last.y = first.y;
            movedAPoint_ = true;
        } else {
            elements_.push_back(Element{first.x, first.y, false});
        }
    }
}

void FillShape::abandonRing() {
    // sizeBeforeRing_ is at least 1; the back element may have been overwritten by the ring's
    // start, so it is put back from the saved copy.
    elements_.resize(sizeBeforeRing_);
    elements_.back() = backBeforeRing_;
    subpathStart_ = subpathStartBeforeRing_;
    ringPoints_ = 0;
    controlRect_.reset();
}

void FillShape::setPointExtent(double minX, double minY, double maxX, double maxY) {
    if (!movedAPoint_ && !isEmpty()) {
        // The rectangle QPainterPath makes from its elements' extremes.
        controlRect_ = QRectF(minX, minY, maxX - minX, maxY - minY);
    }
}

const QRectF &FillShape::controlRect() const {
    if (controlRect_) {
        return *controlRect_;
    }
    double minX = elements_.front().x;
    double maxX = minX;
    double minY = elements_.front().y;
    double maxY = minY;
    for (std::size_t i = 1; i < elements_.size(); ++i) {
        const Element &e = elements_[i];
        minX = std::min(minX, e.x);
        maxX = std::max(maxX, e.x);
        minY = std::min(minY, e.y);
        maxY = std::max(maxY, e.y);
    }
    // Built as QPainterPath builds its control rectangle, so that the edges round the same way.
    controlRect_ = QRectF(minX, minY, maxX - minX, maxY - minY);
    return *controlRect_;
}

bool FillShape::contains(const QPointF &point) const {
    if (isEmpty() || !controlRect().contains(point)) {
        return false;
    }
    int winding = 0;
    QPointF last;
    QPointF start;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element &e = elements_[i];
        if (e.start) {
            if (i > 0) {
                // A new start closes the previous subpath with an edge back to its start; a
                // zero-length edge is horizontal and never counts.
                addFillCrossing(last.x(), last.y(), start.x(), start.y(), point, winding); // closes the subpath
            }
            start = last = QPointF(e.x, e.y);
        } else {
            addFillCrossing(last.x(), last.y(), e.x, e.y, point, winding);
            last = QPointF(e.x, e.y);
        }
    }
    if (last != start) {
        addFillCrossing(last.x(), last.y(), start.x(), start.y(), point, winding);
    }
    // The remainder of a negative odd count is -1, not 0, so winding -1 is inside as well.
    return (winding % 2) != 0;
}

} // namespace ballotra::geometry
