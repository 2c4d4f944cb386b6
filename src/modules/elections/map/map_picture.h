#pragma once
// A recorded drawing of map layers, and the routine that turns a list of them into an image.
//
// BaseMapPainter decides everything about a layer on the UI thread (which cells, which
// colours, which widths and dot sizes) and writes it into a MapPicture: a list of drawing
// operations in map units that point at the store's shared cell lists. Replaying a picture
// reads only the picture and those immutable lists.
//
// Replay at full detail draws every cell's own paths. Replay with a tolerance draws the
// cells' rings with every vertex closer than the tolerance to the previous kept one dropped
// (first and last vertex of each ring always stay); they are made once per cell and
// tolerance and kept in a SimplifiedPathCache. The full paths stay for hit tests.
//
// Threads: the map canvas replays on a worker thread, always with a tolerance, so the worker
// reads only the cells' path elements and bounds, which nothing changes after publication;
// the UI thread meanwhile hit-tests the same paths. Replay at full detail (SVG output,
// BaseMapPainter::paint) runs on the thread that recorded.

#include "providers/renderable_cell.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QTransform>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace ballotra {

class SimplifiedPathCache;

class MapPicture {
public:
    enum class OpKind : quint8 { fill, stroke, dot, hatch };

    // One drawing step. `source` and `cell` name a cell of one of the picture's lists (fill
    // and stroke); a dot carries its own centre. Sizes are map units.
    struct Op {
        OpKind kind = OpKind::fill;
        quint32 source = 0;
        quint32 cell = 0;
        QRgb color = 0;
        double size = 0; // stroke width or dot radius
        QPointF center;  // dot only
    };

    // The empty picture: replaying it draws nothing.
    MapPicture() = default;

    // --- Recording (BaseMapPainter) ---------------------------------------------------------
    // Adds a cell list that later operations refer to; returns its number.
    quint32 addSource(const RenderableCellList &cells);
    void fillCell(quint32 source, std::size_t cell, QRgb color);
    void strokeCell(quint32 source, std::size_t cell, QRgb color, double width);
    void dot(const QPointF &center, double radius, QRgb color);
    // Diagonal lines over the cell, one device pixel wide and 7 device pixels apart at any
    // scale, clipped to its fill path.
    void hatchCell(quint32 source, std::size_t cell, QRgb color);
    // Everything the picture draws is clipped to this path (anti-aliased).
    void setClip(const QPainterPath &clip) { clip_ = clip; }

    // The same drawing recorded for another zoom: stroke widths scaled by fromZoom / toZoom and
    // dot radii by √(fromZoom / toZoom), exactly what recording at toZoom gives when nothing
    // but the zoom changed. Shares the cell lists.
    MapPicture rezoomed(double fromZoom, double toZoom) const;

    // --- Reading ----------------------------------------------------------------------------
    bool isEmpty() const { return ops_.empty(); }
    const std::vector<Op> &ops() const { return ops_; }
    const std::vector<RenderableCellList> &sources() const { return sources_; }
    const std::optional<QPainterPath> &clip() const { return clip_; }
    const RenderableCell &cellOf(const Op &op) const { return sources_[op.source][op.cell]; }

    struct ReplayOptions {
        // Cells whose bounds miss this rectangle (map units) are skipped; none draws all.
        std::optional<QRectF> visible;
        // Map units; 0 draws the full paths. Needs `cache` when above 0.
        double tolerance = 0;
        SimplifiedPathCache *cache = nullptr;
    };

    // Draws the operations in order with the painter's current transform, which must map map
    // units to the device. Leaves the painter's state as it found it.
    void replay(QPainter &painter, const ReplayOptions &options) const;

private:
    std::vector<RenderableCellList> sources_;
    std::vector<Op> ops_;
    std::optional<QPainterPath> clip_;
};

using MapPictureList = std::vector<std::shared_ptr<const MapPicture>>;

// Simplified copies of cell paths, made on first use and kept per cell list and tolerance.
// The rings of all cells of one list are kept in one flat buffer of points: no allocation per
// cell, and they are drawn as polygons without building a path. Not thread-safe: one thread
// uses a cache at a time (the map canvas hands its cache to one render job and takes it back
// when the job ends).
class SimplifiedPathCache {
public:
    struct Ring {
        quint32 start = 0; // first point in the points buffer
        quint32 count = 0;
    };
    // The rings of one cell. Valid until the next call on the cache.
    struct Rings {
        const QPointF *points = nullptr;
        std::span<const Ring> rings;
    };

    // The rings of a cell's fill path (outer rings and holes) or of its outline path.
    Rings fillRings(const RenderableCellList &cells, std::size_t index, double tolerance);
    Rings outlineRings(const RenderableCellList &cells, std::size_t index, double tolerance);

    // Forgets every entry whose tolerance differs from `tolerance` or whose list is not used
    // by one of `pictures`, so the cache holds only what the next replay can use.
    void retain(const MapPictureList &pictures, double tolerance);

    // Appends the rings of `path`, each with every vertex closer than `tolerance` to the
    // previous kept vertex dropped (the first and the last vertex of a ring stay), to `points`
    // and `rings`. Reads only the path's elements, never its lazily computed parts, which a
    // hit test on the UI thread may be filling in meanwhile.
    static void simplify(const QPainterPath &path, double tolerance, std::vector<QPointF> &points,
                         std::vector<Ring> &rings);

private:
    struct Shapes {
        std::vector<QPointF> points;
        std::vector<Ring> rings;
        std::vector<qint32> firstRing; // per cell; -1 until simplified
        std::vector<quint32> ringCount;
    };
    struct Entry {
        RenderableCellList cells; // keeps the list, and so its address, alive
        double tolerance = 0;
        Shapes fill;
        Shapes outline;
    };
    Entry &entryFor(const RenderableCellList &cells, double tolerance);
    static Rings ringsOf(Shapes &shapes, const QPainterPath &path, std::size_t index, double tolerance);

    std::vector<Entry> entries_;
};

// Everything needed to render map pictures into an image, detached from the stores.
struct MapRenderRequest {
    // Replayed in this order over the background.
    MapPictureList pictures;
    // Logical pixels; the image has size × devicePixelRatio device pixels.
    QSize size;
    qreal devicePixelRatio = 1;
    // Map units → logical pixels of the image.
    QTransform mapToImage;
    // Map units; 0 draws the full paths.
    double tolerance = 0;
    QRgb background = 0xFF1A1A2E;
};

// Renders the request into an opaque RGB32 image (the fastest format to blit onto a window).
// Culls cells outside the image. Safe on a worker thread when `cache` is used by no other
// thread meanwhile; `cache` may be null only when the tolerance is 0.
QImage renderMapImage(const MapRenderRequest &request, SimplifiedPathCache *cache);

} // namespace ballotra
