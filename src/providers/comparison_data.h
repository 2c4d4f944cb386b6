#pragma once
// The records of a comparison with another election (or another contest of the same one):
// its results as points on the current map, the sums of those results per current region,
// and its statewide totals.
//
// The two elections are joined through the parties' short names, never through ids.

#include "models/insertion_ordered_map.h"
#include "models/party.h"
#include "providers/house_seat_summary.h"
#include "providers/region_party_votes.h"

#include <QHash>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ballotra {

// One precinct of the compared election: where it lies on the current map (projected map
// units: its stored centre when it has one, else the centre of its bounds) and its results.
struct BaselinePoint {
    QPointF position;
    RegionPartyVotes votes;
};

// Region id → the compared election's results placed on that region. Immutable once built
// and shared by reference; equality is identity (the same map, or two empty ones), so an
// observable holding one notifies on every publish without comparing thousands of records.
class RegionVotesMap {
public:
    RegionVotesMap() = default;
    explicit RegionVotesMap(QHash<qint64, RegionPartyVotes> votes)
        : votes_(votes.isEmpty() ? nullptr : std::make_shared<const QHash<qint64, RegionPartyVotes>>(std::move(votes))) {}

    // The region's record, or nullptr. Valid while this map, or a copy of it, lives.
    const RegionPartyVotes *find(qint64 id) const {
        if (!votes_) {
            return nullptr;
        }
        const auto it = votes_->constFind(id);
        return it == votes_->cend() ? nullptr : &*it;
    }
    std::size_t size() const { return votes_ ? static_cast<std::size_t>(votes_->size()) : 0; }
    bool empty() const { return size() == 0; }
    const QHash<qint64, RegionPartyVotes> &items() const {
        static const QHash<qint64, RegionPartyVotes> none;
        return votes_ ? *votes_ : none;
    }

    friend bool operator==(const RegionVotesMap &a, const RegionVotesMap &b) { return a.votes_ == b.votes_; }

private:
    std::shared_ptr<const QHash<qint64, RegionPartyVotes>> votes_;
};

// The compared contest's statewide results.
struct ComparisonStateTotals {
    RegionPartyVotes votes;
    // Seats by party for a "US House" contest; none otherwise.
    std::optional<HouseSeatSummary> seats;
    // The compared contest's parties by short name.
    QHash<QString, Party> partiesByName;

    friend bool operator==(const ComparisonStateTotals &, const ComparisonStateTotals &) = default;
};

} // namespace ballotra
