#include "modules/elections/election_type_menu.h"

#include "modules/common/icons.h"
#include "modules/common/view_reaction.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

namespace ballotra {

ElectionTypeMenu::ElectionTypeMenu(Stores &stores, QWidget *parent) : QToolButton(parent), stores_(stores) {
    setObjectName(QStringLiteral("electionTypeMenu"));
    setToolTip(QStringLiteral("Election type"));
    setAccessibleName(QStringLiteral("Election type"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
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
    setVisible(item && !item->isNational);
    const auto &current = mapData.selectedContest().peek();
    setText(current ? current->label() : elections.selectedOffice().peek());
    const QList<ElectionContest> &contests = mapData.contests().peek();
    setEnabled(contests.size() > 1);
    QMenu *list = menu();
    list->clear();
    for (const ElectionContest &contest : contests) {
        QAction *action = list->addAction(contest.label());
        action->setCheckable(true);
        action->setChecked(current && *current == contest);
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
        [&elections, &state] {
            (void)elections.selectedSubItem().get();
            (void)state.visibleLayers().get();
        },
        [this] { rebuild(); });
    reaction_->flush();
}

LayerChips::~LayerChips() = default;

void LayerChips::flush() { reaction_->flush(); }

void LayerChips::rebuild() {
    auto *row = static_cast<QHBoxLayout *>(layout());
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
    if (item && item->isNational) {
        QPushButton *chip = makeChip(QStringLiteral("state"), true);
        connect(chip, &QPushButton::clicked, chip, [chip] { chip->setChecked(true); });
        return;
    }
    MapStateStore &state = stores_.mapState();
    for (LayerType layer : {LayerType::county, LayerType::congressionalDistrict, LayerType::precinct}) {
        QPushButton *chip = makeChip(layerTypeName(layer), state.isLayerVisible(layer));
        connect(chip, &QPushButton::clicked, this, [this, layer] { stores_.mapState().toggleLayerVisibility(layer); });
    }
}

} // namespace ballotra
