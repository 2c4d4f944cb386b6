#pragma once
// The legend card in the bottom-left corner of the map canvas. It follows the fill mode, the
// contest, the palette and the theme; its × hides it, leaving a small "Legend" button in the
// corner that brings it back. Dragging the card moves it anywhere inside the canvas, out of
// the way of the regions under it; it keeps that place (inside the canvas) when the canvas
// or the card changes size, and a double click puts it back in its corner. Hidden while the
// canvas shows no map or the mode has no legend.

#include "modules/elections/map/map_legend.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace ballotra {

class MapDataStore;
class MapStateStore;
class ViewReaction;

class MapLegendView : public QWidget {
    Q_OBJECT
public:
    // A child of `canvas`, kept in its bottom-left corner.
    MapLegendView(MapDataStore &mapData, MapStateStore &mapState, QWidget *canvas);
    ~MapLegendView() override;

    const MapLegend &legend() const { return legend_; }
    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    // The area of the close button (expanded) or of the whole button (collapsed).
    QRect toggleArea() const;
    // Brings the legend up to date now instead of after the current event (tests).
    void refreshNow();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void place();

    MapDataStore &data_;
    MapStateStore &mapState_;
    MapLegend legend_;
    bool collapsed_ = false;
    // Where the user dragged the card (its top-left corner in the canvas), or none for the
    // corner; and the drag in progress.
    std::optional<QPoint> userPosition_;
    std::optional<QPoint> dragOffset_;
    bool dragged_ = false;
    bool hasMap_ = false;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
