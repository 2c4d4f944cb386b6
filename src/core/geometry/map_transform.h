#pragma once
// Fits projected map bounds into a view and maps view points back to map units.
//
// A map point p is shown at (p.x * scale + dx, p.y * scale + dy) in view pixels.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace ballotra::geometry {

class MapTransform {
public:
    constexpr MapTransform() = default;
    constexpr MapTransform(double scale, double dx, double dy) : scale_(scale), dx_(dx), dy_(dy) {}

    // The largest scale that shows `bounds` whole in a view of `size`, with the bounds centred.
    // Precondition: `bounds` has a positive width and height (callers only fit data bounds, which
    // exist only when some region has an area). Degenerate bounds give a non-finite scale.
    static MapTransform fit(const QRectF &bounds, const QSizeF &size);

    // The margin the map views keep on every side of a fitted map, in view pixels: 3% of the
    // smaller side of the view, at most 24 px. Zero for an empty view.
    static double viewMargin(const QSizeF &size);
    // `fit` into the view less `viewMargin` on every side: the fitted map never touches the
    // view's edges. Every map view (window, editor, rendered files) and its hit test use this.
    static MapTransform fitInView(const QRectF &bounds, const QSizeF &size);

    double scale() const { return scale_; }
    double dx() const { return dx_; }
    double dy() const { return dy_; }

    // Map units to view pixels.
    QPointF toView(const QPointF &mapPoint) const { return {mapPoint.x() * scale_ + dx_, mapPoint.y() * scale_ + dy_}; }
    // View pixels to map units; the inverse of toView.
    QPointF toGeo(const QPointF &viewPoint) const { return {(viewPoint.x() - dx_) / scale_, (viewPoint.y() - dy_) / scale_}; }

    friend bool operator==(const MapTransform &, const MapTransform &) = default;

private:
    double scale_ = 1;
    double dx_ = 0;
    double dy_ = 0;
};

} // namespace ballotra::geometry
