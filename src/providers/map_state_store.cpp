#include "providers/map_state_store.h"

namespace ballotra {

MapStateStore::MapStateStore(QObject *parent) : QObject(parent) {}

} // namespace ballotra
