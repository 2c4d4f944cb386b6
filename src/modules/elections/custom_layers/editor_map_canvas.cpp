/*
 * Implements the editor's map widget as layered caches: store changes and setInputs both call
 * rebuild, which runs the spinner while data loads, re-records whichever picture's key changed and
 * renders a new image only when the old one is stale. Pans and zooms change view_; painting moves
 * the last image by that change, and the settle timer, restarted on every change, later adopts the
 * new scale and renders again. Hover, taps and lassos turn canvas pixels into map units through
 * the inverted view and the fit-in-view transform.
 */
#include "modules/elections/custom_layers/editor_map_canvas.h"

#include "core/geometry/lasso_trace.h"
#include "core/geometry/map_transform.h"
#include "core/geometry/map_zoom.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/interaction_overlay_painter.h"
#include "modules/elections/map/map_work_progress.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace ballotra {

namespace {

// At 12 degrees per 40 ms tick the spinner arc turns once every 30 ticks, i.e. every 1.2 s.
constexpr int kSpinnerIntervalMs = 40;
constexpr double kSpinnerDiameter = 36;

// Scales the colour's own alpha, rounded: alpha 255 at 0.35 gives 89.25, stored as 89; a colour
// already half transparent stays proportionally fainter.
QRgb withOpacity(QRgb color, double opacity) {
    return qRgba(qRed(color), qGreen(color), qBlue(color), static_cast<int>(std::lround(qAlpha(color) * opacity)));
}

// The longest image of a unit axis vector: a scale of 2 by 3 gives 3, and a pure rotation gives 1,
// so rotation alone does not count as zoom.
double largestAxisScale(const QTransform &transform) {
    return std::max(std::hypot(transform.m11(), transform.m12()), std::hypot(transform.m21(), transform.m22()));
}

} // namespace

EditorMapCanvas::EditorMapCanvas(MapDataStore &dataStore, QWidget *parent) : QWidget(parent), data_(dataStore) {
    setObjectName(QStringLiteral("editorMapCanvas"));
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(200, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Single-shot and started by mouse moves only when idle, so during motion at most one hit test
    // runs per interval, using the latest position.
    hoverTimer_ = new QTimer(this);
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(kHoverIntervalMs);
    connect(hoverTimer_, &QTimer::timeout, this, &EditorMapCanvas::onHoverTimer);

    // Restarted by every transform change, so it fires only once the view has been still for
    // kSettleDelayMs.
    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(kSettleDelayMs);
    connect(settleTimer_, &QTimer::timeout, this, [this] {
        // Adopting the pending scale can move the zoom bucket, so ensurePictures may re-record the
        // borders; the image is rendered in any case.
        currentScale_ = pendingScale_;
        imageStale_ = true;
        rebuild();
    });

    spinnerTimer_ = new QTimer(this);
    spinnerTimer_->setInterval(kSpinnerIntervalMs);
    connect(spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerAngle_ = (spinnerAngle_ + 12) % 360;
        update();
    });

    connect(&view_, &geometry::ViewTransform::transformChanged, this, [this] {
        onTransformChanged();
        update();
    });
    connect(&interaction_, &InteractionNotifier::changed, this, qOverload<>(&QWidget::update));
    // The groups' merged outlines are rebuilt after each edit; a bar when that lasts.
    addGroupOutlineBar(data_, this);

    // The first function reads the loading flag, bounds, data version and cells with get() and
    // discards them, where the rest of this file uses peek(); the second rebuilds.
    dataReaction_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)data_.isLoading().get();
            (void)data_.bounds().get();
            (void)data_.dataVersion().get();
            (void)data_.cellsByLayer().get();
        },
        [this] { rebuild(); });
}

EditorMapCanvas::~EditorMapCanvas() {
    // The timers are stopped and the reaction dropped before the members go, so no timeout or
    // store reaction calls rebuild on a canvas being destroyed.
    hoverTimer_->stop();
    settleTimer_->stop();
    dataReaction_.reset();
}

void EditorMapCanvas::setInputs(const CustomLayer &layer, std::optional<qint64> selectedGroupId,
                                QList<LayerType> visibleTypes, LayerType interactiveType) {
    // The hover id belongs to the old layer's regions, so it is cleared only when the interactive
    // type changes.
    const bool interactiveChanged = interactiveType != interactiveType_;
    layer_ = layer;
    selectedGroupId_ = selectedGroupId;
    visibleTypes_ = std::move(visibleTypes);
    interactiveType_ = interactiveType;
    if (interactiveChanged) {
        interaction_.setHoveredCellId(std::nullopt);
    }
    rebuild();
}

EditorMapCanvas::Showing EditorMapCanvas::showing() const {
    if (data_.isLoading().peek()) {
        return Showing::spinner;
    }
    return data_.bounds().peek() ? Showing::map : Showing::noMap;
}

void EditorMapCanvas::rebuildNow() { rebuild(); }

void EditorMapCanvas::rebuild() {
    if (showing() == Showing::spinner) {
        spinnerTimer_->start();
    } else {
        spinnerTimer_->stop();
    }
    // canvasSize_ is empty until the first resize, so nothing is recorded or rendered before then;
    // the spinner and the text need no image.
    if (showing() == Showing::map && !canvasSize_.isEmpty()) {
        ensurePictures();
        if (imageStale_) {
            render();
        }
    }
    update();
}

RenderableCellList EditorMapCanvas::cellsOf(LayerType type) const {
    switch (type) {
    case LayerType::state:
        return data_.stateCells().peek();
    case LayerType::county:
        return data_.countyCells().peek();
    case LayerType::congressionalDistrict:
        return data_.districtCells().peek();
    case LayerType::precinct:
        return data_.precinctCells().peek();
    case LayerType::custom:
        return data_.customCells().peek();
    }
    return {};
}

void EditorMapCanvas::ensurePictures() {
    const qint64 version = data_.dataVersion().peek();
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    // The key holds a copy of the whole layer, so any edit to it, even a title change, and any
    // change of selection records the fill picture again.
    FillKey fillKey{canvasSize_, layer_, selectedGroupId_, version};
    if (!fillKey_ || !(*fillKey_ == fillKey)) {
        auto picture = std::make_shared<MapPicture>();
        const CellsByLayer &layers = data_.cellsByLayer().peek();
        const auto precincts = layers.constFind(LayerType::precinct);
        if (bounds && precincts != layers.cend()) {
            // Unselected groups first, in layer order; the selected one on top.
            std::vector<const GroupCell *> order;
            for (const GroupCell &group : layer_.groups) {
                if (group.id != selectedGroupId_) {
                    order.push_back(&group);
                }
            }
            if (selectedGroupId_) {
                if (const GroupCell *selected = layer_.groupById(*selectedGroupId_)) {
                    order.push_back(selected);
                }
            }
            std::vector<RenderableCell> groupCells;
            std::vector<QRgb> colors;
            for (const GroupCell *group : order) {
                RenderableCell cell;
                cell.fillPath.setFillRule(Qt::OddEvenFill);
                std::optional<QRectF> groupBounds;
                for (const qint64 id : group->precinctIds) {
                    if (const RenderableCell *precinct = precincts->find(id)) {
                        cell.fillPath.addPath(precinct->fillPath);
                        groupBounds = groupBounds ? groupBounds->united(precinct->bounds) : precinct->bounds;
                    }
                }
                // Precinct ids missing from the precinct layer are skipped; a group with none left
                // is dropped before either push, so groupCells[i] and colors[i] stay paired.
                if (!groupBounds) {
                    continue; // nothing of it is on this map
                }
                cell.cell.id = group->id;
                cell.cell.layer = LayerType::custom;
                cell.bounds = *groupBounds;
                groupCells.push_back(std::move(cell));
                // With full alpha the selected group gets 217 and the others 89.
                colors.push_back(withOpacity(group->color, group->id == selectedGroupId_ ? kSelectedOpacity
                                                                                         : kOtherOpacity));
            }
            if (!groupCells.empty()) {
                // The fill picture holds a single source whose cell i is coloured with colors[i];
                // with no drawable group it stays empty.
                const quint32 source = picture->addSource(RenderableCellList(std::move(groupCells)));
                for (std::size_t i = 0; i < colors.size(); ++i) {
                    picture->fillCell(source, i, colors[i]);
                }
            }
        }
        // Replaced even when bounds or precincts are missing, so a stale fill never outlives a key
        // change.
        fillPicture_ = std::move(picture);
        fillKey_ = std::move(fillKey);
        ++fillRecords_;
        imageStale_ = true;
    }

    // The bucket comes from currentScale_, not the live view, so borders are re-recorded only
    // after the view settles and only when the bucket changes.
    const double bucket = geometry::MapZoom::bucketFor(currentScale_);
    BorderKey borderKey{canvasSize_, visibleTypes_, bucket, version};
    if (!borderKey_ || !(*borderKey_ == borderKey)) {
        BaseMapPainter painter(data_);
        painter.layers = visibleTypes_;
        painter.fillMode = FillMode::none;
        painter.zoomScale = bucket;
        painter.drawFills = false;
        painter.drawBorders = true;
        borderPicture_ = std::make_shared<MapPicture>(reactive::untracked([&] { return painter.record(QSizeF(canvasSize_)); }));
        borderKey_ = std::move(borderKey);
        ++borderRecords_;
        imageStale_ = true;
    }
}

void EditorMapCanvas::render() {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || canvasSize_.isEmpty()) {
        return;
    }
    MapRenderRequest request;
    request.pictures = {fillPicture_, borderPicture_};
    request.size = canvasSize_;
    request.devicePixelRatio = devicePixelRatioF();
    const geometry::MapTransform fit = geometry::MapTransform::fitInView(*bounds, QSizeF(canvasSize_));
    // Map units go to the fitted canvas first, then through the pan and zoom of view_.
    request.mapToImage = fitTransform(*bounds, QSizeF(canvasSize_)) * view_.transform();
    const double pixelsPerUnit = fit.scale() * largestAxisScale(view_.transform()) * request.devicePixelRatio;
    // Half a device pixel in map units: fit scale 0.01, view scale 2 and ratio 2 give 0.04 pixels
    // per unit, so a tolerance of 12.5 units; a zero scale gives 0.
    request.tolerance = pixelsPerUnit > 0 ? 0.5 / pixelsPerUnit : 0;
    request.background = kMapBackground;
    pathCache_.retain(request.pictures, request.tolerance);
    image_ = renderMapImage(request, &pathCache_);
    // Remembers the view the image was drawn for, so paintEvent can move it with later view
    // changes.
    imageView_ = view_.transform();
    imageStale_ = false;
}

void EditorMapCanvas::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kMapBackground));
    switch (showing()) {
    case Showing::spinner: {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF box(width() / 2.0 - kSpinnerDiameter / 2, height() / 2.0 - kSpinnerDiameter / 2,
                         kSpinnerDiameter, kSpinnerDiameter);
        painter.setPen(QPen(QColor(255, 255, 255, 40), 4));
        painter.drawEllipse(box);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(box, -spinnerAngle_ * 16, 100 * 16);
        return;
    }
    case Showing::noMap:
        painter.setPen(QColor(255, 255, 255, 179));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No map loaded"));
        return;
    case Showing::map:
        break;
    }
    if (!image_.isNull()) {
        bool invertible = false;
        const QTransform back = imageView_.inverted(&invertible);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // back undoes the view the image was rendered with and view_ applies the current one: an
        // image rendered unpanned, with the view now panned 30 px right, is drawn 30 px right. A
        // singular view falls back to no transform.
        painter.setTransform(invertible ? back * view_.transform() : QTransform());
        painter.drawImage(QPointF(0, 0), image_);
        painter.restore();
    }
    if (!canvasSize_.isEmpty()) {
        painter.setTransform(view_.transform());
        const RenderableCellMap cells = data_.cellsByLayer().peek().value(interactiveType_);
        reactive::untracked([&] {
            InteractionOverlayPainter(data_, interactiveType_, interaction_, cells).paint(painter, QSizeF(canvasSize_));
        });
    }
    if (lasso_ && lasso_->size() > 1) {
        // The lasso is kept in canvas pixels, so it is drawn without the view transform.
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(255, 255, 255, 220), 1.5, Qt::DashLine));
        painter.setBrush(QColor(255, 255, 255, 40));
        painter.drawPolygon(*lasso_);
    }
}

void EditorMapCanvas::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    canvasSize_ = size();
    imageStale_ = true;
    rebuild();
}

// --- Hit tests ---------------------------------------------------------------------------------

const geometry::SpatialIndex *EditorMapCanvas::indexFor(LayerType type) {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds) {
        return nullptr;
    }
    // A data version differing from the one the indexes were built for empties the whole set.
    if (data_.dataVersion().peek() != indexDataVersion_) {
        indexes_.clear();
        indexDataVersion_ = data_.dataVersion().peek();
    }
    auto it = indexes_.find(type);
    if (it == indexes_.end()) {
        it = indexes_.insert(type, geometry::SpatialIndex::build(cellsOf(type), *bounds));
    }
    return &*it;
}

std::optional<qint64> EditorMapCanvas::hitTest(const QPointF &position) {
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || canvasSize_.isEmpty()) {
        return std::nullopt;
    }
    const geometry::SpatialIndex *index = indexFor(interactiveType_);
    if (!index) {
        return std::nullopt;
    }
    bool invertible = false;
    const QTransform inverse = view_.transform().inverted(&invertible);
    if (!invertible) {
        return std::nullopt;
    }
    // Through the inverted view back to the unpanned canvas, then to map units via the fit-in-view
    // transform.
    const QPointF point = geometry::MapTransform::fitInView(*bounds, QSizeF(canvasSize_)).toGeo(inverse.map(position));
    const RenderableCellList cells = cellsOf(interactiveType_);
    const int hit = index->hitTest(point, cells);
    return hit < 0 ? std::nullopt : std::optional<qint64>(cells[static_cast<std::size_t>(hit)].cell.id);
}

void EditorMapCanvas::onHoverTimer() {
    if (!lastPointer_) {
        return;
    }
    interaction_.setHoveredCellId(hitTest(*lastPointer_));
}

// --- Pointer -----------------------------------------------------------------------------------

void EditorMapCanvas::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    dragging_ = false;
    pressPosition_ = event->position();
    // Press position and view are kept, so a pan is the view at the press plus the whole offset
    // since then, not a sum of small steps.
    pressTransform_ = view_.transform();
    if (event->modifiers() & Qt::ShiftModifier && showing() == Showing::map) {
        lasso_ = QPolygonF{pressPosition_};
        setFocus(Qt::MouseFocusReason);
    }
    event->accept();
}

void EditorMapCanvas::mouseMoveEvent(QMouseEvent *event) {
    const QPointF position = event->position();
    if (pressed_ && lasso_ && (event->buttons() & Qt::LeftButton)) {
        // Points closer than 2 px (Manhattan) to the last one are dropped, e.g. a move from
        // (10,10) to (11,10).
        if ((position - lasso_->back()).manhattanLength() >= 2) {
            lasso_->append(position);
            update();
        }
    } else if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF delta = position - pressPosition_;
        // Below the platform drag distance nothing pans, and the release still counts as a click.
        if (!dragging_ && delta.manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            setCursor(Qt::ClosedHandCursor);
        }
        if (dragging_) {
            view_.setTransform(pressTransform_ * QTransform::fromTranslate(delta.x(), delta.y()));
        }
    }
    lastPointer_ = position;
    if (!hoverTimer_->isActive()) {
        hoverTimer_->start();
    }
    event->accept();
}

void EditorMapCanvas::mouseReleaseEvent(QMouseEvent *event) {
    // A release with no press of ours, such as after Esc dropped the lasso, goes to the base
    // class.
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool wasDragging = dragging_;
    pressed_ = false;
    dragging_ = false;
    if (lasso_) {
        QPolygonF outline = *lasso_;
        lasso_.reset();
        update();
        outline.append(event->position());
        // A click with Shift held is an ordinary click.
        if (QLineF(outline.front(), outline.back()).length() < QApplication::startDragDistance() && outline.size() <= 2) {
            if (const std::optional<qint64> id = hitTest(event->position()); id && onTap_) {
                onTap_(interactiveType_, *id);
            }
        } else if (onLasso_) {
            onLasso_(precinctsInside(outline));
        }
    } else if (wasDragging) {
        setCursor(Qt::PointingHandCursor);
    } else if (const std::optional<qint64> id = hitTest(event->position()); id && onTap_) {
        onTap_(interactiveType_, *id);
    }
    event->accept();
}

void EditorMapCanvas::wheelEvent(QWheelEvent *event) {
    if (showing() == Showing::map) {
        // Zoom is capped by maxScale; the event is accepted even without a map, so it does not
        // reach the parent.
        geometry::MapZoom::applyScroll(view_, *event, maxScale());
    }
    event->accept();
}

void EditorMapCanvas::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && lasso_) {
        lasso_.reset();
        // Clearing pressed_ too makes the coming release go to the base class instead of counting
        // as a click.
        pressed_ = false;
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::vector<qint64> EditorMapCanvas::precinctsInside(const QPolygonF &outline) const {
    std::vector<qint64> inside;
    const std::optional<QRectF> &bounds = data_.bounds().peek();
    if (!bounds || canvasSize_.isEmpty() || outline.isEmpty()) {
        return inside;
    }
    bool invertible = false;
    const QTransform inverse = view_.transform().inverted(&invertible);
    if (!invertible) {
        return inside;
    }
    const geometry::MapTransform fit = geometry::MapTransform::fitInView(*bounds, QSizeF(canvasSize_));
    // The outline in map units; a thin one stands for the rectangle it spans.
    QPolygonF area;
    for (const QPointF &point : geometry::lassoShape(outline)) {
        // Each outline point is mapped like a hit test: through the inverted view, then to map
        // units.
        area << fit.toGeo(inverse.map(point));
    }
    const QRectF areaBounds = area.boundingRect();
    for (const RenderableCell &cell : data_.precinctCells().peek()) {
        const QPointF centre = cell.bounds.center();
        // A precinct counts by the centre of its bounds, not by its shape, so one half inside may
        // be left out; cells without area never count.
        if (cell.hasArea() && areaBounds.contains(centre) && area.containsPoint(centre, Qt::OddEvenFill)) {
            inside.push_back(cell.cell.id);
        }
    }
    return inside;
}

void EditorMapCanvas::leaveEvent(QEvent *event) {
    // Stops a pending hit test so it cannot set a hover after the highlight was cleared.
    hoverTimer_->stop();
    lastPointer_.reset();
    interaction_.setHoveredCellId(std::nullopt);
    QWidget::leaveEvent(event);
}

double EditorMapCanvas::maxScale() const {
    return geometry::MapZoom::maxScaleFor(data_.bounds().peek(), QSizeF(canvasSize_));
}

void EditorMapCanvas::onTransformChanged() {
    const double scale = largestAxisScale(view_.transform());
    // The image follows every change at once; it is drawn anew once the view settles.
    pendingScale_ = std::abs(scale - currentScale_) > kZoomTolerance ? scale : currentScale_;
    settleTimer_->start();
}

} // namespace ballotra
