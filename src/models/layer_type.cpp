/*
 * Maps each LayerType to its three text forms: the stored identifier, the label the window shows,
 * and the noun for one region in running text.
 */
#include "models/layer_type.h"

namespace ballotra {

QString layerTypeName(LayerType layer) {
    switch (layer) {
    case LayerType::state:
        return QStringLiteral("state");
    case LayerType::county:
        return QStringLiteral("county");
    case LayerType::congressionalDistrict:
        return QStringLiteral("congressionalDistrict");
    case LayerType::precinct:
        return QStringLiteral("precinct");
    case LayerType::custom:
        return QStringLiteral("custom");
    }
    // Reached only by a value outside the declared enumerators, such as one cast from an integer;
    // the caller then gets an empty string.
    return {};
}

QString layerLabel(LayerType layer) {
    switch (layer) {
    case LayerType::state:
        return QStringLiteral("States");
    case LayerType::county:
        return QStringLiteral("Counties");
    case LayerType::congressionalDistrict:
        return QStringLiteral("Congressional districts");
    case LayerType::precinct:
        return QStringLiteral("Precincts");
    case LayerType::custom:
        return QStringLiteral("Custom");
    }
    return {};
}

QString layerRegionNoun(LayerType layer) {
    switch (layer) {
    case LayerType::state:
        return QStringLiteral("state");
    case LayerType::county:
        return QStringLiteral("county");
    case LayerType::congressionalDistrict:
        return QStringLiteral("congressional district");
    case LayerType::precinct:
        return QStringLiteral("precinct");
    case LayerType::custom:
        // The custom layer's regions are called "group" in running text, though the layer's label
        // is "Custom".
        return QStringLiteral("group");
    }
    return {};
}

} // namespace ballotra
