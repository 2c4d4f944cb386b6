/*
 * Builds a region's summary from its candidate votes: one pass for the total, one through
 * leaderOf, then the map is moved into the summary.
 */
#include "providers/precinct_vote_summary.h"

namespace ballotra {

std::optional<std::pair<QString, qint64>> PrecinctVoteSummary::leaderOf(const CandidateVotes &votes) {
    std::optional<std::pair<QString, qint64>> leader;
    qint64 best = 0;
    for (const auto &[candidate, count] : votes) {
        // Strict > keeps the first of equal maxima. Since best starts at 0, there is no leader
        // when every count is 0 or less.
        if (count > best) {
            best = count;
            leader.emplace(candidate, count);
        }
    }
    return leader;
}

PrecinctVoteSummary PrecinctVoteSummary::fromVotes(CandidateVotes votes) {
    PrecinctVoteSummary summary;
    for (const auto &entry : votes) {
        summary.total += entry.second;
    }
    if (const auto leader = leaderOf(votes)) {
        summary.leaderId = leader->first;
        summary.leaderVotes = leader->second;
    }
    summary.votes = std::move(votes);
    return summary;
}

} // namespace ballotra
