#pragma once
// Which elections the current state can be compared with.

#include "models/election_sub_item.h"

#include <QStringList>

#include <optional>

namespace ballotra {

class ElectionStore;
class MapDataStore;

namespace ComparisonSelection {

// Empty without a selected database, for the national item, or for an item without a file
// name. Otherwise every election that holds a database of the same state, in folder order:
// another election always, the current one only when the loaded database lists two or more
// contests (another contest of the same election can then be compared). Tracked reads.
QStringList comparableElections(const ElectionStore &elections, const MapDataStore &data,
                                const std::optional<ElectionSubItem> &subItem);

} // namespace ComparisonSelection
} // namespace ballotra
