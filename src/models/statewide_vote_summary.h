#pragma once
// The statewide results of one state (`states.vote_summary`): a JSON array with one object
// per candidate, {"candidate_id": <id>, "votes": <number>}.

#include <QString>

#include <optional>
#include <vector>

namespace ballotra {

struct StatewideVote {
    // The id in text form (a number 17 gives "17").
    QString candidateId;
    // Fraction dropped.
    qint64 votes = 0;

    friend bool operator==(const StatewideVote &, const StatewideVote &) = default;
};

// Reads a vote summary in array order. The id comes from "candidate_id", or from
// "candiate_id" when that is absent or null (older databases carry the misspelling); items
// that are not objects are skipped. Malformed text (not JSON, not an array, an item without
// an id or without a numeric "votes") gives none and, when `error` is given, the reason.
std::optional<std::vector<StatewideVote>> parseStatewideVoteSummary(const QString &text, QString *error = nullptr);

} // namespace ballotra
