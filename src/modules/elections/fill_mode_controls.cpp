/*
 * Builds the header's fill menus (Fill, Filled layer, Only See, Candidate with its Fit scale box)
 * and the comparison pickers, and keeps them in step with the map state. Changes go one way: each
 * menu's activated signal writes a store, and one ViewReaction that watches the map state, the map
 * data and the election calls rebuild. rebuild clears and refills every menu from the stores'
 * current values and hides the menus that don't apply. It emits comparisonRowShown when the
 * pickers' shown state changes, and it leaves corrections to the store for the next event loop
 * turn.
 */
#include "modules/elections/fill_mode_controls.h"

#include "modules/common/view_reaction.h"
#include "modules/elections/comparison/comparison_views.h"
#include "modules/elections/map/base_map_painter.h"
#include "providers/comparison_selection.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace ballotra {

namespace {

// A bold label and its menu, hidden together.
QWidget *labelled(const QString &label, QComboBox *menu, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *text = new QLabel(label, box);
    QFont font = text->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    text->setFont(font);
    text->setBuddy(menu);
    menu->setParent(box);
    QFont menuFont = menu->font();
    menuFont.setPixelSize(12);
    menu->setFont(menuFont);
    menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    menu->setAccessibleName(label.trimmed());
    layout->addWidget(text);
    layout->addWidget(menu);
    return box;
}

} // namespace

FillModeControls::FillModeControls(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("fillModeControls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    // Created without a parent; labelled reparents each menu into its box.
    fill_ = new QComboBox;
    fill_->setObjectName(QStringLiteral("fillMenu"));
    row->addWidget(labelled(QStringLiteral("Fill: "), fill_, this));
    filledLayer_ = new QComboBox;
    filledLayer_->setObjectName(QStringLiteral("filledLayerMenu"));
    filledLayerBox_ = labelled(QStringLiteral("Filled layer: "), filledLayer_, this);
    row->addWidget(filledLayerBox_);
    onlySee_ = new QComboBox;
    onlySee_->setObjectName(QStringLiteral("onlySeeMenu"));
    onlySeeBox_ = labelled(QStringLiteral("Only See: "), onlySee_, this);
    row->addWidget(onlySeeBox_);
    candidate_ = new QComboBox;
    candidate_->setObjectName(QStringLiteral("candidateMenu"));
    candidateBox_ = labelled(QStringLiteral("Candidate: "), candidate_, this);
    // Added to the candidate box's layout, so it hides whenever the candidate menu does.
    fitScale_ = new QCheckBox(QStringLiteral("Fit scale"), candidateBox_);
    fitScale_->setObjectName(QStringLiteral("fitCandidateScale"));
    fitScale_->setToolTip(QStringLiteral("Run the colours from 0% to this candidate's best share instead of 50% to 75%"));
    QFont fitFont = fitScale_->font();
    fitFont.setPixelSize(12);
    fitScale_->setFont(fitFont);
    candidateBox_->layout()->addWidget(fitScale_);
    row->addWidget(candidateBox_);
    // A child of this widget but left out of the row; ElectionsTab moves it into a header line of
    // its own. It stays hidden until rebuild finds a comparison fill mode.
    comparisonPickers_ = new ComparisonPickers(stores_, this);
    comparisonPickers_->hide();
    row->addStretch(1);

    MapStateStore &state = stores_.mapState();
    // activated fires only on user choices, not on rebuild's clear or setCurrentIndex, so
    // refilling the menus does not write back to the store.
    connect(fill_, &QComboBox::activated, this, [this, &state](int index) {
        state.setFillMode(static_cast<FillMode>(fill_->itemData(index).toInt()));
    });
    connect(filledLayer_, &QComboBox::activated, this, [this, &state](int index) {
        state.setFilledLayer(static_cast<LayerType>(filledLayer_->itemData(index).toInt()));
    });
    connect(onlySee_, &QComboBox::activated, this, [this, &state](int index) {
        // -1 is the data of the "none" entry that rebuild adds first; it becomes an empty focus.
        const qint64 id = onlySee_->itemData(index).toLongLong();
        state.setFocusDistrictId(id == -1 ? std::nullopt : std::optional<qint64>(id));
    });
    connect(candidate_, &QComboBox::activated, this, [this, &state](int index) {
        state.setSelectedCandidateId(candidate_->itemData(index).toString());
    });
    // toggled also fires on setChecked, which is why rebuild blocks this box's signals while it
    // syncs the box.
    connect(fitScale_, &QCheckBox::toggled, this, [&state](bool fitted) { state.setCandidateScaleFitted(fitted); });

    MapDataStore &mapData = stores_.mapData();
    ElectionStore &elections = stores_.election();
    // The tracking lambda also calls comparableElections with get(), so everything that call reads
    // is watched as well.
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [&state, &mapData, &elections] {
            (void)state.fillMode().get();
            (void)state.visibleLayers().get();
            (void)state.filledLayer().get();
            (void)state.focusDistrictId().get();
            (void)state.selectedCandidateId().get();
            (void)state.candidateScaleFitted().get();
            (void)mapData.voteSummaries().get();
            (void)mapData.selectedContest().get();
            (void)mapData.districtCells().get();
            (void)mapData.candidates().get();
            (void)elections.selectedSubItem().get();
            (void)ComparisonSelection::comparableElections(elections, mapData, elections.selectedSubItem().get());
        },
        [this] { rebuild(); });
    reaction_->flush();
}

FillModeControls::~FillModeControls() = default;

void FillModeControls::flush() { reaction_->flush(); }

void FillModeControls::rebuild() {
    MapStateStore &state = stores_.mapState();
    MapDataStore &mapData = stores_.mapData();
    ElectionStore &elections = stores_.election();
    // Lets the deferred callbacks below check that the controls still exist before they touch the
    // store.
    QPointer<FillModeControls> self(this);

    // Fill mode.
    const QStringList comparableElections = reactive::untracked(
        [&] { return ComparisonSelection::comparableElections(elections, mapData, elections.selectedSubItem().peek()); });
    const bool comparable = !comparableElections.isEmpty();
    const FillMode mode = state.fillMode().peek();
    fill_->clear();
    for (FillMode option : kAllFillModes) {
        // Comparison modes are offered only when at least one comparable election exists.
        if (isComparisonFillMode(option) && !comparable) {
            continue;
        }
        fill_->addItem(fillModeDisplayName(option), static_cast<int>(option));
        fill_->setItemData(fill_->count() - 1, fillModeLabel(option), Qt::AccessibleDescriptionRole);
    }
    int current = fill_->findData(static_cast<int>(mode));
    // A stored mode that is not listed, such as a comparison mode with nothing to compare, shows
    // winnerOpaque in the menu.
    if (current < 0) {
        current = fill_->findData(static_cast<int>(FillMode::winnerOpaque));
    }
    fill_->setCurrentIndex(current);
    if (isComparisonFillMode(mode) && !comparable) {
        // The store is corrected on the next event loop turn, not inside rebuild, and only if it
        // still holds a comparison mode by then.
        QTimer::singleShot(0, this, [self, &state] {
            if (self && isComparisonFillMode(state.fillMode().peek())) {
                state.setFillMode(FillMode::winnerOpaque);
            }
        });
    }

    comparisonPickers_->setElections(comparableElections);
    const bool comparing = isComparisonFillMode(mode) && comparable;
    comparisonPickers_->setVisible(comparing);
    // The signal is emitted only when comparing differs from the last value kept in comparing_.
    if (comparing != comparing_) {
        comparing_ = comparing;
        emit comparisonRowShown(comparing);
    }

    // Filled layer.
    const QList<LayerType> &visible = state.visibleLayers().peek();
    // Choosing a filled layer needs the fill on and at least two visible layers; with only one
    // layer there is nothing to choose.
    filledLayerBox_->setVisible(mode != FillMode::none && visible.size() >= 2);
    filledLayer_->clear();
    for (LayerType layer : visible) {
        filledLayer_->addItem(layerLabel(layer), static_cast<int>(layer));
    }
    if (!visible.isEmpty()) {
        // A filled layer that is no longer visible is shown as the first visible one, but the
        // store is not changed. For example, with Counties and Precincts visible and Congressional
        // districts filled, the menu shows Counties.
        const LayerType filled = visible.contains(state.filledLayer().peek()) ? state.filledLayer().peek() : visible.first();
        filledLayer_->setCurrentIndex(filledLayer_->findData(static_cast<int>(filled)));
    }

    // Only See. The national view keeps the contest of the state shown before it, but has no
    // districts to look at alone.
    const auto &contest = mapData.selectedContest().peek();
    const auto &subItem = elections.selectedSubItem().peek();
    onlySeeBox_->setVisible(contest && contest->office == QStringLiteral("US House") &&
                            !(subItem && subItem->isNational));
    onlySee_->clear();
    // The "none" entry is always index 0 and carries -1.
    onlySee_->addItem(QStringLiteral("none"), qint64(-1));
    std::vector<const RenderableCell *> districts;
    for (const RenderableCell &cell : mapData.districtCells().peek()) {
        districts.push_back(&cell);
    }
    // The cells are sorted by id through pointers into the peeked list, and the pointers are used
    // right away. stable_sort keeps cells with equal ids in their original order.
    std::stable_sort(districts.begin(), districts.end(),
                     [](const RenderableCell *a, const RenderableCell *b) { return a->cell.id < b->cell.id; });
    for (const RenderableCell *cell : districts) {
        onlySee_->addItem(cell->cell.name, cell->cell.id);
    }
    const auto focus = state.focusDistrictId().peek();
    const int focusIndex = focus ? onlySee_->findData(*focus) : -1;
    // A focus id that is no longer among the districts falls back to "none".
    onlySee_->setCurrentIndex(focusIndex >= 0 ? focusIndex : 0);

    // Candidate.
    const QList<Candidate> &candidates = mapData.candidates().peek();
    candidateBox_->setVisible(mode == FillMode::singleCandidateOpacity && !candidates.isEmpty());
    candidate_->clear();
    for (const Candidate &candidate : candidates) {
        candidate_->addItem(candidate.name, candidate.id);
    }
    // The fitted scale is offered where the usual ramp would paint the state white.
    const bool fitted = state.candidateScaleFitted().peek();
    const auto &chosenCandidate = state.selectedCandidateId().peek();
    // With a candidate chosen in single-candidate mode, the scale counts as weak when that
    // candidate's best share on the filled layer is under 0.5, for example 0.42. The box also
    // stays visible while fitting is on, so it can be turned off.
    const bool weak = mode == FillMode::singleCandidateOpacity && chosenCandidate &&
                      candidateBestShare(mapData, state.filledLayer().peek(), *chosenCandidate) < 0.5;
    fitScale_->setVisible(fitted || weak);
    {
        // The blocker keeps this sync from reaching the toggled slot and writing the store.
        const QSignalBlocker quiet(fitScale_);
        fitScale_->setChecked(fitted);
    }
    if (!candidates.isEmpty()) {
        const auto chosen = state.selectedCandidateId().peek();
        const int index = chosen ? candidate_->findData(*chosen) : -1;
        candidate_->setCurrentIndex(index >= 0 ? index : 0);
        // When no candidate is stored in single-candidate mode, the menu shows the first
        // candidate, and the next turn stores that candidate's id if the store is still empty.
        if (!chosen && mode == FillMode::singleCandidateOpacity) {
            const QString first = candidates.first().id;
            QTimer::singleShot(0, this, [self, &state, first] {
                if (self && !state.selectedCandidateId().peek()) {
                    state.setSelectedCandidateId(first);
                }
            });
        }
    }
}

} // namespace ballotra
