#include "providers/custom_layer_store.h"

namespace ballotra {

CustomLayerStore::CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, QObject *parent)
    : QObject(parent), elections_(elections), mapState_(mapState) {}

} // namespace ballotra
