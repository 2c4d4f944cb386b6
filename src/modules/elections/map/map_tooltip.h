#pragma once
// The text of the map's hover tooltip: the region's name, its leader and the leader's margin
// over the runner-up in percentage points of the region's total, one decimal:
// "Montgomery 040 · Garrity +6.7".
//
// - The leader is named by surname: the last word of the candidate's name, leaving out a
//   trailing note in brackets ("Hal (District 1)") and a generational suffix ("Jr.", "Sr.",
//   "II", "III", "IV"); the id when the name is empty.
// - A single candidate with votes leads by their whole share ("+100.0").
// - Equal leaders: "<name> · Tie". No votes (or no results at all): "<name> · No votes".
// - A region without a name is named by its id.
// For the custom layer the id is a group's and the name its title.

#include "models/layer_type.h"

#include <QString>

#include <optional>

namespace ballotra {

class MapDataStore;

// The tooltip of region `id` of `layer`; none when the layer has no such region. UI thread.
std::optional<QString> regionTooltipText(const MapDataStore &data, LayerType layer, qint64 id);

// The surname of a candidate's name by the rule above.
QString candidateSurname(const QString &name);

} // namespace ballotra
