#pragma once
// The text of the map's hover tooltip: the region's name, its leader and the leader's margin
// over the runner-up in percentage points of the region's total, one decimal:
// "Montgomery 040 · Stacy Garrity +6.7".
//
// - The leader is named in full: the candidate's name (spaces tidied, a trailing note in
//   brackets such as "(District 1)" left out), or, when the candidate has no name, the full
//   name of their party, else the candidate id. A name longer than 40
//   characters is cut with "…".
// - A single candidate with votes leads by their whole share ("+100.0").
// - Equal leaders: "<name> · Tie". No votes (or no results at all): "<name> · No votes".
// - In the comparison modes with a complete comparison, the swing instead of the margin:
//   "<name> · DEM +3.4% vs <compared election>" (the change of party A's share) or
//   "<name> · DEM − REP margin +4.0% vs <compared election>"; "<name> · no counterpart in
//   <compared election>" for a region without one.
// - A region without a name is named by its id; a name is cut to 80 characters.
// - A county or district that its precincts cover only in part gets a second line:
//   "Precincts cover 23% of Cook County".
// For the custom layer the id is a group's and the name its title.

#include "models/layer_type.h"

#include <QString>

#include <optional>

namespace ballotra {

class MapDataStore;

// The tooltip of region `id` of `layer`; none when the layer has no such region. UI thread.
// `comparedLabel` names the compared election in the comparison modes (nothing when empty).
std::optional<QString> regionTooltipText(const MapDataStore &data, LayerType layer, qint64 id,
                                         const QString &comparedLabel = {});

// The surname of a candidate's name: the last word, leaving out a trailing note in brackets
// ("Hal (District 1)") and a generational suffix ("Jr.", "Sr.", "II", "III", "IV").
QString candidateSurname(const QString &name);

} // namespace ballotra
