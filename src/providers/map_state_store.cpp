/*
 * Holds the map's view state: visible layers, interactive and filled layers, fill mode, region and
 * candidate selection, and comparison choices. Each is read with peek and written with set. Every
 * change to the visible layers re-runs two auto-selections. The interactive layer follows the
 * first visible layer in kLayerPriority. The filled layer follows it too, unless a pinned layer is
 * still visible. Free functions give each FillMode a label and a display name.
 */
#include "providers/map_state_store.h"

namespace ballotra {

QString fillModeLabel(FillMode mode) {
    switch (mode) {
    case FillMode::none:
        return QStringLiteral("none");
    case FillMode::winnerOpaque:
        return QStringLiteral("winnerOpaque");
    case FillMode::winnerOpacity:
        return QStringLiteral("winnerOpacity");
    case FillMode::singleCandidateOpacity:
        return QStringLiteral("singleCandidateOpacity");
    case FillMode::winnerDotDensity:
        return QStringLiteral("winnerDotDensity");
    case FillMode::singlePartyComparison:
        return QStringLiteral("singlePartyComparison");
    case FillMode::twoPartyComparison:
        // Unlike the others, this label does not spell the enumerator's name. Code comparing
        // labels must use this exact text.
        return QStringLiteral("2-partyComparison");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

QString fillModeDisplayName(FillMode mode) {
    switch (mode) {
    case FillMode::none:
        return QStringLiteral("None");
    case FillMode::winnerOpaque:
        return QStringLiteral("Winner");
    case FillMode::winnerOpacity:
        return QStringLiteral("Winner, shaded by margin");
    case FillMode::singleCandidateOpacity:
        return QStringLiteral("Candidate strength");
    case FillMode::winnerDotDensity:
        return QStringLiteral("Dot density");
    case FillMode::singlePartyComparison:
        return QStringLiteral("Change in party share");
    case FillMode::twoPartyComparison:
        return QStringLiteral("Change in margin");
    }
    return {};
}

bool isComparisonFillMode(FillMode mode) {
    return mode == FillMode::singlePartyComparison || mode == FillMode::twoPartyComparison;
}

MapStateStore::MapStateStore(QObject *parent) : QObject(parent) {}

void MapStateStore::setVisibleLayers(const QList<LayerType> &layers) {
    visibleLayers_.set(layers);
    // Replacing the whole list drops any pin, so the filled layer follows the finest visible layer
    // again. setLayerVisible keeps the pin instead.
    filledLayerPinned_ = false;
    autoSelectFinestInteractiveLayer();
    autoSelectFilledLayer();
}

void MapStateStore::setLayerVisible(LayerType layer, bool visible) {
    // Returns when nothing changes, so no duplicate is appended and nothing is reselected.
    if (isLayerVisible(layer) == visible) {
        return;
    }
    QList<LayerType> layers = visibleLayers_.peek();
    if (visible) {
        layers.append(layer);
    } else {
        layers.removeAll(layer);
    }
    visibleLayers_.set(layers);
    // Both auto-selections read the list just set, so they must run after it.
    autoSelectFinestInteractiveLayer();
    autoSelectFilledLayer();
}

void MapStateStore::toggleLayerVisibility(LayerType layer) { setLayerVisible(layer, !isLayerVisible(layer)); }

void MapStateStore::setInteractiveLayer(LayerType layer) {
    // Hidden layers are ignored. Switching layers clears the selected and hovered regions.
    if (!isLayerVisible(layer)) {
        return;
    }
    interactiveLayer_.set(layer);
    selectedRegionId_.set(std::nullopt);
    hoveredRegionId_.set(std::nullopt);
}

void MapStateStore::setFilledLayer(LayerType layer) {
    if (!isLayerVisible(layer)) {
        return;
    }
    // Pinning makes autoSelectFilledLayer keep this choice while the layer stays visible.
    filledLayerPinned_ = true;
    filledLayer_.set(layer);
}

void MapStateStore::setFillMode(FillMode mode) { fillMode_.set(mode); }

void MapStateStore::resetSelection() {
    focusDistrictId_.set(std::nullopt);
    selectedRegionId_.set(std::nullopt);
    hoveredRegionId_.set(std::nullopt);
    brushedRegions_.set({});
    selectedCandidateId_.set(std::nullopt);
    // Clearing the selection also clears every comparison setting.
    resetComparison();
}

void MapStateStore::resetComparison() {
    comparisonElection_.set(std::nullopt);
    comparisonContestLabel_.set(std::nullopt);
    comparisonPartyA_.set(std::nullopt);
    comparisonPartyB_.set(std::nullopt);
}

std::optional<LayerType> MapStateStore::finestVisibleLayer() const {
    const QList<LayerType> &visible = visibleLayers_.peek();
    // Returns the first visible layer in kLayerPriority order, or none when no layer is visible.
    for (const LayerType layer : kLayerPriority) {
        if (visible.contains(layer)) {
            return layer;
        }
    }
    return std::nullopt;
}

void MapStateStore::autoSelectFinestInteractiveLayer() {
    const std::optional<LayerType> finest = finestVisibleLayer();
    // This overrides any interactive layer chosen by hand whenever the finest visible layer
    // differs. It clears the region state as setInteractiveLayer does.
    if (!finest || *finest == interactiveLayer_.peek()) {
        return;
    }
    interactiveLayer_.set(*finest);
    selectedRegionId_.set(std::nullopt);
    hoveredRegionId_.set(std::nullopt);
}

void MapStateStore::autoSelectFilledLayer() {
    // A pin lasts only while its layer is visible. With no visible layer, filledLayer_ keeps its
    // old value.
    if (filledLayerPinned_ && isLayerVisible(filledLayer_.peek())) {
        return;
    }
    filledLayerPinned_ = false;
    if (const std::optional<LayerType> finest = finestVisibleLayer()) {
        filledLayer_.set(*finest);
    }
}

} // namespace ballotra
