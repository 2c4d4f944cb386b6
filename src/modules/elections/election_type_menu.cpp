/*
 * Two toolbar widgets driven by the shared stores. ElectionTypeMenu is a drop-down button that
 * lists the contests of the selected database and sets the chosen one in the map data store.
 * LayerChips is a row of checkable buttons that toggle map layers and show or hide a custom layer.
 * Each creates a reaction whose update is rebuild(), and rebuild() refills the widget from scratch
 * from the current store values, so no widget state outlives a rebuild except lastCustomLayer_.
 */
#include "modules/elections/election_type_menu.h"

#include "modules/common/icons.h"
#include "modules/common/view_reaction.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

namespace ballotra {

ElectionTypeMenu::ElectionTypeMenu(Stores &stores, QWidget *parent) : QToolButton(parent), stores_(stores) {
    setObjectName(QStringLiteral("electionTypeMenu"));
    setToolTip(QStringLiteral("Election type"));
    setAccessibleName(QStringLiteral("Election type"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // InstantPopup opens the menu on any click; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setIcon(icons::icon(icons::Glyph::Ballot));
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton#electionTypeMenu { border: 1px solid palette(mid); border-radius: 8px;"
                                 " padding: 4px 8px; }"));
    setMenu(new QMenu(this));

    ElectionStore &elections = stores_.election();
    MapDataStore &mapData = stores_.mapData();
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [&elections, &mapData] {
            (void)elections.selectedSubItem().get();
            (void)elections.selectedOffice().get();
            (void)mapData.contests().get();
            (void)mapData.selectedContest().get();
        },
        [this] { rebuild(); });
    reaction_->flush();
}

ElectionTypeMenu::~ElectionTypeMenu() = default;

void ElectionTypeMenu::flush() { reaction_->flush(); }

void ElectionTypeMenu::rebuild() {
    ElectionStore &elections = stores_.election();
    MapDataStore &mapData = stores_.mapData();
    const auto &item = elections.selectedSubItem().peek();
    // Hidden when nothing is selected and for a national item.
    setVisible(item && !item->isNational);
    const auto &current = mapData.selectedContest().peek();
    // The selected contest's label; with none, the selected office's name.
    setText(current ? current->label() : elections.selectedOffice().peek());
    const QList<ElectionContest> &contests = mapData.contests().peek();
    // Disabled when there are zero or one contests, since there is nothing to choose from.
    setEnabled(contests.size() > 1);
    QMenu *list = menu();
    list->clear();
    // One contest at a time: radio items in an exclusive group.
    auto *group = new QActionGroup(list);
    group->setExclusive(true);
    for (const ElectionContest &contest : contests) {
        QAction *action = list->addAction(contest.label());
        action->setCheckable(true);
        group->addAction(action);
        // Only the contest equal to the current one is checked; with no current contest, none is
        // checked.
        action->setChecked(current && *current == contest);
        // The contest is captured by value, so the action keeps its own copy across later
        // rebuilds.
        connect(action, &QAction::triggered, this, [this, contest] { stores_.mapData().setContest(contest); });
    }
}

LayerChips::LayerChips(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("layerChips"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    ElectionStore &elections = stores_.election();
    MapStateStore &state = stores_.mapState();
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this, &elections, &state] {
            (void)elections.selectedSubItem().get();
            (void)state.visibleLayers().get();
            (void)stores_.customLayers().customLayers().get();
            (void)stores_.customLayers().activeLayerId().get();
        },
        [this] { rebuild(); });
    reaction_->flush();
}

LayerChips::~LayerChips() = default;

void LayerChips::flush() { reaction_->flush(); }

void LayerChips::rebuild() {
    // The constructor set a QHBoxLayout, which makes the cast hold.
    auto *row = static_cast<QHBoxLayout *>(layout());
    // Every chip is removed and deleted before new ones are made.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto makeChip = [this, row](const QString &text, bool checked) {
        auto *chip = new QPushButton(text, this);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setChecked(checked);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setAccessibleName(text);
        row->addWidget(chip);
        return chip;
    };
    const auto &item = stores_.election().selectedSubItem().peek();
    MapStateStore &state = stores_.mapState();
    if (item && item->isNational) {
        QPushButton *chip = makeChip(layerLabel(LayerType::state), true);
        // Clicking the State chip checks it again, so it cannot be turned off.
        connect(chip, &QPushButton::clicked, chip, [chip] { chip->setChecked(true); });
        // The counties and precincts of every state database on this computer; the first
        // time one is shown they are loaded.
        for (LayerType layer : {LayerType::county, LayerType::precinct}) {
            QPushButton *detail = makeChip(layerLabel(layer), state.isLayerVisible(layer));
            connect(detail, &QPushButton::clicked, this, [this, layer] { stores_.mapState().toggleLayerVisibility(layer); });
        }
        return;
    }
    // A non-national database gets three layer chips and, when there are custom layers, a Custom
    // chip.
    for (LayerType layer : {LayerType::county, LayerType::congressionalDistrict, LayerType::precinct}) {
        QPushButton *chip = makeChip(layerLabel(layer), state.isLayerVisible(layer));
        connect(chip, &QPushButton::clicked, this, [this, layer] { stores_.mapState().toggleLayerVisibility(layer); });
    }
    // "Custom" when the state has custom layers: shows the layer chosen in the custom menu
    // (the last one shown, else the first) or hides it.
    CustomLayerStore &custom = stores_.customLayers();
    const QList<CustomLayer> &layers = custom.customLayers().peek();
    if (layers.isEmpty()) {
        return;
    }
    const std::optional<qint64> active = custom.activeLayerId().peek();
    // Remembered across rebuilds, so the chip can show this layer again after it has been hidden.
    if (active) {
        lastCustomLayer_ = active;
    }
    QPushButton *chip = makeChip(layerLabel(LayerType::custom), active.has_value());
    chip->setObjectName(QStringLiteral("chip"));
    chip->setToolTip(QStringLiteral("Show or hide the custom layer"));
    connect(chip, &QPushButton::clicked, this, [this] {
        CustomLayerStore &store = stores_.customLayers();
        // With a layer active, the click hides it.
        if (store.activeLayerId().peek()) {
            store.setActiveLayer(std::nullopt);
            return;
        }
        const QList<CustomLayer> &all = store.customLayers().peek();
        std::optional<qint64> pick;
        // Picks the remembered layer if it is still in the list, and otherwise the first layer.
        // For example, with the last layer 7 and layers 3 and 7, it picks 7; once 7 is deleted, it
        // picks 3.
        for (const CustomLayer &layer : all) {
            if (layer.id == lastCustomLayer_) {
                pick = layer.id;
            }
        }
        if (!pick && !all.isEmpty()) {
            pick = all.first().id;
        }
        store.setActiveLayer(pick);
    });
}

} // namespace ballotra
