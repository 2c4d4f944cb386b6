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
    return {};
}

} // namespace ballotra
