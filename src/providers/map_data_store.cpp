#include "providers/map_data_store.h"

namespace ballotra {

MapDataStore::MapDataStore(ElectionStore &elections, MapStateStore &mapState,
                           CustomLayerStore &customLayers, QObject *parent)
    : QObject(parent), elections_(elections), mapState_(mapState), customLayers_(customLayers) {}

} // namespace ballotra
