// The custom layer editor's map pane: its toolbar (layer chips, interactive layer, hint) and
// the assignments made on the map, with their undo and redo.

#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/custom_layers/custom_layer_editor_parts.h"

#include "core/database/database_helper.h"
#include "modules/common/app_bar.h"
#include "modules/common/dialogs.h"
#include "modules/common/elided_label.h"
#include "modules/common/icons.h"
#include "modules/common/wrapped_label.h"
#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/inspector/vote_rows.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>


namespace ballotra {

using editor_parts::boldLabel;
using editor_parts::clearLayout;
using editor_parts::quoted;

// With no layer, no selection, or a selected id no longer in the layer, the generic hint is shown.
// Any type other than precinct or county reads "districts", so county with group North gives
// "Click to add/remove counties in" followed by North.
QString CustomLayerEditor::toolbarHint() const {
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer && selectedGroupId_ ? layer->groupById(*selectedGroupId_) : nullptr;
    if (!group) {
        return QStringLiteral("Add a group cell, then click the map to fill it");
    }
    const QString what = interactiveType_ == LayerType::precinct ? QStringLiteral("precincts")
                         : interactiveType_ == LayerType::county ? QStringLiteral("counties")
                                                                 : QStringLiteral("districts");
    return QStringLiteral("Click to add/remove ") + what + QStringLiteral(" in ") + quoted(group->title);
}

// `chips_` is indexed in the order of `types` (county, district, precinct). The menu lists only
// the visible types in that fixed order. If the interactive type is hidden, the menu shows the
// first visible one.
void CustomLayerEditor::rebuildToolbar() {
    const LayerType types[] = {LayerType::county, LayerType::congressionalDistrict, LayerType::precinct};
    for (int i = 0; i < 3; ++i) {
        chips_[i]->setChecked(visibleTypes_.contains(types[i]));
    }
    interactiveMenu_->clear();
    for (const LayerType type : types) {
        if (visibleTypes_.contains(type)) {
            interactiveMenu_->addItem(layerLabel(type), static_cast<int>(type));
        }
    }
    const LayerType shown = visibleTypes_.contains(interactiveType_) ? interactiveType_ : visibleTypes_.first();
    interactiveMenu_->setCurrentIndex(interactiveMenu_->findData(static_cast<int>(shown)));
    hint_->setText(toolbarHint());
}

// Without a selected group, the tap only shows a 2 s snack bar. The tapped cell's precincts are
// read outside reactive tracking and then toggled in the selected group.
void CustomLayerEditor::onCellTap(LayerType type, qint64 regionId) {
    if (!selectedGroupId_) {
        showSnackBar(this, QStringLiteral("Add or select a group cell first."), 2000);
        return;
    }
    const std::vector<qint64> ids = reactive::untracked([&] { return stores_.mapData().precinctIdsOfCell(type, regionId); });
    const qint64 group = *selectedGroupId_;
    // Capturing by reference is sound here because `change` runs inside recordAssignment before
    // this call returns.
    recordAssignment(ids, [&] { stores_.customLayers().toggleCellInGroup(layerId_, group, ids); });
}

void CustomLayerEditor::addToSelectedGroup(const std::vector<qint64> &precinctIds) {
    if (!selectedGroupId_) {
        showSnackBar(this, QStringLiteral("Add or select a group cell first."), 2000);
        return;
    }
    // An empty lasso changes nothing and leaves no undo step.
    if (precinctIds.empty()) {
        return;
    }
    const qint64 group = *selectedGroupId_;
    recordAssignment(precinctIds, [&] {
        stores_.customLayers().assignPrecincts(layerId_, group, PrecinctIdSet(precinctIds));
    });
}

// Layer snapshots are taken before and after `change`, and the diff covers only `precincts`. If
// the layer is missing on either side, no step is recorded.
void CustomLayerEditor::recordAssignment(const std::vector<qint64> &precincts, const std::function<void()> &change) {
    const std::optional<CustomLayer> before = currentLayer();
    change();
    const std::optional<CustomLayer> after = currentLayer();
    if (before && after) {
        history_.record(AssignmentHistory::diff(*before, *after, precincts));
    }
}

// A placement gives each precinct a target group or none. Removals run before assignments, with
// one store call per group. A precinct aimed at a deleted group stays where it is, and one aimed
// at none that has no owner is left alone.
void CustomLayerEditor::placePrecincts(const AssignmentHistory::Placement &placement) {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        return;
    }
    const QHash<qint64, qint64> owners = AssignmentHistory::ownersOf(*layer);
    // Precincts that go to a group that still exists, and precincts that leave theirs.
    QMap<qint64, std::vector<qint64>> into;
    QMap<qint64, std::vector<qint64>> outOf;
    for (const auto &[precinct, group] : placement) {
        if (group) {
            if (layer->groupById(*group)) {
                into[*group].push_back(precinct);
            }
        } else if (const auto owner = owners.constFind(precinct); owner != owners.cend()) {
            outOf[*owner].push_back(precinct);
        }
    }
    CustomLayerStore &store = stores_.customLayers();
    for (auto it = outOf.cbegin(); it != outOf.cend(); ++it) {
        store.removePrecincts(layerId_, it.key(), PrecinctIdSet(*it));
    }
    for (auto it = into.cbegin(); it != into.cend(); ++it) {
        store.assignPrecincts(layerId_, it.key(), PrecinctIdSet(*it));
    }
}

// Returns whether the history had a step. When it has none, the store is not touched.
bool CustomLayerEditor::undo() {
    const std::optional<AssignmentHistory::Placement> placement = history_.undo();
    if (placement) {
        placePrecincts(*placement);
    }
    return placement.has_value();
}

bool CustomLayerEditor::redo() {
    const std::optional<AssignmentHistory::Placement> placement = history_.redo();
    if (placement) {
        placePrecincts(*placement);
    }
    return placement.has_value();
}

// The last visible type cannot be hidden; the toolbar is rebuilt so the chip the click unchecked
// shows checked again. If the interactive type gets hidden, the first visible of precinct, county
// and district takes its place, so hiding precinct from {county, precinct} makes county
// interactive.
void CustomLayerEditor::toggleVisible(LayerType type) {
    QList<LayerType> types = visibleTypes_;
    if (types.contains(type)) {
        if (types.size() == 1) {
            rebuildToolbar(); // the chip stays selected
            return;
        }
        types.removeAll(type);
    } else {
        types.append(type);
    }
    visibleTypes_ = types;
    if (!visibleTypes_.contains(interactiveType_)) {
        for (const LayerType candidate : {LayerType::precinct, LayerType::county, LayerType::congressionalDistrict}) {
            if (visibleTypes_.contains(candidate)) {
                interactiveType_ = candidate;
                break;
            }
        }
    }
    rebuild();
}

// The type is stored as given. If it is not visible, the menu built by rebuildToolbar shows the
// first visible type.
void CustomLayerEditor::setInteractiveType(LayerType type) {
    interactiveType_ = type;
    rebuild();
}

} // namespace ballotra
