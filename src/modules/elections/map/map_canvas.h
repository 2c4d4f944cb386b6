#pragma once
// The interactive map: shows the loaded state map, lets the user pan (drag) and zoom (wheel),
// highlights the region under the pointer and selects the clicked one.
//
// What it shows
// - While the map data store loads: the dark background with a spinner.
// - Without map bounds: two guidance lines.
// - Otherwise the map. Each visible layer has recorded pictures (LayerPictureCache, keyed so
//   that a layer is recorded again only when something it shows changed, the zoom bucket
//   included). The composite of those pictures is rendered into an image of the current view
//   (with a margin around it) on a worker thread, with paths simplified to the bucket's pixel
//   size; pan and zoom only move and scale that image, and 150 ms after the view stops
//   changing the view is rendered again (and, when the zoom moved by more than 0.05, the
//   pictures are brought to the new bucket). A move that uncovers part of the canvas asks for
//   a new image at once; render jobs never overlap, so a long drag gets new images as fast
//   as the worker makes them. The hover and selection highlight is painted live above the
//   image from the full paths, so hovering renders nothing again.
// - A pointer exit also drops a hover still waiting for its timer, so the highlight does not
//   come back after the pointer has left.
// - Dragging pans within reach of the map: content wider than the view never uncovers the
//   view's edges, content narrower than the view never leaves it.
//
// What it writes: only MapStateStore's hoveredRegionId (hover, at most one hit test per
// 16 ms, for the latest position; none on pointer exit) and selectedRegionId (click; none on
// empty map). With the custom layer interactive, the precincts are hit-tested and the
// precinct found stands for its group (none for a precinct in no group).
//
// Double click on a state of the national map: opens that state's database of the same
// election when it is on this computer (nothing otherwise).
//
// Keyboard (with the focus on the canvas): + and − zoom about the centre by one step, 0 resets
// the view, the arrow keys pan by a tenth of the view, Esc clears the selection.
//
// Tooltip: after the pointer rests on a region for kTooltipDelayMs, a tooltip names the
// region with its leader and margin (map_tooltip.h); it goes when the pointer leaves the
// region or the canvas.
//
// When the interactive layer or the loaded cells change, the hover highlight is cleared and
// the selection outline follows MapStateStore's selection; a newly loaded map also resets the
// view to its home view, after the current event. The national map's counties and precincts
// arriving are no new map (the same state cells and bounds): the view and its image stay, and
// while they are read the map stays shown and usable, with the states' count above it. A rise of viewResetRequests (and the 0 key)
// resets the view as well. The home view is unzoomed, unless the state's precincts cover
// less than kHomeFillShare of the map's bounds (data for one city of a state): then it frames
// the precincts' bounds, with a margin, as far as the map stays in reach.
//
// UI thread only; render jobs own copies of what they draw.

#include "core/geometry/spatial_index.h"
#include "core/geometry/view_transform.h"
#include "core/reactive/reactive.h"
#include "modules/elections/map/interaction_notifier.h"
#include "modules/elections/map/layer_picture_cache.h"
#include "providers/map_data_store.h"

#include <QImage>
#include <QPainterPath>
#include <QSet>
#include <QPointF>
#include <QThreadPool>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <optional>

class QTimer;

namespace ballotra {

class ElectionStore;
class MapStateStore;
class ViewReaction;
class SwingArrowOverlay;
class BrushOutlineOverlay;

class MapCanvas : public QWidget {
    Q_OBJECT
public:
    // Timings of the canvas, in milliseconds.
    static constexpr int kHoverIntervalMs = 16;
    static constexpr int kSettleDelayMs = 150;
    // A zoom change up to this much from the recorded zoom records nothing again.
    static constexpr double kZoomTolerance = 0.05;
    static constexpr int kTooltipDelayMs = 500;
    // One keyboard zoom step, and the share of the view one arrow key pans.
    static constexpr double kKeyZoomStep = 1.25;
    static constexpr double kKeyPanShare = 0.1;
    // The home view frames the precincts when their bounds cover less than this share of
    // the map's bounds, filling this share of the canvas.
    static constexpr double kHomeFillShare = 0.5;
    static constexpr double kHomeMargin = 0.9;

    MapCanvas(MapDataStore &dataStore, MapStateStore &mapState, ElectionStore &elections, QWidget *parent = nullptr);
    ~MapCanvas() override;

    InteractionNotifier &interaction() { return interaction_; }
    geometry::ViewTransform &viewTransform() { return view_; }
    // What the canvas shows now.
    enum class Showing { guidance, spinner, map };
    Showing showing() const;

    // The zoom the pictures are recorded for (before bucketing), and its bucket.
    double pictureScale() const { return pictureScale_; }
    double zoomBucket() const;
    const LayerPictureCache &pictures() const { return pictures_; }
    // How many times each layer's pictures were recorded.
    int recordCount(LayerType layer) const { return recordCounts_.value(layer); }

    // The region (custom: the group) of the interactive layer under `position` (canvas
    // pixels), or none. Also none while the index of a layer of more than 20,000 cells (the
    // whole country's precincts) is being built on a worker, right after those cells arrive.
    std::optional<qint64> hitTest(const QPointF &position) const;

    // The last image rendered for the view (null before the first), the view it shows, and
    // its margin: the image covers the canvas and `margin` logical pixels beyond each edge, so
    // a pan shows map at once while the view is rendered anew.
    const QImage &viewImage() const { return viewImage_; }
    const QTransform &viewImageTransform() const { return viewImageTransform_; }
    QSize viewImageMargin() const { return viewImageMargin_; }
    // A render job runs or waits.
    bool isRendering() const { return renderBusy_ || renderPending_; }
    // Brings everything up to date now instead of after the current event (tests).
    void rebuildNow();

    // Keyboard actions, also reachable from outside (find box, menus).
    // Zooms by `factor` about the canvas's centre, within [0.5, the map's maximum zoom].
    void zoomAboutCentre(double factor);
    // Pans by `delta` canvas pixels, keeping the map in reach.
    void panByPixels(const QPointF &delta);
    // Zooms and pans so the region `id` of the interactive layer (custom: the group) fills
    // about half of the canvas, centred, and selects it. False when there is no such region.
    bool zoomToRegion(qint64 id);
    // Opens the database of state `id` of the national map (see above); false when the map
    // is no national map or the state has no local database.
    bool openStateDatabase(qint64 id);
    // The view a new map starts in and the reset returns to (see above).
    QTransform homeTransform() const;
    // The text of the tooltip shown now, empty when none is shown.
    QString tooltipText() const { return tooltipText_; }

    // The swing arrows drawn above the map in the comparison modes (off until enabled).
    SwingArrowOverlay &swingArrows() { return *swingArrows_; }
    // Map units → canvas pixels for the current view; none without map bounds.
    std::optional<QTransform> mapToCanvas() const;
    // Regions of the filled layer outlined above the map (the chart's brush); empty: none.
    // A big set is drawn on a worker and shows once drawn (brush_outline_overlay.h).
    void setOutlinedRegions(LayerType layer, QSet<qint64> ids);
    const QSet<qint64> &outlinedRegions() const;
    BrushOutlineOverlay &brushOutline() { return *brushOutline_; }

signals:
    // A new view image is shown.
    void viewImageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void trackInputs();
    void rebuild();
    void rebuildSpatialIndex();
    void onHover(const QPointF &position);
    void onHoverTimer();
    // True while pointer input must be dropped (a load is running).
    bool ignoresPointer() const;
    void onExit();
    void onTap(const QPointF &position);
    void onTransformChanged();
    void onSettled();
    void requestRender();
    void startRender();
    // Where the view image lies on the canvas under the current view.
    QTransform imageToCanvas() const;
    void panBy(const QPointF &delta);
    double maxScale() const;
    void paintMessage(QPainter &painter);
    void paintSpinner(QPainter &painter);

    MapDataStore &data_;
    MapStateStore &mapState_;
    ElectionStore &elections_;

    InteractionNotifier interaction_;
    geometry::ViewTransform view_;

    std::optional<geometry::SpatialIndex> spatialIndex_;
    // A large index is built on a worker (hit tests miss meanwhile); each rebuild takes a new
    // generation, so an index of older cells is dropped.
    bool indexPending_ = false;
    quint64 indexGeneration_ = 0;
    RenderableCellList hitTestCells_;
    std::optional<LayerType> indexedLayer_;
    std::optional<CellsByLayer> indexedCells_;
    RenderableCellList indexedStates_;
    std::optional<QRectF> indexedBounds_;
    RenderableCellMap overlayCells_;
    LayerType overlayLayer_ = LayerType::county;
    QSize canvasSize_;

    void showTooltip();
    void hideTooltip();

    QTimer *hoverTimer_ = nullptr;
    QTimer *tooltipTimer_ = nullptr;
    std::optional<qint64> tooltipRegion_;
    QPointF tooltipPosition_;
    QString tooltipText_;
    std::optional<QPointF> lastHoverPosition_;

    LayerPictureCache pictures_;
    QMap<LayerType, int> recordCounts_;
    double pictureScale_ = 1;
    QTimer *settleTimer_ = nullptr;

    // Rendering of the view image, one job at a time on a thread of its own that stays (a
    // fresh thread's first render is several times slower than later ones).
    QThreadPool renderThread_;
    QImage viewImage_;
    QTransform viewImageTransform_;
    QSize viewImageMargin_;
    bool renderBusy_ = false;
    bool renderPending_ = false;
    // Increased whenever the loaded map changes; images of an older map are dropped.
    quint64 mapGeneration_ = 0;
    std::shared_ptr<SimplifiedPathCache> pathCache_;
    // What the last started job renders, to skip a job for an unchanged view.
    struct RenderedFor {
        MapPictureList pictures;
        QTransform view;
        QSize size;
        qreal devicePixelRatio = 0;
        quint64 generation = 0;
        QSize margin;
    };
    std::optional<RenderedFor> lastRender_;

    // Pointer state.
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressPosition_;
    QTransform pressTransform_;

    QTimer *spinnerTimer_ = nullptr;
    int spinnerAngle_ = 0;
    bool loading_ = false;

    SwingArrowOverlay *swingArrows_ = nullptr;
    BrushOutlineOverlay *brushOutline_ = nullptr;

    std::unique_ptr<ViewReaction> buildReaction_;
    reactive::ReactionHandle resetReaction_;
    // Keeps the selection highlight on MapStateStore's selected region, whoever changed it.
    reactive::ReactionHandle selectionReaction_;
};

} // namespace ballotra
