/*
 * Builds the panel's chart-kind and axis menus, its summary line and a ChartView, then keeps them
 * in step with the stores through two ViewReactions: one rebuilds the chart data when a tracked
 * map input changes, the other mirrors the map's selection onto the chart. A rebuild hands new
 * ChartData to the view, refills the axis menus from the axes that data offers, and then either
 * reapplies or drops the brush. Each brush goes through brush(), which sets the view's rings, the
 * summary text, the map outline and the store's published brush from one id set. The user's chart
 * kind and axis picks are kept in chosenX_ and chosenY_ and passed to every later build.
 */
#include "modules/elections/charts/chart_panel.h"

#include "modules/common/view_reaction.h"
#include "modules/elections/map/map_canvas.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace ballotra {

ChartPanel::ChartPanel(Stores &stores, MapCanvas *canvas, QWidget *parent)
    : QWidget(parent), stores_(stores), canvas_(canvas) {
    setObjectName(QStringLiteral("chartPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    auto *menus = new QHBoxLayout;
    menus->setSpacing(6);
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("chartKind"));
    kind_->addItem(QStringLiteral("Scatter"));
    kind_->addItem(QStringLiteral("Histogram"));
    kind_->setToolTip(QStringLiteral("Chart"));
    kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    menus->addWidget(kind_);
    menus->addStretch(1);
    layout->addLayout(menus);
    // The axes on a line of their own: their names ("DEM share before") need the room.
    auto *axes = new QHBoxLayout;
    axes->setSpacing(6);
    menus = axes;
    menus->addWidget(new QLabel(QStringLiteral("x:"), this));
    xMenu_ = new QComboBox(this);
    xMenu_->setObjectName(QStringLiteral("chartX"));
    xMenu_->setToolTip(QStringLiteral("Horizontal axis"));
    menus->addWidget(xMenu_, 1);
    auto *yLabel = new QLabel(QStringLiteral("y:"), this);
    menus->addWidget(yLabel);
    yMenu_ = new QComboBox(this);
    yMenu_->setObjectName(QStringLiteral("chartY"));
    yMenu_->setToolTip(QStringLiteral("Vertical axis"));
    menus->addWidget(yMenu_, 1);
    layout->addLayout(menus);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("chartBrushSummary"));
    status_->setWordWrap(true);
    status_->setText(QStringLiteral("Drag in the chart to select regions; Esc clears."));
    layout->addWidget(status_);

    view_ = new ChartView(this);
    layout->addWidget(view_, 1);

    // Index 1 is "Histogram", following the order the items were added above; a histogram plots
    // only x, so the y menu and its label are hidden.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this, yLabel](int index) {
        const bool histogram = index == 1;
        view_->setKind(histogram ? ChartView::Kind::histogram : ChartView::Kind::scatter);
        yMenu_->setVisible(!histogram);
        yLabel->setVisible(!histogram);
        // The kind is applied even while the menus are being refilled; only the axis reset and the
        // rebuild are skipped then.
        if (fillingMenus_) {
            return;
        }
        // The histogram shows margins, or shifts while comparing; back to the scatter, its
        // default axes.
        chosenX_ = !histogram ? std::nullopt
                   : view_->data().comparing ? std::optional(ChartAxis{ChartMeasure::shift, {}})
                                             : std::optional(ChartAxis{ChartMeasure::margin, {}});
        rebuild();
    });
    // Shared by both axis menus: a pick stores the axis parsed back from the item's key and
    // rebuilds. Index changes caused by fillAxisMenus are ignored, so refilling the menus does not
    // start another rebuild.
    const auto axisChosen = [this](QComboBox *menu, std::optional<ChartAxis> &chosen) {
        if (fillingMenus_) {
            return;
        }
        chosen = ChartAxis::fromKey(menu->currentData().toString());
        rebuild();
    };
    connect(xMenu_, &QComboBox::currentIndexChanged, this, [this, axisChosen] { axisChosen(xMenu_, chosenX_); });
    connect(yMenu_, &QComboBox::currentIndexChanged, this, [this, axisChosen] { axisChosen(yMenu_, chosenY_); });
    connect(view_, &ChartView::clicked, this, &ChartPanel::onClicked);
    connect(view_, &ChartView::brushed, this, [this](const QSet<qint64> &ids) { brush(ids); });

    MapDataStore &mapData = stores_.mapData();
    MapStateStore &state = stores_.mapState();
    // The first function's reads are what this reaction tracks (data and custom versions, loading,
    // fill mode, filled layer, palette, candidate, focus and the resolved comparison); a change to
    // any of them runs rebuild.
    dataReaction_ = std::make_unique<ViewReaction>(
        this,
        [&mapData, &state] {
            (void)mapData.dataVersion().get();
            (void)mapData.customVersion().get();
            (void)mapData.isLoading().get();
            (void)state.fillMode().get();
            (void)state.filledLayer().get();
            (void)state.palette().get();
            (void)state.selectedCandidateId().get();
            (void)state.focusDistrictId().get();
            (void)mapData.resolveComparison();
        },
        [this] { rebuild(); });
    // Kept apart from the data reaction so that a selection change only moves the highlight and
    // never rebuilds the chart.
    selectionReaction_ = std::make_unique<ViewReaction>(
        this,
        [&state] {
            (void)state.selectedRegionId().get();
            (void)state.interactiveLayer().get();
        },
        [this] { syncSelection(); });
}

ChartPanel::~ChartPanel() = default;

void ChartPanel::rebuildNow() {
    // Runs any pending rebuild first and then any pending selection sync, without waiting for the
    // current event to end.
    dataReaction_->flush();
    selectionReaction_->flush();
}

void ChartPanel::rebuild() {
    MapDataStore &mapData = stores_.mapData();
    MapStateStore &state = stores_.mapState();
    // A load in progress is skipped rather than marked stale: isLoading is tracked, so the end of
    // the load triggers a rebuild anyway.
    if (mapData.isLoading().peek()) {
        return; // the finished load rebuilds
    }
    // A hidden panel only records that it is out of date; showEvent rebuilds it.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    const LayerType before = view_->data().layer;
    // Built untracked so the store reads inside buildChartData add no dependencies beyond the ones
    // the data reaction lists.
    ChartData chart = reactive::untracked([&] { return buildChartData(mapData, state, chosenX_, chosenY_); });
    // Only a rebuild of the same data on the same layer keeps the brush (a palette or contest
    // change, say). builtDataVersion_ starts at -1, so the first build always counts as a new map.
    const bool newMap = mapData.dataVersion().peek() != builtDataVersion_ || chart.layer != before;
    builtDataVersion_ = mapData.dataVersion().peek();
    view_->setData(std::move(chart));
    // Comes after setData because the menus list the axes the new data offers and select the axes
    // it was built with.
    fillAxisMenus();
    // A new map or layer drops the brush; otherwise its sums follow the contest or comparison.
    brush(newMap ? QSet<qint64>() : view_->brushedIds());
    syncSelection();
}

void ChartPanel::fillAxisMenus() {
    fillingMenus_ = true;
    const ChartData &chart = view_->data();
    for (QComboBox *menu : {xMenu_, yMenu_}) {
        const ChartAxis &current = menu == xMenu_ ? chart.x : chart.y;
        menu->clear();
        for (const ChartAxis &axis : chart.axes) {
            menu->addItem(axis.label(), axis.key());
        }
        // findData gives -1 when the current axis is not among the items; max then selects the
        // first one.
        menu->setCurrentIndex(std::max(0, menu->findData(current.key())));
    }
    fillingMenus_ = false;
}

// A click on empty space clears the selection only while the map answers on the chart's layer, so
// a selection on another layer is left alone.
void ChartPanel::onClicked(std::optional<qint64> id) {
    MapStateStore &state = stores_.mapState();
    const LayerType layer = view_->data().layer;
    if (!id) {
        if (state.interactiveLayer().peek() == layer) {
            state.setSelectedRegionId(std::nullopt);
        }
        return;
    }
    // After the switch the layer is checked again, so the region is selected only once the map
    // answers on the chart's layer.
    if (state.interactiveLayer().peek() != layer) {
        state.setInteractiveLayer(layer);
    }
    if (state.interactiveLayer().peek() == layer) {
        state.setSelectedRegionId(id);
    }
}

void ChartPanel::syncSelection() {
    const MapStateStore &state = stores_.mapState();
    const std::pair<LayerType, std::optional<qint64>> selection{state.interactiveLayer().peek(),
                                                                 state.selectedRegionId().peek()};
    // A region selected (on the map or by a click on a dot) takes the inspector from the brush.
    if (selection != seenSelection_ && selection.second && !view_->brushedIds().isEmpty()) {
        brush({});
    }
    seenSelection_ = selection;
    // The view highlights only ids of its own layer; a selection on another layer shows no dot.
    view_->setSelectedId(selection.first == view_->data().layer ? selection.second : std::nullopt);
}

void ChartPanel::brush(const QSet<qint64> &ids) {
    const ChartData &chart = view_->data();
    // An empty set clears the rings, the summary, the outline and the published brush, and brings
    // back the hint text.
    view_->setBrushedIds(ids);
    brush_ = reactive::untracked([&] { return summarizeBrush(stores_.mapData(), chart.layer, ids, chart.comparing); });
    // canvas_ is a QPointer, so it is null once the map has been destroyed.
    if (canvas_) {
        canvas_->setOutlinedRegions(chart.layer, ids);
    }
    stores_.mapState().setBrushedRegions(RegionBrush{chart.layer, ids});
    status_->setText(ids.isEmpty() ? QStringLiteral("Drag in the chart to select regions; Esc clears.")
                                   : brush_.text(chart.layer));
}

void ChartPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (stale_) {
        rebuild();
    }
}

void ChartPanel::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden chart keeps no brush: nothing would show how to clear it.
    if (!event->spontaneous() && !view_->brushedIds().isEmpty()) {
        brush({});
    }
}

QString ChartPanel::brushText() const { return brush_.text(view_->data().layer); }

} // namespace ballotra
