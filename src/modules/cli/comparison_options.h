#pragma once
// The comparison options shared by `regions` and `render`:
//   --compare-election E [--compare-contest LABEL] --party-a ID [--party-b ID]
// together with --fill singlePartyComparison|2-partyComparison. Party ids are those of the
// contest shown.

#include "providers/map_state_store.h"
#include "providers/region_party_votes.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace ballotra {
class MapDataStore;
}

namespace ballotra::cli {

struct ComparisonOptions {
    std::optional<QString> election;
    std::optional<QString> contest;
    std::optional<QString> partyA;
    std::optional<QString> partyB;

    bool any() const { return election || contest || partyA || partyB; }
};

// True when `name` is one of the four options (each takes a value).
bool isComparisonOption(const QString &name);
// Stores the value of a comparison option.
void setComparisonOption(ComparisonOptions &options, const QString &name, const QString &value);

// Sets the fill mode and the picks on the stores of a loaded map, waits for the compared
// election to be read, and checks the result. Returns none when the comparison is ready (or
// `mode` is not a comparison mode and no comparison option was given); otherwise the reason:
// the comparison's own message (as the map's notice shows it), a compared contest that the
// compared database does not hold, or comparison options without a comparison fill mode.
std::optional<QString> applyComparison(const ComparisonOptions &options, std::optional<FillMode> mode,
                                       MapDataStore &data, MapStateStore &mapState);

// {"total": N, "votesByParty": {"<party>": N, ...}}, or null.
nlohmann::ordered_json comparisonVotesJson(const std::optional<RegionPartyVotes> &votes);

} // namespace ballotra::cli
