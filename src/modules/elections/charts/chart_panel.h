#pragma once
// The chart panel beside the map: a scatter or histogram of every region of the filled layer
// (ChartView), with menus for the chart and its axes and a line that sums the brushed regions.
//
// - Follows the map: every load, contest switch, fill mode, comparison, palette and custom
//   layer change rebuilds the chart's data after the current event (or when the panel is
//   shown again, while it is hidden) (the chosen axes stay when
//   the new data still offer them; otherwise the defaults of chart_data.h).
// - A click on a dot makes the filled layer the one the map answers with and selects the
//   region there (map and inspector follow); the map's selection highlights its dot.
// - A brush outlines its regions on the map (MapCanvas::setOutlinedRegions), shows their
//   summed results in the line under the menus ("312 precincts: DEM 54.1%, REP 44.2%") and
//   publishes them (MapStateStore::setBrushedRegions) for the inspector, which shows the sums
//   in its own rows. Escape in the chart, a new load, a change of layer, a region selected
//   on the map or in the chart, and hiding the panel clear it.
// UI thread.

#include "modules/elections/charts/chart_view.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace ballotra {

class Stores;
class MapCanvas;
class ViewReaction;

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    // The preference that remembers whether the panel is shown.
    static constexpr const char *kShowChartKey = "window/showChart";

    ChartPanel(Stores &stores, MapCanvas *canvas, QWidget *parent = nullptr);
    ~ChartPanel() override;

    ChartView *view() const { return view_; }
    QComboBox *kindMenu() const { return kind_; }
    QComboBox *xMenu() const { return xMenu_; }
    QComboBox *yMenu() const { return yMenu_; }
    // The brush's summary line (empty without a brush).
    QString brushText() const;
    const BrushSummary &brushSummary() const { return brush_; }
    // Brings the chart up to date now instead of after the current event (tests, benchmarks).
    void rebuildNow();
    // Brushes these regions as a drag in the chart would.
    void brush(const QSet<qint64> &ids);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void fillAxisMenus();
    void onClicked(std::optional<qint64> id);
    void syncSelection();

    Stores &stores_;
    // The map whose regions a brush outlines (may go first when the window closes).
    QPointer<MapCanvas> canvas_;
    ChartView *view_ = nullptr;
    QComboBox *kind_ = nullptr;
    QComboBox *xMenu_ = nullptr;
    QComboBox *yMenu_ = nullptr;
    QLabel *status_ = nullptr;
    std::optional<ChartAxis> chosenX_;
    std::optional<ChartAxis> chosenY_;
    BrushSummary brush_;
    // The selection last seen (interactive layer, region), to tell a new selection.
    std::pair<LayerType, std::optional<qint64>> seenSelection_{LayerType::county, std::nullopt};
    qint64 builtDataVersion_ = -1;
    bool fillingMenus_ = false;
    // A change arrived while the panel was hidden: rebuilt when it is shown.
    bool stale_ = false;
    std::unique_ptr<ViewReaction> dataReaction_;
    std::unique_ptr<ViewReaction> selectionReaction_;
};

} // namespace ballotra
