/*
 * Draws an interactive election map. A worker renders the recorded layer pictures into a view
 * image, and each paint copies that image beneath live overlays: hover and selection, the brush
 * outline and the swing arrows. rebuild, run by a ViewReaction over the stores, refreshes the
 * hit-test index and the LayerPictureCache, and asks for a render when the composite changed.
 * Pointer and key input move view_, whose transformChanged restarts a settle timer; once the zoom
 * rests, onSettled records the pictures again at the new zoom bucket and renders. Render jobs run
 * one at a time, a request made while one runs sets renderPending_, and mapGeneration_ drops
 * images of a map that was replaced.
 */
#include "modules/elections/map/map_canvas.h"

#include "core/geometry/map_transform.h"
#include "core/geometry/map_zoom.h"
#include "core/platform/vector_state.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/brush_outline_overlay.h"
#include "modules/elections/map/interaction_overlay_painter.h"
#include "modules/elections/map/load_progress_bar.h"
#include "modules/elections/map/map_work_progress.h"
#include "modules/elections/map/map_tooltip.h"
#include "modules/elections/map/swing_arrow_painter.h"
#include "providers/election_store.h"
#include "providers/map_state_store.h"

#include <QApplication>
#include <QFuture>
#include <QKeyEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace ballotra {

namespace {

// Each tick turns the spinner arc 12 degrees, so a full turn takes 30 ticks, about one second.
constexpr int kSpinnerIntervalMs = 33;
constexpr double kSpinnerDiameter = 36;
// The simplification tolerance in canvas pixels. startRender divides it by the fit scale times the
// zoom bucket to get map units, so paths are simplified less as the zoom grows.
constexpr double kSimplifyPixels = 0.5;
// Hit-test indexes of more cells than this are built on a worker: indexing the whole country's
// precincts takes tens of milliseconds.
constexpr std::size_t kIndexOnWorkerCells = 20000;
// The view image reaches this share of the canvas's width and height beyond each edge.
constexpr double kImageMargin = 0.25;

// The length of the longer transformed unit axis, which is the zoom factor of a uniform scale: a
// scale of 3 with any rotation gives 3.
double largestScale(const QTransform &t) {
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

// Keeps the map in reach while dragging: content wider than the view may not uncover the view's
// edges, content narrower than the view may not leave it.
double clampOffset(double offset, double extent, double viewExtent) {
    // Content at least as big as the view may be offset from minus its excess up to 0: 1200-wide
    // content in an 800-wide view allows -400 to 0. Smaller content may be offset from 0 up to the
    // slack: 600-wide content allows 0 to 200.
    if (extent >= viewExtent) {
        return std::clamp(offset, viewExtent - extent, 0.0);
    }
    return std::clamp(offset, 0.0, viewExtent - extent);
}

// The job hands the path cache back with the image so the next job can use it again.
struct RenderResult {
    QImage image;
    std::shared_ptr<SimplifiedPathCache> cache;
};

// A load that replaces the map runs: the index, the pictures and the view belong to the old
// one. The national map's states reading their counties and precincts replace nothing: the
// map stays shown and usable meanwhile.
bool mapBeingReplaced(const MapDataStore &data) {
    // Loading alone is not enough, because during nationalStatesLoading the old map stays in use.
    return data.isLoading().peek() && !data.nationalStatesLoading().peek();
}

} // namespace

MapCanvas::MapCanvas(MapDataStore &dataStore, MapStateStore &mapState, ElectionStore &elections, QWidget *parent)
    : QWidget(parent), data_(dataStore), mapState_(mapState), elections_(elections) {
    // A single thread runs the render jobs one after another; with no expiry timeout that thread
    // stays alive between jobs.
    renderThread_.setMaxThreadCount(1);
    renderThread_.setExpiryTimeout(-1);
    setMouseTracking(true);
    // paintEvent itself paints every pixel (the background wherever the image does not reach), so
    // Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(100, 100);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    swingArrows_ = new SwingArrowOverlay(dataStore, mapState, this);
    connect(swingArrows_, &SwingArrowOverlay::changed, this, qOverload<>(&QWidget::update));
    brushOutline_ = new BrushOutlineOverlay(this);
    connect(brushOutline_, &BrushOutlineOverlay::changed, this, qOverload<>(&QWidget::update));

    hoverTimer_ = new QTimer(this);
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(kHoverIntervalMs);
    connect(hoverTimer_, &QTimer::timeout, this, &MapCanvas::onHoverTimer);

    tooltipTimer_ = new QTimer(this);
    tooltipTimer_->setSingleShot(true);
    tooltipTimer_->setInterval(kTooltipDelayMs);
    connect(tooltipTimer_, &QTimer::timeout, this, &MapCanvas::showTooltip);

    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(kSettleDelayMs);
    connect(settleTimer_, &QTimer::timeout, this, &MapCanvas::onSettled);

    spinnerTimer_ = new QTimer(this);
    spinnerTimer_->setInterval(kSpinnerIntervalMs);
    connect(spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerAngle_ = (spinnerAngle_ + 12) % 360;
        update();
    });

    // A determinate bar under the spinner while the amount of loading work is known.
    new LoadProgressBar(data_, this);
    // Bars for a contest switch and for merging custom group outlines, when they last.
    addContestSwitchBar(data_, this);
    addGroupOutlineBar(data_, this);

    connect(&interaction_, &InteractionNotifier::changed, this, qOverload<>(&QWidget::update));
    connect(&view_, &geometry::ViewTransform::transformChanged, this, &MapCanvas::onTransformChanged);

    // The reaction is given trackInputs, which reads with get() every store value a build depends
    // on, and rebuild, which reads them with peek().
    buildReaction_ = std::make_unique<ViewReaction>(this, [this] { trackInputs(); }, [this] { rebuild(); });
    // Reading the count with get() makes each new request run this again. A count of 0 means no
    // request was made yet and leaves the view as it is.
    resetReaction_ = reactive::autorun([this] {
        const qint64 requests = mapState_.viewResetRequests().get();
        if (requests > 0) {
            reactive::untracked([&] { view_.setTransform(homeTransform()); });
        }
    });
    // Copies the store's selected region into the notifier, which repaints only when the value
    // differs.
    selectionReaction_ = reactive::autorun([this] {
        const std::optional<qint64> selected = mapState_.selectedRegionId().get();
        reactive::untracked([&] { interaction_.setSelectedCellId(selected); });
    });
}

// The reactions go first, so no store change can call rebuild or reach the notifier during
// destruction. The timers are stopped and view_ is disconnected so that no timeout or transform
// signal reaches the canvas while it is being destroyed.
MapCanvas::~MapCanvas() {
    selectionReaction_.reset();
    resetReaction_.reset();
    buildReaction_.reset();
    settleTimer_->stop();
    hoverTimer_->stop();
    tooltipTimer_->stop();
    disconnect(&view_, nullptr, this, nullptr);
}

MapCanvas::Showing MapCanvas::showing() const {
    if (mapBeingReplaced(data_)) {
        return Showing::spinner;
    }
    return data_.bounds().peek() ? Showing::map : Showing::guidance;
}

// pictureScale_ changes only in onSettled, so the bucket stays fixed while a zoom gesture runs.
double MapCanvas::zoomBucket() const { return geometry::MapZoom::bucketFor(pictureScale_); }

// Lets the build reaction flush, then rebuilds at once rather than waiting for the reaction.
void MapCanvas::rebuildNow() {
    buildReaction_->flush();
    rebuild();
}

// --- Building ---------------------------------------------------------------------------------

void MapCanvas::trackInputs() {
    // Each get() is called only for what it subscribes to; the values are discarded, and
    // resolveComparison is called for what it reads.
    data_.isLoading().get();
    data_.nationalStatesLoading().get();
    data_.bounds().get();
    mapState_.visibleLayers().get();
    mapState_.fillMode().get();
    mapState_.selectedCandidateId().get();
    mapState_.candidateScaleFitted().get();
    mapState_.interactiveLayer().get();
    mapState_.filledLayer().get();
    data_.dataVersion().get();
    data_.customVersion().get();
    mapState_.focusDistrictId().get();
    mapState_.palette().get();
    data_.cellsByLayer().get();
    data_.customCellsById().get();
    (void)data_.resolveComparison();
}

void MapCanvas::rebuild() {
    const bool loading = mapBeingReplaced(data_);
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    const LayerType interactive = mapState_.interactiveLayer().peek();
    const CellsByLayer &cells = data_.cellsByLayer().peek();

    overlayLayer_ = interactive;
    // value() gives an empty map for a layer that cellsByLayer does not hold, so the overlay then
    // highlights nothing.
    overlayCells_ = interactive == LayerType::custom ? data_.customCellsById().peek() : cells.value(interactive);

    // The first build, or any change in the cells, counts as changed. A switch of the interactive
    // layer alone re-indexes without resetting the view.
    const bool cellsChanged = !indexedCells_ || !(*indexedCells_ == cells);
    if (interactive != indexedLayer_ || cellsChanged) {
        indexedLayer_ = interactive;
        indexedCells_ = cells;
        rebuildSpatialIndex();
        interaction_.setHoveredCellId(std::nullopt);
        // The outline follows the store's selection: a canvas built anew (the tab shown again)
        // keeps showing the region the inspector shows; a selection the new cells do not hold
        // is not outlined.
        const std::optional<qint64> selected = mapState_.selectedRegionId().peek();
        interaction_.setSelectedCellId(selected && overlayCells_.find(*selected) ? selected : std::nullopt);
        // The same states with counties or precincts added are the same map: the view and its
        // image stay until the new layers are drawn.
        const RenderableCellList states = cells.value(LayerType::state).cells();
        // An empty state list is never the same map, so a first load or a map without states
        // always resets the view.
        const bool sameMap = !states.empty() && states == indexedStates_ && bounds == indexedBounds_;
        indexedStates_ = states;
        indexedBounds_ = bounds;
        if (cellsChanged && !sameMap) {
            // A new map: forget the old one's image and start unzoomed, after this event.
            ++mapGeneration_;
            viewImage_ = QImage();
            pictures_.clear();
            QPointer<MapCanvas> self(this);
            // Deferred behind a QPointer, since the canvas may be gone or hidden when the timer
            // fires. homeTransform reads size() at that moment.
            QTimer::singleShot(0, this, [self] {
                if (self && self->isVisible()) {
                    self->view_.setTransform(self->homeTransform());
                }
            });
        }
    }

    // The spinner timer starts and stops only when the replacing-load state flips, not on every
    // rebuild.
    if (loading != loading_) {
        loading_ = loading;
        if (loading) {
            spinnerTimer_->start();
        } else {
            spinnerTimer_->stop();
        }
    }
    // During a replacing load, or with no bounds, only a repaint is asked for: no pictures are
    // recorded and nothing is rendered.
    if (loading || !bounds) {
        update();
        return;
    }
    // Builds the index when none exists and none is being built, for example on the first build
    // after bounds appear for cells that were already indexed without them.
    if (!spatialIndex_ && !indexPending_) {
        rebuildSpatialIndex();
    }
    canvasSize_ = size();
    // An empty canvas, before the first resize, records nothing; resizeEvent calls rebuild again.
    if (canvasSize_.isEmpty()) {
        return;
    }
    const MapSceneState state = MapSceneState::fromStores(data_, mapState_, canvasSize_, zoomBucket());
    // recordCounts_ counts calls to the recorder per layer, re-zooms included.
    const bool composed = pictures_.update(state, [this](LayerType layer, const LayerCacheKey &key,
                                                         const LayerCacheKey *heldKey, const LayerPictures *held) {
        ++recordCounts_[layer];
        return recordLayerPictures(data_, layer, key, heldKey, held);
    });
    // Renders when the composite changed or no image exists yet, for example after a new map
    // cleared it.
    if (composed || viewImage_.isNull()) {
        requestRender();
    }
    update();
}

// Clears the old index first, so hit tests find nothing until the new one exists. Raising
// indexGeneration_ makes any build still running on a worker stale.
void MapCanvas::rebuildSpatialIndex() {
    spatialIndex_.reset();
    hitTestCells_ = RenderableCellList();
    const quint64 generation = ++indexGeneration_;
    indexPending_ = false;
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || !indexedLayer_) {
        return;
    }
    // Custom groups are hit through their precincts.
    const LayerType layer = *indexedLayer_ == LayerType::custom ? LayerType::precinct : *indexedLayer_;
    switch (layer) {
    case LayerType::state:
        hitTestCells_ = data_.stateCells().peek();
        break;
    case LayerType::county:
        hitTestCells_ = data_.countyCells().peek();
        break;
    case LayerType::congressionalDistrict:
        hitTestCells_ = data_.districtCells().peek();
        break;
    case LayerType::precinct:
    case LayerType::custom:
        hitTestCells_ = data_.precinctCells().peek();
        break;
    }
    // Up to kIndexOnWorkerCells (20000) cells are indexed inline. Larger lists go to a worker,
    // which captures its own copies of the cell list and the bounds.
    if (hitTestCells_.size() <= kIndexOnWorkerCells) {
        spatialIndex_ = geometry::SpatialIndex::build(hitTestCells_, *bounds);
        return;
    }
    // Until it is there, hit tests find nothing; an index of cells replaced meanwhile is dropped.
    indexPending_ = true;
    QtConcurrent::run([cells = hitTestCells_, box = *bounds] {
        platform::clearUpperVectorState();
        return geometry::SpatialIndex::build(cells, box);
    }).then(this, [this, generation](geometry::SpatialIndex index) {
        // Only the newest build is installed; an older one that finishes late is discarded, and
        // indexPending_ stays set for the newer build.
        if (generation == indexGeneration_) {
            indexPending_ = false;
            spatialIndex_ = std::move(index);
        }
    });
}

// --- Hit tests and pointer ----------------------------------------------------------------------

std::optional<qint64> MapCanvas::hitTest(const QPointF &position) const {
    // Maps the widget point back through the inverse view transform to canvas pixels, then through
    // the fit transform to map coordinates, and asks the index for the cell at that point.
    platform::clearUpperVectorState();
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!spatialIndex_ || canvasSize_.isEmpty() || !bounds) {
        return std::nullopt;
    }
    bool invertible = false;
    const QTransform inverse = view_.transform().inverted(&invertible);
    if (!invertible) {
        return std::nullopt;
    }
    const QPointF p = inverse.map(position);
    const QPointF g = geometry::MapTransform::fitInView(*bounds, QSizeF(canvasSize_)).toGeo(p);
    const int i = spatialIndex_->hitTest(g, hitTestCells_);
    if (i < 0) {
        return std::nullopt;
    }
    const qint64 id = hitTestCells_[static_cast<std::size_t>(i)].cell.id;
    // Custom groups are hit through precincts, so the precinct id found is mapped to its group; a
    // precinct in no group gives nothing.
    if (indexedLayer_ == LayerType::custom) {
        const QHash<qint64, qint64> &groups = data_.precinctToCustomCell().peek();
        const auto it = groups.constFind(id);
        return it == groups.cend() ? std::nullopt : std::optional<qint64>(*it);
    }
    return id;
}

// Only the latest position is kept, and a running timer is not restarted, so during continuous
// movement a hit test runs at most once per kHoverIntervalMs.
void MapCanvas::onHover(const QPointF &position) {
    lastHoverPosition_ = position;
    if (!hoverTimer_->isActive()) {
        hoverTimer_->start();
    }
}

void MapCanvas::onHoverTimer() {
    // While a load runs the index still describes the old map.
    if (!lastHoverPosition_ || mapBeingReplaced(data_)) {
        return;
    }
    const std::optional<qint64> id = hitTest(*lastHoverPosition_);
    interaction_.setHoveredCellId(id);
    mapState_.setHoveredRegionId(id);
    // The tooltip waits for the pointer to rest: every move restarts the wait, and a move to
    // another region takes the shown tooltip away.
    tooltipPosition_ = *lastHoverPosition_;
    if (id != tooltipRegion_) {
        hideTooltip();
        tooltipRegion_ = id;
    }
    // The tip also goes by itself (a click, a key, the window losing focus): then it may come
    // again after the next rest.
    if (id && (tooltipText_.isEmpty() || !QToolTip::isVisible())) {
        tooltipTimer_->start();
    } else if (!id) {
        tooltipTimer_->stop();
    }
}

// Gives up without showing anything when the region has no tooltip text. The compared label is the
// comparison election followed by the contest label, trimmed because either part may be missing.
void MapCanvas::showTooltip() {
    if (!tooltipRegion_ || !isVisible() || mapBeingReplaced(data_) || dragging_) {
        return;
    }
    QString compared = mapState_.comparisonElection().peek().value_or(QString());
    if (const std::optional<ElectionContest> &contest = data_.comparisonContest().peek()) {
        compared += QLatin1Char(' ') + contest->label();
    }
    const std::optional<QString> text = regionTooltipText(data_, overlayLayer_, *tooltipRegion_, compared.trimmed());
    if (!text) {
        return;
    }
    tooltipText_ = *text;
    QToolTip::showText(mapToGlobal(tooltipPosition_.toPoint()), tooltipText_, this);
}

// QToolTip is hidden only when this canvas showed the text, so a tooltip of another widget is left
// alone.
void MapCanvas::hideTooltip() {
    tooltipTimer_->stop();
    if (!tooltipText_.isEmpty()) {
        tooltipText_.clear();
        QToolTip::hideText();
    }
}

void MapCanvas::onExit() {
    // A hover still waiting for its timer would bring the highlight back after the pointer left.
    hoverTimer_->stop();
    lastHoverPosition_.reset();
    hideTooltip();
    tooltipRegion_.reset();
    interaction_.setHoveredCellId(std::nullopt);
    mapState_.setHoveredRegionId(std::nullopt);
}

// A tap where no region lies clears the selection, since hitTest then returns nullopt.
void MapCanvas::onTap(const QPointF &position) {
    const std::optional<qint64> id = hitTest(position);
    interaction_.setSelectedCellId(id);
    mapState_.setSelectedRegionId(id);
}

bool MapCanvas::ignoresPointer() const {
    // While the spinner shows, the index and the view still belong to the old map: a click or
    // a hover would pick a region of it.
    return mapBeingReplaced(data_);
}

// Records the press position and the view transform; a drag is measured from these, not from the
// previous move.
void MapCanvas::mousePressEvent(QMouseEvent *event) {
    if (ignoresPointer()) {
        pressed_ = false;
        dragging_ = false;
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    dragging_ = false;
    pressPosition_ = event->position();
    pressTransform_ = view_.transform();
    event->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent *event) {
    if (ignoresPointer()) {
        event->accept();
        return;
    }
    const QPointF position = event->position();
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF delta = position - pressPosition_;
        // The drag begins only after the platform's start-drag distance, so a small jitter during
        // a click stays a tap.
        if (!dragging_ && delta.manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            setCursor(Qt::ClosedHandCursor);
        }
        if (dragging_) {
            // panBy applies the whole offset from the press to pressTransform_, so moves do not
            // add up rounding.
            panBy(delta);
        }
    }
    // Hover goes on during a drag; showTooltip refuses while dragging_ is set.
    onHover(position);
    event->accept();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (ignoresPointer()) {
        if (dragging_) {
            unsetCursor();
        }
        pressed_ = false;
        dragging_ = false;
        event->accept();
        return;
    }
    // A release without a press of ours, such as one pressed while the spinner showed, is passed
    // on.
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool wasDragging = dragging_;
    pressed_ = false;
    dragging_ = false;
    if (wasDragging) {
        unsetCursor();
    } else {
        onTap(event->position());
    }
    event->accept();
}

void MapCanvas::wheelEvent(QWheelEvent *event) {
    if (data_.bounds().peek() && !ignoresPointer()) {
        // Without bounds, or during a replacing load, the wheel is still accepted, so the event
        // goes no further, but it does not zoom.
        geometry::MapZoom::applyScroll(view_, *event, maxScale());
    }
    event->accept();
}

void MapCanvas::leaveEvent(QEvent *event) {
    onExit();
    QWidget::leaveEvent(event);
}

void MapCanvas::keyPressEvent(QKeyEvent *event) {
    const bool haveMap = data_.bounds().peek().has_value() && !ignoresPointer();
    const double panX = width() * kKeyPanShare;
    const double panY = height() * kKeyPanShare;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (haveMap) {
            zoomAboutCentre(kKeyZoomStep);
        }
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        if (haveMap) {
            zoomAboutCentre(1 / kKeyZoomStep);
        }
        break;
    case Qt::Key_0:
        // Not guarded by haveMap: homeTransform returns the identity when there are no bounds or
        // no precinct bounds.
        view_.setTransform(homeTransform());
        break;
    // An arrow moves the view over the map: the map itself moves the other way.
    case Qt::Key_Left:
        panByPixels(QPointF(panX, 0));
        break;
    case Qt::Key_Right:
        panByPixels(QPointF(-panX, 0));
        break;
    case Qt::Key_Up:
        panByPixels(QPointF(0, panY));
        break;
    case Qt::Key_Down:
        panByPixels(QPointF(0, -panY));
        break;
    case Qt::Key_Escape:
        interaction_.setSelectedCellId(std::nullopt);
        mapState_.setSelectedRegionId(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Clamps the resulting scale, then applies only the ratio it needs, pivoting on the widget centre:
// a scale of 4, a factor of 2 and a maximum of 6 apply 1.5.
void MapCanvas::zoomAboutCentre(double factor) {
    const QTransform &current = view_.transform();
    const double scale = largestScale(current);
    // Written as !(x > 0) so that a NaN scale or factor is rejected too.
    if (!(scale > 0) || !(factor > 0)) {
        return;
    }
    const double target = std::clamp(scale * factor, geometry::MapZoom::kMinScale, maxScale());
    const double applied = target / scale;
    const QPointF centre(width() / 2.0, height() / 2.0);
    view_.setTransform(current * QTransform::fromTranslate(-centre.x(), -centre.y()) *
                       QTransform::fromScale(applied, applied) * QTransform::fromTranslate(centre.x(), centre.y()));
}

// Sets pressTransform_ to the current view so that panBy, shared with dragging, clamps a single
// step from here.
void MapCanvas::panByPixels(const QPointF &delta) {
    if (!data_.bounds().peek() || ignoresPointer()) {
        return;
    }
    pressTransform_ = view_.transform();
    panBy(delta);
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && !ignoresPointer()) {
        if (const std::optional<qint64> id = hitTest(event->position()); id && openStateDatabase(*id)) {
            event->accept();
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

// Only from the national item and on the state layer: finds the state cell's dbName and selects
// the same election's non-national item with that dbName. Returning false lets the double click
// fall through to QWidget.
bool MapCanvas::openStateDatabase(qint64 id) {
    const std::optional<ElectionSubItem> &shown = elections_.selectedSubItem().peek();
    const std::optional<QString> &election = elections_.selectedElection().peek();
    if (!shown || !shown->isNational || !election || indexedLayer_ != LayerType::state) {
        return false;
    }
    const std::optional<RenderableCell> cell = data_.cellAt(LayerType::state, id);
    if (!cell || !cell->cell.dbName || cell->cell.dbName->isEmpty()) {
        return false;
    }
    for (const ElectionSubItem &item : elections_.subItemsByElection().peek().value(*election)) {
        if (!item.isNational && item.dbName == cell->cell.dbName) {
            elections_.selectSubItem(*election, item);
            return true;
        }
    }
    return false;
}

// The identity unless the precinct box covers less than kHomeFillShare of the bounds' area.
// Otherwise it zooms so the precinct box, in canvas pixels, fills kHomeMargin of the canvas on the
// tighter axis, between 1 and maxScale, centred.
QTransform MapCanvas::homeTransform() const {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    const std::optional<QRectF> &precincts = data_.precinctBounds().peek();
    if (!bounds || !precincts || size().isEmpty() || bounds->isEmpty() || precincts->isEmpty()) {
        return QTransform();
    }
    // Precincts that fill most of the map need no zoom.
    if (precincts->width() * precincts->height() >= kHomeFillShare * bounds->width() * bounds->height()) {
        return QTransform();
    }
    const QRectF region = fitTransform(*bounds, QSizeF(size())).mapRect(*precincts);
    const double scale = std::clamp(std::min(width() * kHomeMargin / region.width(), height() * kHomeMargin / region.height()),
                                    1.0, maxScale());
    const QPointF centre = region.center();
    QTransform home = QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform::fromScale(scale, scale) *
                      QTransform::fromTranslate(width() / 2.0, height() / 2.0);
    // Kept within reach of the map, as a pan would be.
    const QRectF content = home.mapRect(QRectF(QPointF(0, 0), QSizeF(size())));
    home *= QTransform::fromTranslate(clampOffset(content.left(), content.width(), width()) - content.left(),
                                      clampOffset(content.top(), content.height(), height()) - content.top());
    return home;
}

bool MapCanvas::zoomToRegion(qint64 id) {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || ignoresPointer() || size().isEmpty()) {
        return false;
    }
    std::optional<QRectF> regionBounds;
    const LayerType layer = mapState_.interactiveLayer().peek();
    if (layer == LayerType::custom) {
        if (const RenderableCell *cell = data_.customCellsById().peek().find(id)) {
            regionBounds = cell->bounds;
        }
    } else if (const std::optional<RenderableCell> cell = data_.cellAt(layer, id)) {
        regionBounds = cell->bounds;
    }
    if (!regionBounds) {
        return false;
    }
    // The region in picture pixels (the unzoomed canvas), then the zoom that makes it half
    // the canvas's smaller side, centred.
    const QRectF region = fitTransform(*bounds, QSizeF(size())).mapRect(*regionBounds);
    // A region 100 by 50 canvas pixels on an 800 by 600 canvas gives fitW 4 and fitH 6, so the
    // scale is 4. A region of zero width or height takes maxScale on that axis.
    const double fitW = region.width() > 0 ? width() * 0.5 / region.width() : maxScale();
    const double fitH = region.height() > 0 ? height() * 0.5 / region.height() : maxScale();
    const double scale = std::clamp(std::min(fitW, fitH), 1.0, maxScale());
    const QPointF centre = region.center();
    // Centred as far as the map stays in reach (a region at the edge sits off centre).
    pressTransform_ = QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform::fromScale(scale, scale) *
                      QTransform::fromTranslate(width() / 2.0, height() / 2.0);
    // A pan by nothing only applies the clamp to pressTransform_ and sets the view.
    panBy(QPointF(0, 0));
    interaction_.setSelectedCellId(id);
    mapState_.setSelectedRegionId(id);
    return true;
}

// The canvas rect mapped through the moved view has to keep to clampOffset's rules on each axis:
// at scale 2 on an 800-wide canvas the content is 1600 wide, and its left edge may lie between
// -800 and 0.
void MapCanvas::panBy(const QPointF &delta) {
    QTransform moved = pressTransform_ * QTransform::fromTranslate(delta.x(), delta.y());
    const QRectF content = moved.mapRect(QRectF(QPointF(0, 0), QSizeF(size())));
    const double dx = clampOffset(content.left(), content.width(), width()) - content.left();
    const double dy = clampOffset(content.top(), content.height(), height()) - content.top();
    moved *= QTransform::fromTranslate(dx, dy);
    view_.setTransform(moved);
}

double MapCanvas::maxScale() const { return geometry::MapZoom::maxScaleFor(data_.bounds().peek(), QSizeF(size())); }

// --- Zoom settling and rendering ------------------------------------------------------------------

void MapCanvas::onTransformChanged() {
    // Every change restarts the settle timer. A render is asked for at once only when the view has
    // moved the image off part of the canvas, so a pan inside the margin costs no render.
    settleTimer_->start();
    if (!viewImage_.isNull()) {
        const QRectF covered = imageToCanvas().mapRect(QRectF(QPointF(0, 0), viewImage_.deviceIndependentSize()));
        if (!covered.contains(QRectF(rect()))) {
            requestRender();
        }
    }
    update();
}

// Removes the margin shift, undoes the view the image was rendered for, then applies the current
// view; when the two views are equal this is just the margin offset.
QTransform MapCanvas::imageToCanvas() const {
    const QTransform fromImage = QTransform::fromTranslate(-viewImageMargin_.width(), -viewImageMargin_.height());
    return fromImage * viewImageTransform_.inverted() * view_.transform();
}

// Records the pictures again only when the zoom moved beyond kZoomTolerance. requestRender always
// follows, and startRender skips it when nothing it depends on changed.
void MapCanvas::onSettled() {
    if (!isVisible()) {
        return;
    }
    const double scale = largestScale(view_.transform());
    if (std::abs(scale - pictureScale_) > kZoomTolerance) {
        pictureScale_ = scale;
        rebuild();
    }
    requestRender();
}

void MapCanvas::requestRender() {
    // One job at a time: a request made while one runs is remembered once and started when the job
    // returns.
    if (renderBusy_) {
        renderPending_ = true;
        return;
    }
    startRender();
}

void MapCanvas::startRender() {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    // Without a composite, for example before the first rebuild records one, there is nothing to
    // render yet; the next rebuild that composes asks again.
    if (!bounds || canvasSize_.isEmpty() || !pictures_.hasComposite() || mapBeingReplaced(data_)) {
        return;
    }
    // The first image of a map covers the canvas alone, so that it is on screen sooner; the
    // image with the margin follows right after it.
    const bool canvasOnly = viewImage_.isNull();
    const QSize margin = canvasOnly ? QSize(0, 0)
                                    : QSize(qRound(canvasSize_.width() * kImageMargin),
                                            qRound(canvasSize_.height() * kImageMargin));
    RenderedFor wanted{pictures_.composite(), view_.transform(), canvasSize_, devicePixelRatioF(), mapGeneration_,
                       margin};
    // lastRender_ holds the last request started, not the last one finished, so a repeat of a
    // request still in flight is skipped as well.
    if (lastRender_ && lastRender_->pictures == wanted.pictures && lastRender_->view == wanted.view &&
        lastRender_->size == wanted.size && lastRender_->devicePixelRatio == wanted.devicePixelRatio &&
        lastRender_->generation == wanted.generation && lastRender_->margin == wanted.margin) {
        return;
    }
    lastRender_ = wanted;

    const geometry::MapTransform fit = geometry::MapTransform::fitInView(*bounds, QSizeF(canvasSize_));
    MapRenderRequest request;
    request.pictures = wanted.pictures;
    // The image reaches past the canvas by the margin on each side: an 800 by 600 canvas has a 200
    // by 150 margin and a 1200 by 900 image.
    request.size = canvasSize_ + 2 * margin;
    request.devicePixelRatio = wanted.devicePixelRatio;
    request.mapToImage = fitTransform(*bounds, QSizeF(canvasSize_)) * wanted.view *
                         QTransform::fromTranslate(margin.width(), margin.height());
    request.tolerance = kSimplifyPixels / (fit.scale() * zoomBucket());
    request.background = kMapBackground;

    // The cache is moved out, so while a job runs the canvas holds none; the job hands it back
    // with the image.
    std::shared_ptr<SimplifiedPathCache> cache = std::move(pathCache_);
    if (!cache) {
        cache = std::make_shared<SimplifiedPathCache>();
    }
    renderBusy_ = true;
    const QTransform view = wanted.view;
    const quint64 generation = wanted.generation;
    QtConcurrent::run(&renderThread_, [request = std::move(request), cache]() {
        platform::clearUpperVectorState();
        return RenderResult{renderMapImage(request, cache.get()), cache};
    }).then(this, [this, view, margin, generation](RenderResult result) {
        renderBusy_ = false;
        pathCache_ = std::move(result.cache);
        // The cache comes back in any case, but the image of a map replaced meanwhile is dropped.
        if (generation == mapGeneration_) {
            viewImage_ = std::move(result.image);
            viewImageTransform_ = view;
            viewImageMargin_ = margin;
            update();
            emit viewImageChanged();
            // A canvas-only first image is followed at once by the render with the margin.
            if (margin.isEmpty()) {
                renderPending_ = true; // the margin
            }
        }
        if (renderPending_) {
            renderPending_ = false;
            startRender();
        }
    });
}

void MapCanvas::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuild();
}

// --- Painting ------------------------------------------------------------------------------------

void MapCanvas::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    const bool loading = mapBeingReplaced(data_);
    if (loading || !bounds || viewImage_.isNull()) {
        painter.fillRect(rect(), QColor::fromRgba(kMapBackground));
    }
    if (loading) {
        paintSpinner(painter);
        return;
    }
    if (!bounds) {
        paintMessage(painter);
        return;
    }
    const QTransform &view = view_.transform();
    if (!viewImage_.isNull()) {
        QTransform imageToWidget = imageToCanvas();
        // With only a translation, rounding to whole pixels lets the copy skip resampling.
        const bool translationOnly = imageToWidget.type() <= QTransform::TxTranslate;
        if (translationOnly) {
            // Whole pixels keep the copy a plain blit.
            imageToWidget = QTransform::fromTranslate(std::round(imageToWidget.dx()), std::round(imageToWidget.dy()));
        }
        // The background only where the image leaves the canvas uncovered: a pan within the
        // image's margin writes every pixel once.
        const QRegion uncovered =
            QRegion(rect()) - QRegion(imageToWidget.mapRect(QRectF(QPointF(0, 0), viewImage_.deviceIndependentSize()))
                                          .toAlignedRect()
                                          .adjusted(translationOnly ? 0 : 1, translationOnly ? 0 : 1,
                                                    translationOnly ? 0 : -1, translationOnly ? 0 : -1));
        for (const QRect &part : uncovered) {
            painter.fillRect(part, QColor::fromRgba(kMapBackground));
        }
        painter.save();
        painter.setTransform(imageToWidget);
        painter.drawImage(QPointF(0, 0), viewImage_);
        painter.restore();
    }
    if (!canvasSize_.isEmpty()) {
        // The interaction overlay works in canvas coordinates under the view transform and adds
        // the fit itself. The brush outline and the swing arrows take the full map-to-canvas
        // transform on a reset painter.
        painter.setTransform(view);
        InteractionOverlayPainter(data_, overlayLayer_, interaction_, overlayCells_).paint(painter, QSizeF(canvasSize_));
        const QTransform toCanvas = fitTransform(*bounds, QSizeF(canvasSize_)) * view;
        painter.resetTransform();
        brushOutline_->paint(painter, toCanvas, canvasSize_, devicePixelRatioF());
        swingArrows_->paint(painter, toCanvas, QRectF(rect()));
    }
}

std::optional<QTransform> MapCanvas::mapToCanvas() const {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || canvasSize_.isEmpty()) {
        return std::nullopt;
    }
    return fitTransform(*bounds, QSizeF(canvasSize_)) * view_.transform();
}

// The cells are taken from the store at the moment of the call; a later change to the store does
// not update the outline's cells until the next call.
void MapCanvas::setOutlinedRegions(LayerType layer, QSet<qint64> ids) {
    const RenderableCellMap cells =
        layer == LayerType::custom ? data_.customCellsById().peek() : data_.cellsByLayer().peek().value(layer);
    brushOutline_->setRegions(layer, std::move(ids), cells);
}

const QSet<qint64> &MapCanvas::outlinedRegions() const { return brushOutline_->regions(); }

void MapCanvas::paintMessage(QPainter &painter) {
    const QString title = QStringLiteral("Select an election to view the map");
    const QString hint =
        QStringLiteral("If no election is available locally, switch Source to Remote and download one.");
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    QFont hintFont = font();
    hintFont.setPixelSize(13);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics hintMetrics(hintFont);
    const int textWidth = std::max(1, width() - 32);
    const QRect hintBox = hintMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::AlignHCenter | Qt::TextWordWrap,
                                                   hint);
    // The title and the wrapped hint, 8 px apart, are centred vertically together as one block.
    const int total = titleMetrics.height() + 8 + hintBox.height();
    const int top = (height() - total) / 2;
    painter.setPen(QColor(255, 255, 255, 179));
    painter.setFont(titleFont);
    painter.drawText(QRect(16, top, textWidth, titleMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, title);
    painter.setPen(QColor(255, 255, 255, 138));
    painter.setFont(hintFont);
    painter.drawText(QRect(16, top + titleMetrics.height() + 8, textWidth, hintBox.height()),
                     Qt::AlignHCenter | Qt::TextWordWrap, hint);
}

void MapCanvas::paintSpinner(QPainter &painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(width() / 2.0 - kSpinnerDiameter / 2, height() / 2.0 - kSpinnerDiameter / 2, kSpinnerDiameter,
                     kSpinnerDiameter);
    QPen track(QColor(255, 255, 255, 40), 4);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt measures angles in sixteenths of a degree; a negative start makes the 100-degree arc turn
    // clockwise as spinnerAngle_ grows.
    painter.drawArc(box, -spinnerAngle_ * 16, 100 * 16);
}

} // namespace ballotra
