#pragma once
// A summary's votes grouped by party (by the parties' short names), from the current
// contest's candidates and parties. Tracked reads of the map data store.

#include "providers/precinct_vote_summary.h"
#include "models/insertion_ordered_map.h"

#include <QString>
#include <QStringList>

namespace ballotra {

class MapDataStore;

// For each party name of the store's party → candidates map, in its order, the sum of the
// summary's votes of its candidates; only sums above 0 appear.
InsertionOrderedMap<QString, qint64> partyVotesIn(const MapDataStore &data, const PrecinctVoteSummary &summary);

// The party's candidates with more than 0 votes in the summary, most votes first, as their
// display names ("Unknown" for an id missing from the candidate list).
QStringList partyCandidatesIn(const MapDataStore &data, const PrecinctVoteSummary &summary, const QString &party);

} // namespace ballotra
