#pragma once
// Seats of a districted contest (US House) by party.

#include "models/candidate.h"
#include "models/insertion_ordered_map.h"
#include "models/party.h"
#include "providers/precinct_vote_summary.h"

#include <QHash>
#include <QList>
#include <QString>

namespace ballotra {

struct HouseSeatSummary {
    // Number of districts that have at least one candidate.
    int totalSeats = 0;
    // Party short name → seats won, in the order the parties first won one. A winner whose
    // party is unknown counts under "?".
    InsertionOrderedMap<QString, int> seatsByParty;

    // Groups the candidates with a non-empty `district` by district (in candidate order); each
    // district's winner is the candidate with the most `votes` (0 when absent), the first of
    // equal maxima; a winner with fewer than 1 vote wins no seat. The seat goes to the short
    // name of the winner's party (`candidatePartyIds`, then `parties` by id), or to "?".
    static HouseSeatSummary compute(const QHash<QString, QString> &candidatePartyIds, const CandidateVotes &votes,
                                    const QList<Candidate> &candidates,
                                    const InsertionOrderedMap<QString, Party> &parties);

    friend bool operator==(const HouseSeatSummary &, const HouseSeatSummary &) = default;
};

} // namespace ballotra
