#pragma once
// The map layers, in the order they are listed wherever layers are shown.

#include <QString>

#include <array>

namespace ballotra {

enum class LayerType {
    state,
    county,
    congressionalDistrict,
    precinct,
    custom,
};

inline constexpr std::array<LayerType, 5> kAllLayerTypes = {
    LayerType::state, LayerType::county, LayerType::congressionalDistrict, LayerType::precinct,
    LayerType::custom};

// The value's name exactly as declared ("state", "congressionalDistrict", ...): the
// identifier the command line, settings and stored files use.
QString layerTypeName(LayerType layer);
// The plain name the window shows for a layer (chips, menus): "States", "Counties",
// "Congressional districts", "Precincts", "Custom".
QString layerLabel(LayerType layer);
// One region of the layer in running text: "state", "county", "congressional district",
// "precinct", "group".
QString layerRegionNoun(LayerType layer);

} // namespace ballotra
