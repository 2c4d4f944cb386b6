/*
 * Draws a two-tone outline, a dark edge one pixel below and right of a cyan line, around a chosen
 * set of regions of one layer. When the set changes, setRegions bumps a generation counter and
 * drops the old image and requests. It also decides whether the outlines are small enough to
 * stroke live as one merged path on every paint. Larger sets are drawn into an image on a
 * single-thread pool: paint asks for the current view, request keeps at most one pending job
 * behind the running one, and a finished image is kept only if its generation still matches. Until
 * a fresh image arrives, the last one is warped from its transform to the current one.
 */
#include "modules/elections/map/brush_outline_overlay.h"

#include "core/platform/vector_state.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ballotra {

namespace {

// The dark edge, one pixel down and right of the cyan line. One-pixel cosmetic pens only:
// wider ones are stroked into polygons first, which costs seconds for thousands of precincts.
QPen edgePen() {
    QPen pen(QColor(0, 0, 0, 190), 1);
    pen.setCosmetic(true);
    return pen;
}

QPen linePen() {
    QPen pen(QColor(0, 229, 255), 1);
    pen.setCosmetic(true);
    return pen;
}

// This is exact equality of transform, size and ratio, so any pan or zoom counts as a new request.
bool sameRequest(const QTransform &a, const QSize &sizeA, qreal ratioA, const QTransform &b, const QSize &sizeB,
                 qreal ratioB) {
    return a == b && sizeA == sizeB && ratioA == ratioB;
}

// The outlines of the cells with these ids drawn into an image of the canvas. Each outline is
// read element by element into polylines in canvas pixels, leaving out a vertex that falls in
// the same device pixel as the one kept before it (the last vertex of each run is kept), so
// that a state's worth of precincts drawn at state zoom costs about its pixels, not its
// vertices. Outlines wholly outside the canvas are skipped.
QImage drawOutlines(const RenderableCellList &cells, const QSet<qint64> &ids, const QTransform &mapToCanvas,
                    const QSize &size, qreal devicePixelRatio, bool antialiased) {
    // The image is sized in device pixels and is at least 1×1. For example, a 400×300 canvas at
    // ratio 1.5 gives a 600×450 image.
    const QSize pixels(std::max(1, qRound(size.width() * devicePixelRatio)),
                       std::max(1, qRound(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    // Cells whose bounds reach within 2 canvas pixels past an edge still count as visible.
    const QRectF canvas = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(-2, -2, 2, 2);

    std::vector<QPointF> points;
    std::vector<std::size_t> starts; // polyline k is points[starts[k] .. starts[k + 1])
    const auto pixelOf = [devicePixelRatio](const QPointF &p) {
        return std::pair(std::floor(p.x() * devicePixelRatio), std::floor(p.y() * devicePixelRatio));
    };
    // This closes the current run. If its last vertex was dropped as a same-pixel duplicate, it is
    // appended so the run ends where the path ends. A run left with fewer than two points is
    // removed.
    const auto endRun = [&](std::size_t start, const QPointF &last, bool lastKept) {
        if (!lastKept && points.size() > start) {
            points.push_back(last);
        }
        if (points.size() - start < 2) {
            points.resize(start); // a run of one point draws nothing
        } else {
            starts.push_back(start);
        }
    };
    for (const RenderableCell &cell : cells) {
        if (!ids.contains(cell.cell.id) || !mapToCanvas.mapRect(cell.bounds).intersects(canvas)) {
            continue;
        }
        const QPainterPath &path = cell.outlinePath;
        const int count = path.elementCount();
        std::size_t start = points.size();
        QPointF last;
        bool lastKept = true;
        for (int i = 0; i < count; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF at = mapToCanvas.map(QPointF(e.x, e.y));
            if (e.type == QPainterPath::MoveToElement) {
                endRun(start, last, lastKept);
                start = points.size();
                points.push_back(at);
                lastKept = true;
            } else if (points.size() > start && pixelOf(points.back()) == pixelOf(at)) {
                lastKept = false;
            } else {
                points.push_back(at);
                lastKept = true;
            }
            last = at;
        }
        endRun(start, last, lastKept);
    }
    if (starts.empty()) {
        return image;
    }
    // This sentinel gives the last polyline an end, so polyline k always ends at starts[k + 1].
    starts.push_back(points.size());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    const auto drawAll = [&] {
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            painter.drawPolyline(points.data() + starts[k], int(starts[k + 1] - starts[k]));
        }
    };
    painter.setPen(edgePen());
    // The edge pass runs first under a one-pixel translate, then the cyan pass draws on top of it.
    painter.setTransform(QTransform::fromTranslate(1, 1));
    drawAll();
    painter.resetTransform();
    painter.setPen(linePen());
    drawAll();
    return image;
}

} // namespace

BrushOutlineOverlay::BrushOutlineOverlay(QObject *parent) : QObject(parent) {
    // One thread with no expiry, so jobs run strictly one after another and the thread is kept
    // between requests.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

// Blocks until the worker's running job, if any, has finished.
BrushOutlineOverlay::~BrushOutlineOverlay() { worker_.waitForDone(); }

void BrushOutlineOverlay::setRegions(LayerType layer, QSet<qint64> ids, const RenderableCellMap &cells) {
    // When the layer, ids and cell map all match, nothing is reset and changed() is not emitted.
    if (layer == layer_ && ids == ids_ && cells == cells_) {
        return;
    }
    // The new generation makes any image still being drawn for the old set be discarded when it
    // arrives.
    ++generation_;
    layer_ = layer;
    ids_ = std::move(ids);
    cells_ = ids_.isEmpty() ? RenderableCellMap() : cells;
    livePath_ = QPainterPath();
    image_ = QImage();
    asked_.reset();
    pending_.reset();
    live_ = true;
    // Live drawing needs both few regions and few path elements in total; too many of either falls
    // back to the background image. Ids missing from the cell map add nothing to the element
    // count.
    if (ids_.size() > liveRegions_) {
        live_ = false;
    } else if (!ids_.isEmpty()) {
        std::vector<const RenderableCell *> found;
        found.reserve(std::size_t(ids_.size()));
        qint64 elements = 0;
        for (const qint64 id : std::as_const(ids_)) {
            if (const RenderableCell *cell = cells_.find(id)) {
                found.push_back(cell);
                elements += cell->outlinePath.elementCount();
            }
        }
        live_ = elements <= liveElements_;
        if (live_) {
            // In the layer's order, as the image draws them.
            std::sort(found.begin(), found.end());
            for (const RenderableCell *cell : found) {
                livePath_.addPath(cell->outlinePath);
            }
        }
    }
    emit changed();
}

void BrushOutlineOverlay::paint(QPainter &painter, const QTransform &mapToCanvas, const QSize &canvasSize,
                                qreal devicePixelRatio) {
    if (ids_.isEmpty()) {
        return;
    }
    painter.save();
    // Live mode strokes the merged path directly on each paint, so it never waits for the worker.
    if (live_) {
        if (!livePath_.isEmpty()) {
            painter.setTransform(mapToCanvas);
            painter.setRenderHint(QPainter::Antialiasing, ids_.size() < kAntialiasedRegions);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(edgePen());
            painter.setTransform(mapToCanvas * QTransform::fromTranslate(1, 1));
            painter.drawPath(livePath_);
            painter.setTransform(mapToCanvas);
            painter.setPen(linePen());
            painter.drawPath(livePath_);
        }
        painter.restore();
        return;
    }
    // A job is requested only when the transform, size or ratio differs from the last one asked
    // for, so repeated paints of an unchanged view start nothing.
    if (!asked_ || !sameRequest(asked_->mapToCanvas, asked_->size, asked_->devicePixelRatio, mapToCanvas, canvasSize,
                                devicePixelRatio)) {
        request(Request{mapToCanvas, canvasSize, devicePixelRatio, generation_});
    }
    if (!image_.isNull()) {
        bool invertible = false;
        // The image was drawn under imageTransform_. Going back to map units and then forward
        // through the current transform gives imageToCanvas, which is the identity when the view
        // has not moved.
        const QTransform canvasToMap = imageTransform_.inverted(&invertible);
        if (invertible) {
            const QTransform imageToCanvas = canvasToMap * mapToCanvas;
            painter.setTransform(imageToCanvas);
            // Smooth sampling is used only when the stale image is scaled or rotated; a pure
            // translation draws its pixels as they are.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, imageToCanvas.type() > QTransform::TxTranslate);
            painter.drawImage(QPointF(0, 0), image_);
        }
    }
    painter.restore();
}

void BrushOutlineOverlay::request(const Request &wanted) {
    // While a job runs, only the newest request is kept; each new one overwrites the previous
    // pending request.
    if (busy_) {
        pending_ = wanted;
        return;
    }
    start(wanted);
}

void BrushOutlineOverlay::start(const Request &wanted) {
    // asked_ is set when a job starts rather than when it finishes, so paint does not request the
    // same view again while it is being drawn.
    asked_ = wanted;
    busy_ = true;
    const bool antialiased = ids_.size() < kAntialiasedRegions;
    QtConcurrent::run(&worker_,
                      [cells = cells_.cells(), ids = ids_, wanted, antialiased] {
                          platform::clearUpperVectorState();
                          return drawOutlines(cells, ids, wanted.mapToCanvas, wanted.size, wanted.devicePixelRatio,
                                              antialiased);
                      })
        .then(this, [this, wanted](QImage image) {
            busy_ = false;
            // busy_ is cleared before the generation check, so a pending request can still start
            // even when a stale image is thrown away.
            if (wanted.generation == generation_) {
                image_ = std::move(image);
                imageTransform_ = wanted.mapToCanvas;
                emit changed();
            }
            if (pending_) {
                const Request next = *pending_;
                pending_.reset();
                // The pending request starts only if it belongs to the current generation and
                // differs from the view just asked for.
                if (next.generation == generation_ &&
                    !(asked_ && sameRequest(asked_->mapToCanvas, asked_->size, asked_->devicePixelRatio,
                                            next.mapToCanvas, next.size, next.devicePixelRatio))) {
                    start(next);
                }
            }
        });
}

} // namespace ballotra
