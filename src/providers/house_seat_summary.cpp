/*
 * Counts the seats of a districted contest. Candidates are bucketed by district in first-seen
 * order, and the top vote-getter of each bucket is found. The seat is then credited to that
 * winner's party short name, or to "?" when the party cannot be found.
 */
#include "providers/house_seat_summary.h"

#include <vector>

namespace ballotra {

HouseSeatSummary HouseSeatSummary::compute(const QHash<QString, QString> &candidatePartyIds,
                                           const CandidateVotes &votes, const QList<Candidate> &candidates,
                                           const InsertionOrderedMap<QString, Party> &parties) {
    InsertionOrderedMap<QString, std::vector<const Candidate *>> districts;
    for (const Candidate &candidate : candidates) {
        if (candidate.district && !candidate.district->isEmpty()) {
            districts[*candidate.district].push_back(&candidate);
        }
    }

    HouseSeatSummary summary;
    summary.totalSeats = static_cast<int>(districts.size());
    for (const auto &entry : districts) {
        const Candidate *winner = nullptr;
        qint64 best = 0;
        for (const Candidate *candidate : entry.second) {
            const qint64 count = votes.value(candidate->id, 0);
            // The strict greater-than keeps the earlier candidate on a tie: with votes 40 and 40,
            // the first listed wins.
            if (winner == nullptr || count > best) {
                winner = candidate;
                best = count;
            }
        }
        // A district whose best count is 0 still counts in totalSeats but credits no party.
        if (winner == nullptr || best < 1) {
            continue;
        }
        QString partyName = QStringLiteral("?");
        const auto partyId = candidatePartyIds.constFind(winner->id);
        if (partyId != candidatePartyIds.cend()) {
            if (const Party *party = parties.find(*partyId)) {
                partyName = party->name;
            }
        }
        summary.seatsByParty[partyName] += 1;
    }
    return summary;
}

} // namespace ballotra
