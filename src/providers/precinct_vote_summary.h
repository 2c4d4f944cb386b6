#pragma once
// The results of one region: total votes, the leading candidate and the votes of every
// candidate.

#include "models/insertion_ordered_map.h"

#include <QString>

#include <optional>

namespace ballotra {

// Candidate id → votes, in the order the candidates first appeared.
using CandidateVotes = InsertionOrderedMap<QString, qint64>;

struct PrecinctVoteSummary {
    // Sum of every candidate's votes.
    qint64 total = 0;
    // The candidate with the most votes, the first of equal maxima; none when no candidate
    // has more than 0 votes.
    std::optional<QString> leaderId;
    // The leader's votes; 0 without a leader.
    qint64 leaderVotes = 0;
    CandidateVotes votes;

    // The summary of `votes`: total, leader and leader's votes by the rules above.
    static PrecinctVoteSummary fromVotes(CandidateVotes votes);
    // The leader of `votes` by the rule above, with its votes; none when no candidate has
    // more than 0 votes.
    static std::optional<std::pair<QString, qint64>> leaderOf(const CandidateVotes &votes);

    // The *empty summary* (the default value): total 0, no leader, no votes. It stands for a
    // region that counts but had no votes, as opposed to none, which stands for no data.
    bool isEmpty() const { return total == 0 && !leaderId && votes.empty(); }

    friend bool operator==(const PrecinctVoteSummary &, const PrecinctVoteSummary &) = default;
};

} // namespace ballotra
