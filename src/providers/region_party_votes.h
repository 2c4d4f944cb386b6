#pragma once
// Votes of one region by party, the unit of comparisons between elections (whose candidate
// and party ids differ but whose party short names match).

#include "models/insertion_ordered_map.h"

#include <QString>

namespace ballotra {

struct RegionPartyVotes {
    // Sum of every candidate's votes, those without a party included.
    qint64 total = 0;
    // Party short name → votes, in the order the parties first appeared.
    InsertionOrderedMap<QString, qint64> votesByParty;
    // Party short name → (candidate display name → votes), candidates with votes only.
    InsertionOrderedMap<QString, InsertionOrderedMap<QString, qint64>> candidateVotesByParty;

    // The party's share of the total, 0 to 1: 0 when the total is below 1 or the party has
    // no votes here.
    double shareOf(const QString &partyName) const;

    // Adds `other`'s total, party votes and candidate votes into this record.
    void add(const RegionPartyVotes &other);

    friend bool operator==(const RegionPartyVotes &, const RegionPartyVotes &) = default;
};

} // namespace ballotra
