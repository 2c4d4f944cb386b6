#pragma once
// The outline of the regions a chart brush selects, drawn above the map: a cyan line with a
// dark edge beside it, so that it stands out on light fills, party colours and the yellow
// district borders alike.
//
// - A small selection (at most kLiveRegions regions whose outlines have at most kLiveElements
//   path elements together) is united into one path on the UI thread and drawn live from it,
//   following every pan and zoom at once.
// - A bigger one (thousands of precincts, up to the whole state) would cost the UI thread
//   hundreds of milliseconds to unite and stroke, so it is drawn on a worker thread into an
//   image of the canvas. Until the first image of a selection is there, nothing of it is drawn;
//   then the image is drawn, moved and scaled with the view, and a paint for another view or
//   canvas size asks for a new image of it (one job at a time; a request while one runs waits
//   for it). Only the newest selection's images are ever shown: a newer selection (or none)
//   drops whatever an older one's job still brings.
// - The worker reads only the elements of the cells' outline paths (the cells are shared and
//   never changed once published) and draws copies of its own, so it never touches the caches
//   that the paths keep inside the data they share with the UI thread's copies.
//
// UI thread only (besides its own worker).

#include "models/layer_type.h"
#include "providers/renderable_cell.h"

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QSet>
#include <QSize>
#include <QThreadPool>
#include <QTransform>

#include <optional>

class QPainter;

namespace ballotra {

class BrushOutlineOverlay : public QObject {
    Q_OBJECT
public:
    static constexpr int kLiveRegions = 2000;
    static constexpr int kLiveElements = 40000;
    // Regions up to this many are drawn antialiased (live only).
    static constexpr int kAntialiasedRegions = 2000;

    explicit BrushOutlineOverlay(QObject *parent = nullptr);
    ~BrushOutlineOverlay() override;

    // Lowers or raises kLiveRegions and kLiveElements for the next selections (tests).
    void setLiveLimits(int regions, qint64 elements) {
        liveRegions_ = regions;
        liveElements_ = elements;
    }

    // Outlines the regions of `layer` with these ids among `cells` (none: nothing).
    void setRegions(LayerType layer, QSet<qint64> ids, const RenderableCellMap &cells);
    LayerType layer() const { return layer_; }
    const QSet<qint64> &regions() const { return ids_; }

    // Paints the outline for a view whose map-to-canvas transform is `mapToCanvas` on a
    // canvas of `canvasSize` logical pixels at `devicePixelRatio`.
    void paint(QPainter &painter, const QTransform &mapToCanvas, const QSize &canvasSize, qreal devicePixelRatio);

    // What is shown for the selection now (tests, benchmarks): drawn live from one path, or
    // from an image made on the worker (null until the first one arrives) for the view
    // `imageTransform()`; a job runs or waits.
    bool drawsLive() const { return live_; }
    const QImage &image() const { return image_; }
    const QTransform &imageTransform() const { return imageTransform_; }
    bool isDrawing() const { return busy_ || pending_.has_value(); }

signals:
    // Something to draw changed (a new selection, an image arrived): the canvas paints again.
    void changed();

private:
    struct Request {
        QTransform mapToCanvas;
        QSize size;
        qreal devicePixelRatio = 1;
        quint64 generation = 0;
    };
    void request(const Request &wanted);
    void start(const Request &wanted);

    int liveRegions_ = kLiveRegions;
    qint64 liveElements_ = kLiveElements;
    LayerType layer_ = LayerType::county;
    QSet<qint64> ids_;
    RenderableCellMap cells_;
    bool live_ = true;
    QPainterPath livePath_;

    // Increased with every selection; images of an older one are dropped.
    quint64 generation_ = 0;
    QImage image_;
    QTransform imageTransform_;
    std::optional<Request> asked_; // what the last job started draws
    std::optional<Request> pending_;
    bool busy_ = false;
    QThreadPool worker_;
};

} // namespace ballotra
