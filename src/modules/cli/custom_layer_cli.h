#pragma once
// Custom layers on the command line: finding a layer by name and putting it on the map data.

#include <QString>

#include <optional>

namespace ballotra {
class CustomLayerStore;
class MapDataStore;
struct CustomLayer;
} // namespace ballotra

namespace ballotra::cli {

// The scope's layer named `name` once the store has loaded; none with `error` set when no layer
// or more than one has that name.
std::optional<CustomLayer> customLayerNamed(CustomLayerStore &layers, const QString &name, QString &error);

// Makes the layer active and waits until the map data store has published its cells.
void activateAndWaitForCells(CustomLayerStore &layers, MapDataStore &data, qint64 layerId);

} // namespace ballotra::cli
