#pragma once
// The map inside the custom layer editor: the state's counties, districts and precincts (the
// types the editor made visible) as outlines, the precincts of every group of the edited
// layer filled with the group's colour (the selected group on top, more opaque), the region
// under the pointer highlighted on the interactive layer, and a click on a region of that
// layer reported to the editor.
//
// - Two pictures in map units: the fill picture (one path per group, keyed by canvas size,
//   the layer record, the selected group and dataVersion) and the border picture (keyed by
//   canvas size, visible types, zoom bucket and dataVersion); each is recorded again only
//   when its key changes. The pair is rendered into an image of the view, with paths
//   simplified to half a pixel; panning and zooming move that image and the view is rendered
//   again 150 ms after it stops changing.
// - Hover: at most one hit test per 16 ms, for the latest position; leaving clears it.
// - Click (a press and release without a drag): a hit on the interactive layer calls the tap
//   callback with (interactive type, region id); a miss does nothing.
// - Shift held at the press: dragging draws a lasso (the traced outline, drawn live) instead
//   of panning; on release the precincts whose centres lie inside it go to the lasso
//   callback (a nearly straight drag selects the rectangle it spans). Esc during the drag
//   drops the lasso.
// - Spatial indexes, one per layer type, are built on first need and dropped with the data.
// It writes nothing into the stores and keeps no selection. UI thread only.

#include "core/geometry/spatial_index.h"
#include "core/geometry/view_transform.h"
#include "models/custom_layer.h"
#include "modules/elections/map/interaction_notifier.h"
#include "modules/elections/map/map_picture.h"
#include "providers/map_data_store.h"

#include <QImage>
#include <QPolygonF>
#include <QMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ballotra {

class ViewReaction;

class EditorMapCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHoverIntervalMs = 16;
    static constexpr int kSettleDelayMs = 150;
    static constexpr double kZoomTolerance = 0.05;
    static constexpr double kSelectedOpacity = 0.85;
    static constexpr double kOtherOpacity = 0.35;

    using TapCallback = std::function<void(LayerType type, qint64 regionId)>;
    using LassoCallback = std::function<void(const std::vector<qint64> &precinctIds)>;

    explicit EditorMapCanvas(MapDataStore &dataStore, QWidget *parent = nullptr);
    ~EditorMapCanvas() override;

    // The editor's inputs; pictures whose key changed are recorded again.
    void setInputs(const CustomLayer &layer, std::optional<qint64> selectedGroupId, QList<LayerType> visibleTypes,
                   LayerType interactiveType);
    void setTapCallback(TapCallback callback) { onTap_ = std::move(callback); }
    void setLassoCallback(LassoCallback callback) { onLasso_ = std::move(callback); }
    // The precincts whose centres lie inside `outline` (canvas pixels; fewer than three
    // points, or no area: the rectangle spanned by its first and last point).
    std::vector<qint64> precinctsInside(const QPolygonF &outline) const;

    enum class Showing { spinner, noMap, map };
    Showing showing() const;
    // The region of the interactive layer under `position` (canvas pixels), or none.
    std::optional<qint64> hitTest(const QPointF &position);
    const InteractionNotifier &interaction() const { return interaction_; }
    geometry::ViewTransform &viewTransform() { return view_; }
    double currentScale() const { return currentScale_; }
    // How many times each picture was recorded (tests).
    int fillRecords() const { return fillRecords_; }
    int borderRecords() const { return borderRecords_; }
    // Records what is stale and renders now instead of after the current event (tests).
    void rebuildNow();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct FillKey {
        QSize size;
        CustomLayer layer;
        std::optional<qint64> selectedGroupId;
        qint64 dataVersion = -1;
        friend bool operator==(const FillKey &, const FillKey &) = default;
    };
    struct BorderKey {
        QSize size;
        QList<LayerType> visibleTypes;
        double zoomBucket = 0;
        qint64 dataVersion = -1;
        friend bool operator==(const BorderKey &, const BorderKey &) = default;
    };

    void rebuild();
    void ensurePictures();
    void render();
    const geometry::SpatialIndex *indexFor(LayerType type);
    RenderableCellList cellsOf(LayerType type) const;
    void onHoverTimer();
    void onTransformChanged();
    double maxScale() const;

    MapDataStore &data_;
    CustomLayer layer_;
    std::optional<qint64> selectedGroupId_;
    QList<LayerType> visibleTypes_{LayerType::county, LayerType::precinct};
    LayerType interactiveType_ = LayerType::county;
    TapCallback onTap_;
    LassoCallback onLasso_;
    // The lasso being drawn, in canvas pixels.
    std::optional<QPolygonF> lasso_;

    geometry::ViewTransform view_;
    InteractionNotifier interaction_;
    QMap<LayerType, geometry::SpatialIndex> indexes_;
    qint64 indexDataVersion_ = -1;
    QSize canvasSize_;

    QTimer *hoverTimer_ = nullptr;
    std::optional<QPointF> lastPointer_;
    QTimer *settleTimer_ = nullptr;
    double currentScale_ = 1;
    double pendingScale_ = 1;

    std::optional<FillKey> fillKey_;
    std::shared_ptr<const MapPicture> fillPicture_;
    std::optional<BorderKey> borderKey_;
    std::shared_ptr<const MapPicture> borderPicture_;
    int fillRecords_ = 0;
    int borderRecords_ = 0;

    SimplifiedPathCache pathCache_;
    QImage image_;
    QTransform imageView_;
    bool imageStale_ = true;

    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressPosition_;
    QTransform pressTransform_;

    QTimer *spinnerTimer_ = nullptr;
    int spinnerAngle_ = 0;

    std::unique_ptr<ViewReaction> dataReaction_;
};

} // namespace ballotra
