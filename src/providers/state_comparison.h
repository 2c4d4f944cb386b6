#pragma once
// One state's comparison, worked out in one call on one thread: the national map compares each
// of its states with that state's database of the compared election this way, with the same
// contest choice, precinct matching and sums as a state map's own comparison, so a precinct
// compares with the same votes in both views.

#include "core/geometry/map_projection.h"
#include "models/candidate.h"
#include "models/election_contest.h"
#include "models/party.h"
#include "providers/comparison_data.h"
#include "providers/renderable_cell.h"
#include "repositories/election_repository.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ballotra {

struct StateComparisonInput {
    // The compared state database.
    QString path;
    // The plane of `precincts` and `counties`: compared boundaries are projected with it.
    geometry::MapProjection projection;
    // The current state's regions in that plane, and the precincts each county lists.
    RenderableCellList precincts;
    RenderableCellList counties;
    RegionPrecinctMap countyLists;
    // The contest wanted: the one with this label, else the first regular contest of `office`.
    std::optional<QString> requestedLabel;
    QString office;
    // Parties and candidates for a database without an `elections` table (the compared
    // election's description).
    std::vector<Party> fallbackParties;
    std::vector<Candidate> fallbackCandidates;
};

struct StateComparison {
    // Set when the database could not be opened or read (nothing else is then).
    std::optional<QString> error;
    // The compared contest (none: the database holds none) and every contest it holds.
    std::optional<ElectionContest> contest;
    QList<ElectionContest> contests;
    // Short names of the contest's parties.
    QSet<QString> partyNames;
    // Current precinct id → the votes of the compared precinct holding its centre.
    QHash<qint64, RegionPartyVotes> precincts;
    // Current county id → the compared votes placed in it.
    QHash<qint64, RegionPartyVotes> counties;
    // The contest's statewide results (no seats).
    ComparisonStateTotals totals;
    // Compared votes placed in no current precinct or county.
    qint64 unplacedVotes = 0;
    // Current precincts without a counterpart.
    int unmatched = 0;
};

// Reads the compared database through a connection of its own and matches it with the current
// regions, as the state map's comparison does. Any thread; never throws.
StateComparison compareStateDatabase(const StateComparisonInput &input);

} // namespace ballotra
