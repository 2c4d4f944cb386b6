/*
 * Groups one summary's candidate votes by party, using the data store's party → candidates map and
 * candidate list. Both are read with get(), so a dependant that calls these functions reruns when
 * either changes. partyVotesIn sums each party's candidates; partyCandidatesIn orders one party's
 * candidates by votes and names them.
 */
#include "providers/party_votes.h"

#include "providers/map_data_store.h"

#include <algorithm>
#include <vector>

namespace ballotra {

InsertionOrderedMap<QString, qint64> partyVotesIn(const MapDataStore &data, const PrecinctVoteSummary &summary) {
    InsertionOrderedMap<QString, qint64> result;
    for (const auto &[party, candidateIds] : data.partyCandidateIds().get()) {
        qint64 sum = 0;
        for (const QString &id : candidateIds) {
            // A candidate missing from the summary counts 0, so a party none of whose candidates
            // ran here sums to 0 and is left out.
            sum += summary.votes.value(id, 0);
        }
        if (sum > 0) {
            result.set(party, sum);
        }
    }
    return result;
}

QStringList partyCandidatesIn(const MapDataStore &data, const PrecinctVoteSummary &summary, const QString &party) {
    const QStringList *ids = data.partyCandidateIds().get().find(party);
    if (ids == nullptr) {
        return {};
    }
    std::vector<std::pair<QString, qint64>> withVotes;
    for (const QString &id : *ids) {
        const qint64 votes = summary.votes.value(id, 0);
        if (votes > 0) {
            withVotes.emplace_back(id, votes);
        }
    }
    // stable_sort keeps the map's order among equal counts: ids a (10), b (20), c (10) give b, a,
    // c.
    std::stable_sort(withVotes.begin(), withVotes.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    const QList<Candidate> &candidates = data.candidates().get();
    QStringList names;
    for (const auto &[id, votes] : withVotes) {
        const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate &c) { return c.id == id; });
        names << (it == candidates.end() ? QStringLiteral("Unknown") : it->name);
    }
    return names;
}

} // namespace ballotra
