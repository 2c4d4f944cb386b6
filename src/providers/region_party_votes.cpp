#include "providers/region_party_votes.h"

namespace ballotra {

double RegionPartyVotes::shareOf(const QString &partyName) const {
    if (total < 1) {
        return 0;
    }
    return static_cast<double>(votesByParty.value(partyName, 0)) / static_cast<double>(total);
}

void RegionPartyVotes::add(const RegionPartyVotes &other) {
    total += other.total;
    for (const auto &[party, votes] : other.votesByParty) {
        votesByParty[party] += votes;
    }
    for (const auto &[party, candidates] : other.candidateVotesByParty) {
        auto &target = candidateVotesByParty[party];
        for (const auto &[name, votes] : candidates) {
            target[name] += votes;
        }
    }
}

} // namespace ballotra
