#pragma once
// Point-in-region tests for regions with long outlines, answered from a band index.
//
// QPainterPath::contains walks every edge of the path for every point, which is what a
// congressional district outline of tens of thousands of vertices cannot afford when every
// precinct of a state is placed in it. BandedPath cuts the path's height into horizontal bands
// and lists in each band the edges whose vertical span reaches into it; a test looks only at
// the edges of the point's band.
//
// Contract
// - contains(p) gives exactly the answer of path.contains(p) for the path it was built from:
//   the same control-rectangle check, the same crossing rule (an edge counts for heights in
//   [low end, high end), horizontal edges never count, every subpath implicitly closed), and
//   the path's own fill rule.
// - A path with curves is not indexed; its tests go to QPainterPath::contains.
// - Building only reads the path (its elements, fill rule and emptiness): it may be built from
//   a path that other threads use at the same time, and once built it is safe to ask from
//   several threads.
// - BandedPath::contains(path, point) gives the same answer straight from the path's elements,
//   without an index: one pass over the path and no allocation, the cheaper choice for a path
//   asked about a point or two. It only reads the path, as building does.
// Cost: building is one pass over the edges plus one entry per band an edge reaches; a test
// reads one band.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <vector>

namespace ballotra::geometry {

class BandedPath {
public:
    explicit BandedPath(const QPainterPath &path);

    bool contains(const QPointF &point) const;
    // What BandedPath(path).contains(point) answers, without building the index.
    static bool contains(const QPainterPath &path, const QPointF &point);

private:
    struct Edge {
        double x1, y1, x2, y2; // y1 < y2
        int dir;
    };
    void addEdge(const QPointF &from, const QPointF &to, std::vector<Edge> &edges) const;
    // floor((y - top) / band height), clamped to the bands; 0 for NaN.
    int bandOf(double y) const {
        const double band = std::floor((y - top_) / bandHeight_);
        if (!(band >= 0)) {
            return 0;
        }
        return band >= bands_ ? bands_ - 1 : static_cast<int>(band);
    }

    QPainterPath fallback_; // set only for paths with curves
    bool useFallback_ = false;
    QRectF controlRect_;
    Qt::FillRule fillRule_ = Qt::OddEvenFill;
    double top_ = 0;
    double bandHeight_ = 1;
    int bands_ = 0;
    // Band b lists edges_[offsets_[b] .. offsets_[b + 1]).
    std::vector<int> offsets_;
    std::vector<Edge> edges_;
};

} // namespace ballotra::geometry
