#include "providers/election_store.h"

namespace ballotra {

ElectionStore::ElectionStore(QObject *parent) : QObject(parent) {}

} // namespace ballotra
