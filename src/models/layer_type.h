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

// The value's name exactly as declared ("state", "congressionalDistrict", ...); views show
// layers by this name.
QString layerTypeName(LayerType layer);

} // namespace ballotra
