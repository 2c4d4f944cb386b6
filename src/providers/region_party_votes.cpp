#include "providers/region_party_votes.h"

namespace ballotra {

double RegionPartyVotes::shareOf(const QString &partyName) const {
    if (total < 1) {
        return 0;
    }
    return static_cast<double>(votesByParty.value(partyName, 0)) / static_cast<double>(total);
}

namespace {

// Whether two keys are the same text, tried first by address: the records of one read share
// their party and candidate names.
bool sameKey(const QString &a, const QString &b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// target[key] += value, trying the entry at `position` first: records of one contest list
// their keys in the same order, so the sums built from them do too.
template <typename Map, typename Add>
void addAt(Map &target, std::size_t position, const QString &key, Add &&add) {
    if (position < target.size() && sameKey(target.keyAt(position), key)) {
        add(target.valueAt(position));
    } else {
        add(target[key]);
    }
}

} // namespace

void RegionPartyVotes::add(const RegionPartyVotes &other) {
    total += other.total;
    std::size_t position = 0;
    for (const auto &[party, votes] : other.votesByParty) {
        addAt(votesByParty, position++, party, [&votes](qint64 &sum) { sum += votes; });
    }
    position = 0;
    for (const auto &[party, candidates] : other.candidateVotesByParty) {
        addAt(candidateVotesByParty, position++, party, [&candidates](InsertionOrderedMap<QString, qint64> &target) {
            std::size_t at = 0;
            for (const auto &[name, votes] : candidates) {
                addAt(target, at++, name, [&votes](qint64 &sum) { sum += votes; });
            }
        });
    }
}

} // namespace ballotra
