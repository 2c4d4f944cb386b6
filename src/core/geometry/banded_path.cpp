/*
 * Answers point-in-polygon queries on straight-segment QPainterPath outlines by counting signed
 * crossings of a horizontal ray running left from the point. The constructor turns the outline
 * into edges oriented low to high in y, then files each edge under every horizontal band its
 * y-range touches, so the member contains scans only the point's band. A path with curves keeps a
 * copy and defers to QPainterPath::contains. The static contains does the same count in one pass
 * with no index, for a single query.
 */
#include "core/geometry/banded_path.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace ballotra::geometry {

namespace {

// Bands per edge: enough that a band holds a handful of edges on a long outline.
constexpr int kEdgesPerBand = 4;
// Caps the band table; with four edges per band the cap is reached at 32768 edges, beyond which
// each band holds more edges.
constexpr int kMaxBands = 8192;

// Adds the crossing of the edge from → to with the ray left of `point` to `winding`, by the
// rule BandedPath::contains applies to its indexed edges (same orientation, same arithmetic).
void addCrossing(const QPointF &from, const QPointF &to, const QPointF &point, int &winding) {
    if (qFuzzyCompare(from.y(), to.y())) {
        return;
    }
    const bool up = to.y() < from.y();
    const QPointF &low = up ? to : from;
    const QPointF &high = up ? from : to;
    const double y = point.y();
    // Half-open in y, so at a vertex shared by two edges only one of them counts and the ray is
    // not counted twice.
    if (y >= low.y() && y < high.y()) {
        // The edge's x at height y; e.g. low (0,0), high (4,8) and y 2 give x 1.
        const double x = low.x() + ((high.x() - low.x()) / (high.y() - low.y())) * (y - low.y());
        if (x <= point.x()) {
            winding += up ? -1 : 1;
        }
    }
}

} // namespace

// Needs no index: the bounding rectangle and the winding number are gathered in the same pass, and
// the rectangle test comes last because the rectangle is known only once every element is seen.
bool BandedPath::contains(const QPainterPath &path, const QPointF &point) {
    const int count = path.elementCount();
    if (count == 0) {
        return false;
    }
    const QPainterPath::Element first = path.elementAt(0);
    double minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
    int winding = 0;
    QPointF last;
    QPointF start;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        minX = std::min(minX, e.x);
        maxX = std::max(maxX, e.x);
        minY = std::min(minY, e.y);
        maxY = std::max(maxY, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (i > 0) {
                addCrossing(last, start, point, winding);
            }
            start = last = QPointF(e.x, e.y);
            break;
        case QPainterPath::LineToElement:
            addCrossing(last, QPointF(e.x, e.y), point, winding);
            last = QPointF(e.x, e.y);
            break;
        default:
            return path.contains(point);
        }
    }
    if (last != start) {
        addCrossing(last, start, point, winding);
    }
    if (!QRectF(minX, minY, maxX - minX, maxY - minY).contains(point)) {
        return false;
    }
    // Odd-even counts any odd total, negative ones too, since -1 % 2 is -1.
    return path.fillRule() == Qt::WindingFill ? winding != 0 : (winding % 2) != 0;
}

void BandedPath::addEdge(const QPointF &from, const QPointF &to, std::vector<Edge> &edges) const {
    // Horizontal edges never count (the scan conversion rule QPainterPath::contains follows).
    if (qFuzzyCompare(from.y(), to.y())) {
        return;
    }
    // Every stored edge runs upward in y (y1 < y2); dir keeps the drawn direction, -1 for an edge
    // drawn toward smaller y.
    if (to.y() < from.y()) {
        edges.push_back(Edge{to.x(), to.y(), from.x(), from.y(), -1});
    } else {
        edges.push_back(Edge{from.x(), from.y(), to.x(), to.y(), 1});
    }
}

BandedPath::BandedPath(const QPainterPath &path) : fillRule_(path.fillRule()) {
    // The control rectangle as QPainterPath makes it, worked out here: the path's own is
    // computed on first use and cached inside data the path shares with its copies, which
    // other threads may be reading.
    if (path.elementCount() > 0) {
        const QPainterPath::Element first = path.elementAt(0);
        double minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
        for (int i = 1; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            minX = std::min(minX, e.x);
            maxX = std::max(maxX, e.x);
            minY = std::min(minY, e.y);
            maxY = std::max(maxY, e.y);
        }
        controlRect_ = QRectF(minX, minY, maxX - minX, maxY - minY);
    }
    std::vector<Edge> edges;
    edges.reserve(static_cast<std::size_t>(path.elementCount()));
    QPointF last;
    QPointF start;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (i > 0) {
                addEdge(last, start, edges); // implicitly closes the previous subpath
            }
            start = last = QPointF(e.x, e.y);
            break;
        case QPainterPath::LineToElement:
            addEdge(last, QPointF(e.x, e.y), edges);
            last = QPointF(e.x, e.y);
            break;
        default:
            // From here on every query goes to QPainterPath::contains, and no band index is built.
            fallback_ = path;
            useFallback_ = true;
            return;
        }
    }
    if (last != start) {
        addEdge(last, start, edges);
    }
    if (edges.empty() || path.isEmpty()) {
        return;
    }

    top_ = controlRect_.top();
    const double height = controlRect_.height();
    // Roughly four edges per band: 1000 edges give 250 bands, while 40000 would give 10000 and are
    // capped at 8192.
    bands_ = std::clamp(static_cast<int>(edges.size() / kEdgesPerBand), 1, kMaxBands);
    bandHeight_ = height > 0 ? height / bands_ : 1;
    // A NaN or infinite height from bad coordinates falls back to a single band.
    if (!(bandHeight_ > 0) || !std::isfinite(bandHeight_)) {
        bands_ = 1;
        bandHeight_ = 1;
    }

    // Counting pass, then filling pass (a compressed band list); each edge's bands are worked
    // out once.
    struct Span {
        int first, last;
    };
    std::vector<Span> spans(edges.size());
    // offsets_[b] up to offsets_[b+1] becomes band b's slice of edges_; the counting pass adds
    // into slot b+1.
    offsets_.assign(static_cast<std::size_t>(bands_) + 1, 0);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        spans[i] = Span{bandOf(edges[i].y1), bandOf(edges[i].y2)};
        for (int b = spans[i].first; b <= spans[i].last; ++b) {
            ++offsets_[static_cast<std::size_t>(b) + 1];
        }
    }
    // Prefix sum: slots 0,3,2,4 for three bands become offsets 0,3,5,9, each the end of the band
    // before it.
    for (int b = 0; b < bands_; ++b) {
        offsets_[static_cast<std::size_t>(b) + 1] += offsets_[static_cast<std::size_t>(b)];
    }
    edges_.resize(static_cast<std::size_t>(offsets_.back()));
    // One write cursor per band, starting at its slice's beginning; an edge spanning several bands
    // is copied into each.
    std::vector<int> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (int b = spans[i].first; b <= spans[i].last; ++b) {
            edges_[static_cast<std::size_t>(fill[static_cast<std::size_t>(b)]++)] = edges[i];
        }
    }
}

bool BandedPath::contains(const QPointF &point) const {
    if (useFallback_) {
        return fallback_.contains(point);
    }
    // bands_ stays 0 when the outline had no edges or the path is empty, so nothing is inside.
    if (bands_ == 0 || !controlRect_.contains(point)) {
        return false;
    }
    const double y = point.y();
    const int band = bandOf(y);
    int winding = 0;
    for (int i = offsets_[static_cast<std::size_t>(band)], end = offsets_[static_cast<std::size_t>(band) + 1]; i < end;
         ++i) {
        const Edge &edge = edges_[static_cast<std::size_t>(i)];
        // Same half-open test and arithmetic as addCrossing, so both contains give the same answer
        // on a straight-edged path.
        if (y >= edge.y1 && y < edge.y2) {
            const double x = edge.x1 + ((edge.x2 - edge.x1) / (edge.y2 - edge.y1)) * (y - edge.y1);
            if (x <= point.x()) {
                winding += edge.dir;
            }
        }
    }
    return fillRule_ == Qt::WindingFill ? winding != 0 : (winding % 2) != 0;
}

} // namespace ballotra::geometry
