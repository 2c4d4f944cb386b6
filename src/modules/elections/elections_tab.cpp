/*
 * Builds the whole elections tab once in the constructor, then keeps what is shown in step through
 * applyMode, which each toggle setter, the comparison-row signal and the remote-mode reaction call
 * after changing their flag. The header stacks a top row (list and reload buttons, a column of
 * local controls, the local actions) over an optional line of comparison pickers. The body lays
 * out the list, the map area, the chart and the inspector side by side, with dividers between
 * them. Toggle states are read from the preferences at construction, and each setter writes them
 * back. Three ViewReactions follow the stores: the fill mode sets the arrows toggle's visibility,
 * the remote flag drives applyMode, and a change of the selected region opens the inspector.
 */
#include "modules/elections/elections_tab.h"

#include "modules/app/window_memory.h"
#include "modules/common/icons.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/election_list_panel.h"
#include "modules/elections/charts/chart_panel.h"
#include "modules/elections/remote_election_details.h"
#include "modules/elections/comparison/comparison_views.h"
#include "modules/elections/election_type_menu.h"
#include "modules/elections/fill_mode_controls.h"
#include "modules/elections/import_election_dialog.h"
#include "core/platform/app_paths.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_view_panel.h"
#include "modules/elections/map/swing_arrow_painter.h"
#include "providers/app_settings_store.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ballotra {

namespace {

// A square, borderless 36 px button with a 22 px icon, used for the list, reload, export and
// inspector buttons so they line up in the header; callers set the icon, the object name and the
// tooltip.
QToolButton *headerButton(QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(36, 36);
    return button;
}

// A line of the header that scrolls sideways when it does not fit.
QScrollArea *sidewaysLine(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height is fixed once, from the content's size hint at creation plus 6 px; content that
    // later asks for more height is not refitted here.
    scroll->setFixedHeight(content->sizeHint().height() + 6);
    // Never squeezed below what it needs: a narrow line scrolls instead of cutting its menus.
    content->setSizePolicy(QSizePolicy::MinimumExpanding, content->sizePolicy().verticalPolicy());
    scroll->setWidget(content);
    // Both the scroll area and the widget inside its viewport are made transparent, so the
    // header's styled background shows through the scrolling line.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

// A 1 px wide frame named verticalDivider for the style sheet; applyMode shows and hides each
// divider together with the panel beside it.
QFrame *verticalDivider(QWidget *parent) {
    auto *divider = new QFrame(parent);
    divider->setObjectName(QStringLiteral("verticalDivider"));
    divider->setFixedWidth(1);
    return divider;
}

} // namespace

namespace {

// The header's height outside the comparison modes, the same in Local and Remote mode.
constexpr int kHeaderHeight = 88;

} // namespace

ElectionsTab::ElectionsTab(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    ElectionStore &elections = stores_.election();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("appBar"));
    header_->setAttribute(Qt::WA_StyledBackground);
    // Two lines of controls and actions side by side; the comparison pickers, when shown, take a
    // line of their own across the whole header so they never share it with the actions.
    auto *headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(8, 4, 12, 4);
    headerColumn->setSpacing(4);
    auto *headerLayout = new QHBoxLayout;
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    // The top row gets stretch 1 and the comparison row none, so when the header has its fixed 88
    // px height the spare height goes to the top row.
    headerColumn->addLayout(headerLayout, 1);
    menuButton_ = headerButton(header_);
    menuButton_->setObjectName(QStringLiteral("electionListToggle"));
    menuButton_->setToolTip(QStringLiteral("Show or hide the election list"));
    // The click only flips the flag; setShowElectionList stores it in the preferences and calls
    // applyMode to show or hide the list.
    connect(menuButton_, &QToolButton::clicked, this, [this] { setShowElectionList(!showElectionList_); });
    headerLayout->addWidget(menuButton_, 0, Qt::AlignTop);
    reloadButton_ = headerButton(header_);
    reloadButton_->setObjectName(QStringLiteral("reloadButton"));
    reloadButton_->setIcon(icons::icon(icons::Glyph::Refresh));
    connect(reloadButton_, &QToolButton::clicked, this, &ElectionsTab::reload);
    headerLayout->addWidget(reloadButton_, 0, Qt::AlignTop);

    // A column with the layers line and the fill line, each wrapped in its own sideways-scrolling
    // area.
    localControls_ = new QWidget(header_);
    auto *controlsLayout = new QVBoxLayout(localControls_);
    controlsLayout->setContentsMargins(0, 2, 0, 0);
    controlsLayout->setSpacing(4);
    // Created without a parent; the scroll area's setWidget in sidewaysLine reparents it.
    auto *layersLine = new QWidget;
    auto *layersLayout = new QHBoxLayout(layersLine);
    layersLayout->setContentsMargins(0, 0, 0, 0);
    auto *layersLabel = new QLabel(QStringLiteral("Layers: "), layersLine);
    QFont bold = layersLabel->font();
    bold.setPixelSize(12);
    bold.setWeight(QFont::Bold);
    layersLabel->setFont(bold);
    layersLayout->addWidget(layersLabel);
    // The layer chips and the custom layer controls share one line, and the stretch after them
    // keeps both at its left edge.
    layersLayout->addWidget(new LayerChips(stores_, layersLine));
    layersLayout->addWidget(new CustomLayerControls(stores_, layersLine));
    layersLayout->addStretch(1);
    controlsLayout->addWidget(sidewaysLine(layersLine, localControls_));
    // Also created without a parent and reparented into its scroll area by sidewaysLine.
    auto *fillLine = new FillModeControls(stores_);
    controlsLayout->addWidget(sidewaysLine(fillLine, localControls_));
    // The comparison pickers wrap to a row of their own under the fill menus.
    auto *pickers = fillLine->comparisonPickers();
    auto *pickersLine = new QWidget;
    auto *pickersLayout = new QHBoxLayout(pickersLine);
    pickersLayout->setContentsMargins(0, 0, 0, 0);
    pickers->setParent(pickersLine);
    pickersLayout->addWidget(pickers);
    pickersLayout->addStretch(1);
    // The first visibility comes from the fill controls; after that, FillModeControls::rebuild
    // shows and hides the pickers itself.
    pickers->setVisible(fillLine->comparisonRowWanted());
    comparisonLine_ = sidewaysLine(pickersLine, header_);
    // Sized for the pickers, which are hidden until a comparison mode is chosen.
    comparisonLine_->setFixedHeight(pickers->sizeHint().height() + 6);
    comparisonLine_->setObjectName(QStringLiteral("comparisonPickersLine"));
    comparisonWanted_ = fillLine->comparisonRowWanted();
    comparisonLine_->setVisible(comparisonWanted_);
    auto *comparisonRow = new QHBoxLayout;
    comparisonRow->setContentsMargins(0, 0, 0, 0);
    // Lined up under the fill menus, past the list and reload buttons.
    comparisonRow->addSpacing(menuButton_->sizeHint().width() + reloadButton_->sizeHint().width() + 12);
    comparisonRow->addWidget(comparisonLine_, 1);
    headerColumn->addLayout(comparisonRow);
    // The fill controls emit this only when the comparison state changes; applyMode still hides
    // the line in remote mode even if a comparison is wanted.
    connect(fillLine, &FillModeControls::comparisonRowShown, this, [this](bool shown) {
        comparisonWanted_ = shown;
        applyMode();
    });
    // Pushes the layers and fill lines to the top of the column when the row is taller than they
    // need.
    controlsLayout->addStretch(1);
    headerLayout->addWidget(localControls_, 1);

    localActions_ = new QWidget(header_);
    auto *actionsLayout = new QHBoxLayout(localActions_);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    // The contest menu sits inside localActions_, so it hides with the other actions in remote
    // mode.
    actionsLayout->addWidget(new ElectionTypeMenu(stores_, localActions_));
    arrowsButton_ = new QToolButton(localActions_);
    arrowsButton_->setObjectName(QStringLiteral("arrowsToggle"));
    arrowsButton_->setText(QStringLiteral("Arrows"));
    arrowsButton_->setCheckable(true);
    arrowsButton_->setAutoRaise(true);
    arrowsButton_->setCursor(Qt::PointingHandCursor);
    arrowsButton_->setFixedHeight(36);
    arrowsButton_->setToolTip(QStringLiteral("Show an arrow per region for the swing between the elections (Ctrl+Shift+A)"));
    actionsLayout->addWidget(arrowsButton_);
    auto *exportButton = headerButton(localActions_);
    exportButton->setObjectName(QStringLiteral("exportMapButton"));
    exportButton->setIcon(icons::icon(icons::Glyph::Export));
    exportButton->setToolTip(QStringLiteral("Export the map as PNG or SVG (Ctrl+E)"));
    actionsLayout->addWidget(exportButton);
    auto *exportDataButton = new QToolButton(localActions_);
    exportDataButton->setObjectName(QStringLiteral("exportDataButton"));
    exportDataButton->setText(QStringLiteral("Export data…"));
    exportDataButton->setAutoRaise(true);
    exportDataButton->setCursor(Qt::PointingHandCursor);
    exportDataButton->setFixedHeight(36);
    exportDataButton->setToolTip(QStringLiteral("Export the filled layer's results as CSV, GeoJSON or GeoPackage (Ctrl+Shift+E)"));
    actionsLayout->addWidget(exportDataButton);
    chartButton_ = new QToolButton(localActions_);
    chartButton_->setObjectName(QStringLiteral("chartToggle"));
    chartButton_->setText(QStringLiteral("Chart"));
    chartButton_->setCheckable(true);
    chartButton_->setAutoRaise(true);
    chartButton_->setCursor(Qt::PointingHandCursor);
    chartButton_->setFixedHeight(36);
    chartButton_->setToolTip(QStringLiteral("Show or hide the chart of all regions (Ctrl+Shift+C)"));
    connect(chartButton_, &QToolButton::clicked, this, [this] { setShowChart(!showChart_); });
    actionsLayout->addWidget(chartButton_);
    inspectorButton_ = headerButton(localActions_);
    inspectorButton_->setObjectName(QStringLiteral("inspectorToggle"));
    inspectorButton_->setToolTip(QStringLiteral("Show or hide the inspector"));
    connect(inspectorButton_, &QToolButton::clicked, this, [this] { setShowInspector(!showInspector_); });
    actionsLayout->addWidget(inspectorButton_);
    headerLayout->addWidget(localActions_, 0, Qt::AlignTop);
    // Hidden in Remote mode, the controls and actions keep their room, so the buttons beside
    // them stay where they are instead of spreading over the header.
    for (QWidget *part : {localControls_, localActions_}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
    }
    layout->addWidget(header_);

    auto *headerDivider = new QFrame(this);
    headerDivider->setObjectName(QStringLiteral("divider"));
    layout->addWidget(headerDivider);

    // Body.
    auto *body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    list_ = new ElectionListPanel(elections, body);
    // Runs before the list deletes an election, removing the custom layers tied to it; the list
    // receives whatever deleteLayersOfElection returns.
    list_->setBeforeElectionDeleted([this](const QString &election) {
        return stores_.customLayers().deleteLayersOfElection(election);
    });
    // The list, chart (360 px) and inspector (300 px) have fixed widths, so only the map area
    // grows or shrinks with the window.
    list_->setFixedWidth(250);
    connect(list_, &ElectionListPanel::importRequested, this, &ElectionsTab::openImportDialog);
    bodyLayout->addWidget(list_);
    listDivider_ = verticalDivider(body);
    bodyLayout->addWidget(listDivider_);
    mapArea_ = new QWidget(body);
    mapArea_->setObjectName(QStringLiteral("mapArea"));
    auto *mapLayout = new QVBoxLayout(mapArea_);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    mapLayout->setSpacing(0);
    // The comparison notice shows and hides itself inside a slot of its own, which the
    // remote mode hides with the map.
    auto *noticeSlot = new QWidget(mapArea_);
    auto *noticeLayout = new QVBoxLayout(noticeSlot);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->addWidget(new ComparisonNotice(stores_, noticeSlot));
    mapLayout->addWidget(noticeSlot);
    auto *mapView = new MapViewPanel(stores_, mapArea_);
    mapLayout->addWidget(mapView, 1);
    // A direct child of the map area, like the notice slot and the map view; applyMode first hides
    // all of them in remote mode and only then shows this one.
    remoteDetails_ = new RemoteElectionDetails(elections, mapArea_);
    mapLayout->addWidget(remoteDetails_, 1);
    connect(exportButton, &QToolButton::clicked, mapView, &MapViewPanel::exportMap);
    connect(exportDataButton, &QToolButton::clicked, mapView, &MapViewPanel::exportData);
    bodyLayout->addWidget(mapArea_, 1);
    chartDivider_ = verticalDivider(body);
    bodyLayout->addWidget(chartDivider_);
    // The chart panel gets the map's canvas, the same canvas whose swing arrows overlay the arrows
    // toggle drives.
    chart_ = new ChartPanel(stores_, mapView->canvas(), body);
    chart_->setFixedWidth(360);
    bodyLayout->addWidget(chart_);
    SwingArrowOverlay &arrows = mapView->canvas()->swingArrows();
    // Connected before the stored value is applied below, so restoring a checked state runs this
    // slot: it enables the overlay and writes the same preference back.
    connect(arrowsButton_, &QToolButton::toggled, this, [this, &arrows](bool on) {
        arrows.setEnabled(on);
        stores_.appSettings().preferences()->setValue(QStringLiteral("map/swingArrows"), on);
    });
    // Window-wide Ctrl+Shift+C; it does nothing in remote mode, where applyMode keeps the chart
    // hidden in any case.
    auto *chartKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    chartKey->setContext(Qt::WindowShortcut);
    connect(chartKey, &QShortcut::activated, this, [this] {
        if (!remote_) {
            setShowChart(!showChart_);
        }
    });
    auto *arrowsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    arrowsKey->setContext(Qt::WindowShortcut);
    // isVisible is false while the button is hidden by the fill-mode reaction or while
    // localActions_ is hidden in remote mode, so the shortcut only works where the button can be
    // seen.
    connect(arrowsKey, &QShortcut::activated, this, [this] {
        if (arrowsButton_->isVisible()) {
            arrowsButton_->toggle();
        }
    });
    inspectorDivider_ = verticalDivider(body);
    bodyLayout->addWidget(inspectorDivider_);
    inspector_ = new InspectorPanel(stores_, body);
    inspector_->setObjectName(QStringLiteral("inspector"));
    inspector_->setFixedWidth(300);
    bodyLayout->addWidget(inspector_);
    layout->addWidget(body, 1);

    // The toggles as the user left them in the last run.
    QSettings *preferences = stores_.appSettings().preferences();
    // A missing stored value leaves the member's default of false. Nothing is shown yet; the mode
    // reaction's flush below calls applyMode with these values.
    showElectionList_ = WindowMemory::readToggle(preferences, WindowMemory::kElectionListKey).value_or(showElectionList_);
    showInspector_ = WindowMemory::readToggle(preferences, WindowMemory::kInspectorKey).value_or(showInspector_);
    showChart_ = WindowMemory::readToggle(preferences, ChartPanel::kShowChartKey).value_or(showChart_);
    // With no preferences object, the toggle stays unchecked.
    arrowsButton_->setChecked(preferences && preferences->value(QStringLiteral("map/swingArrows")).toBool());
    // The arrows toggle shows only in the comparison modes.
    MapStateStore &mapState = stores_.mapState();
    // The first lambda reads with get() the values whose change reruns the second lambda; the
    // second reads with peek(). Here a change of the fill mode shows the arrows toggle only for a
    // comparison fill mode.
    arrowsReaction_ = std::make_unique<ViewReaction>(
        this, [&mapState] { (void)mapState.fillMode().get(); },
        [this, &mapState] { arrowsButton_->setVisible(isComparisonFillMode(mapState.fillMode().peek())); });
    // Run once now, so the toggle starts with the right visibility before any change arrives.
    arrowsReaction_->flush();

    // Created after every widget because applyMode uses all the widget pointers; its first flush
    // sets remote_ and applies the restored toggles for the first time.
    modeReaction_ = std::make_unique<ViewReaction>(
        this, [&elections] { (void)elections.isRemoteMode().get(); },
        [this, &elections] {
            remote_ = elections.isRemoteMode().peek();
            applyMode();
        });
    modeReaction_->flush();

    // The inspector opens by itself when a region is selected. Registered after the first
    // frame, and only a change of the selection opens it: a selection left from an earlier
    // visit does not, nor does the one still current when the user closes the inspector.
    QTimer::singleShot(0, this, [this] {
        MapStateStore &state = stores_.mapState();
        selectionReaction_ = std::make_unique<ViewReaction>(
            this, [&state] { (void)state.selectedRegionId().get(); },
            [this, &state, seen = state.selectedRegionId().peek()]() mutable {
                const std::optional<qint64> selected = state.selectedRegionId().peek();
                // Any run that finds the id unchanged returns here. For example: region 7 is
                // selected on arrival, so seen is 7 and nothing opens; selecting 9 sets seen to 9
                // and opens a closed inspector; clearing the selection updates seen but opens
                // nothing.
                if (selected == seen) {
                    return;
                }
                seen = selected;
                // setShowInspector is called only for a real selection and only while the
                // inspector is closed, so an open inspector does not rewrite its preference.
                if (selected && !showInspector_) {
                    setShowInspector(true);
                }
            });
    });
}

ElectionsTab::~ElectionsTab() = default;

// Each setter follows the same order: store the flag, write it to the preferences, then call
// applyMode, which alone turns the flags into visibility.
void ElectionsTab::setShowElectionList(bool show) {
    showElectionList_ = show;
    WindowMemory::writeToggle(stores_.appSettings().preferences(), WindowMemory::kElectionListKey, show);
    applyMode();
}

void ElectionsTab::setShowInspector(bool show) {
    showInspector_ = show;
    WindowMemory::writeToggle(stores_.appSettings().preferences(), WindowMemory::kInspectorKey, show);
    applyMode();
}

void ElectionsTab::openImportDialog() {
    // With WA_DeleteOnClose and the non-blocking open(), the dialog deletes itself when it closes,
    // and the tab does not keep a pointer to it.
    auto *dialog = new ImportElectionDialog({ImportElectionDialog::findImporter(), AppPaths::supportDir(), QString()}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ElectionStore *elections = &stores_.election(); // the stores outlive every view
    // An imported election is handed to openImportedElection with its state file; the lambda holds
    // only the election store.
    connect(dialog, &ImportElectionDialog::imported, this, [elections](const QString &election, const QString &stateFile) {
        openImportedElection(*elections, election, stateFile);
    });
    dialog->open();
}

void ElectionsTab::setShowChart(bool show) {
    showChart_ = show;
    WindowMemory::writeToggle(stores_.appSettings().preferences(), ChartPanel::kShowChartKey, show);
    applyMode();
}

void ElectionsTab::reload() {
    ElectionStore &elections = stores_.election();
    // In remote mode a reload fetches the catalog again and returns; the map view is not reset.
    if (elections.isRemoteMode().peek()) {
        elections.fetchRemoteElections(); // runs on by itself
        return;
    }
    elections.refreshLocalDatabases();
    // The view reset is requested after the local databases are refreshed.
    stores_.mapState().requestViewReset();
}

// Sets every visibility, icon and height from the flags alone, so calling it again with unchanged
// flags changes nothing.
void ElectionsTab::applyMode() {
    // The same height in both modes, so its buttons keep their place. The comparison pickers
    // add their line right under the fill line: the top row then takes only the height of its
    // two lines, leaving no band between the fill line and the pickers.
    const bool comparisonShown = comparisonWanted_ && !remote_;
    comparisonLine_->setVisible(comparisonShown);
    if (comparisonShown) {
        const QMargins margins = header_->layout()->contentsMargins();
        // The top row takes the tallest of the controls, the actions and the list button. For
        // example, with a top row of 72 px and a comparison line of 40 px, the header is 4 + 72 +
        // 4 + 40 + 4 = 124 px, using the column's 4 px margins and spacing.
        const int top = std::max({localControls_->sizeHint().height(), localActions_->sizeHint().height(),
                                  menuButton_->sizeHint().height()});
        header_->setFixedHeight(margins.top() + top + header_->layout()->spacing() + comparisonLine_->height() +
                                margins.bottom());
    } else {
        // Without the pickers, local and remote mode share the constant height.
        header_->setFixedHeight(kHeaderHeight);
    }
    menuButton_->setIcon(icons::icon(showElectionList_ ? icons::Glyph::MenuOpen : icons::Glyph::Menu));
    reloadButton_->setToolTip(remote_ ? QStringLiteral("Reload remote elections")
                                      : QStringLiteral("Reload local elections and reset map view"));
    inspectorButton_->setIcon(icons::icon(icons::Glyph::Inspector, !showInspector_));
    // The two parts keep their room while hidden (retainSizeWhenHidden), so the list and reload
    // buttons stay in place.
    localControls_->setVisible(!remote_);
    localActions_->setVisible(!remote_);
    list_->setVisible(showElectionList_);
    listDivider_->setVisible(showElectionList_);
    // The map area stays so the list keeps its place on the left; in remote mode it shows the
    // selected catalog election.
    for (QWidget *child : mapArea_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->setVisible(!remote_);
    }
    // setChecked does not emit clicked, so mirroring the flag here does not call setShowChart
    // again.
    chartButton_->setChecked(showChart_);
    const bool chartShown = showChart_ && !remote_;
    chartDivider_->setVisible(chartShown);
    chart_->setVisible(chartShown);
    // This must come after the loop above, which has just hidden this panel as one of the map
    // area's children; in the other order the remote details would stay hidden.
    remoteDetails_->setVisible(remote_);
    const bool inspectorShown = showInspector_ && !remote_;
    inspectorDivider_->setVisible(inspectorShown);
    inspector_->setVisible(inspectorShown);
}

} // namespace ballotra
