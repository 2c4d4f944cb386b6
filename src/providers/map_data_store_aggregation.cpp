// Vote sums over regions, the "Only See" focus on one congressional district, the lookups
// from a precinct to its regions, House seats and the party-level vote records.

#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <algorithm>
#include <vector>

namespace ballotra {

namespace {

const QString kUsHouse = QStringLiteral("US House");

const std::vector<qint64> *precinctListOf(const RegionPrecinctMap &regions, qint64 id) {
    const std::vector<qint64> *list = regions.find(id);
    return list && !list->empty() ? list : nullptr;
}

} // namespace

// --- Focus -----------------------------------------------------------------------------------

std::optional<QSet<qint64>> MapDataStore::computeFocusPrecincts() const {
    const std::optional<qint64> &district = mapState_.focusDistrictId().get();
    const std::optional<ElectionContest> &contest = selectedContest_.get();
    if (!district || !contest || contest->office != kUsHouse) {
        return std::nullopt;
    }
    QSet<qint64> precincts;
    if (const std::vector<qint64> *list = districtPrecinctIds_.get().find(*district)) {
        precincts = QSet<qint64>(list->cbegin(), list->cend());
    }
    return precincts;
}

std::optional<QSet<QString>> MapDataStore::computeFocusCandidateIds() const {
    if (!focusPrecincts_.get()) {
        return std::nullopt;
    }
    const std::optional<qint64> &district = mapState_.focusDistrictId().get();
    const std::optional<RenderableCell> cell = cellAt(LayerType::congressionalDistrict, *district);
    if (!cell) {
        return std::nullopt;
    }
    QSet<QString> ids;
    for (const Candidate &candidate : candidates_.get()) {
        if (candidate.district && QStringLiteral("District ") + *candidate.district == cell->cell.name) {
            ids.insert(candidate.id);
        }
    }
    if (ids.isEmpty()) {
        return std::nullopt;
    }
    return ids;
}

// --- Sums ------------------------------------------------------------------------------------

std::optional<PrecinctVoteSummary> MapDataStore::aggregate(std::span<const qint64> precinctIds) const {
    const VoteSummaryMap &summaries = voteSummaries_.get();
    const std::optional<QSet<qint64>> &focus = focusPrecincts_.get();
    const std::optional<QSet<QString>> &focusCandidates = focusCandidateIds_.get();

    qint64 total = 0;
    CandidateVotes votes;
    for (const qint64 id : precinctIds) {
        const PrecinctVoteSummary *summary = summaries.find(id);
        if (!summary || (focus && !focus->contains(id))) {
            continue;
        }
        if (!focusCandidates) {
            total += summary->total;
            for (const auto &[candidate, count] : summary->votes) {
                votes[candidate] += count;
            }
            continue;
        }
        for (const auto &[candidate, count] : summary->votes) {
            if (focusCandidates->contains(candidate)) {
                votes[candidate] += count;
                total += count;
            }
        }
    }
    if (total == 0) {
        return focus ? std::optional(PrecinctVoteSummary{}) : std::nullopt;
    }
    PrecinctVoteSummary result;
    result.total = total;
    if (const auto leader = PrecinctVoteSummary::leaderOf(votes)) {
        result.leaderId = leader->first;
        result.leaderVotes = leader->second;
    }
    result.votes = std::move(votes);
    return result;
}

std::optional<PrecinctVoteSummary> MapDataStore::aggregateAll() const {
    const VoteSummaryMap &summaries = voteSummaries_.get();
    std::vector<qint64> ids;
    ids.reserve(summaries.size());
    for (const auto &entry : summaries) {
        ids.push_back(entry.first);
    }
    return aggregate(ids);
}

std::optional<PrecinctVoteSummary> MapDataStore::aggregateVotesForRegion(LayerType layer, qint64 id) const {
    switch (layer) {
    case LayerType::precinct: {
        const PrecinctVoteSummary *own = voteSummaries_.get().find(id);
        if (!own) {
            const std::optional<RenderableCell> cell = cellAt(LayerType::precinct, id);
            return cell && cell->cell.isNoResidence() ? std::optional(PrecinctVoteSummary{}) : std::nullopt;
        }
        const std::optional<QSet<qint64>> &focus = focusPrecincts_.get();
        if (focus && !focus->contains(id)) {
            return PrecinctVoteSummary{};
        }
        if (focus && focusCandidateIds_.get()) {
            const qint64 ids[] = {id};
            return aggregate(ids);
        }
        return *own;
    }
    case LayerType::county:
    case LayerType::congressionalDistrict:
    case LayerType::custom: {
        const RegionPrecinctMap &regions = layer == LayerType::county ? countyPrecinctIds_.get()
                                           : layer == LayerType::congressionalDistrict ? districtPrecinctIds_.get()
                                                                                       : precinctsByGroup_.get();
        const std::vector<qint64> *list = precinctListOf(regions, id);
        return list ? aggregate(*list) : std::nullopt;
    }
    case LayerType::state:
        // The national view holds one statewide summary per state: each state shows its own.
        if (!stateCells_.get().empty()) {
            const PrecinctVoteSummary *own = voteSummaries_.get().find(id);
            return own ? std::optional(*own) : std::nullopt;
        }
        return aggregateAll();
    }
    return std::nullopt;
}

std::optional<PrecinctVoteSummary> MapDataStore::stateVoteSummary() const { return aggregateAll(); }

// --- Lookups ---------------------------------------------------------------------------------

PrecinctRegionIds MapDataStore::invert(const RegionPrecinctMap &regions) {
    PrecinctRegionIds inverse;
    for (const auto &[region, precincts] : regions) {
        for (const qint64 precinct : precincts) {
            inverse[precinct].append(region);
        }
    }
    return inverse;
}

PrecinctRegions MapDataStore::regionsOfPrecinct(qint64 precinctId) const {
    const auto namesOf = [&](const PrecinctRegionIds &inverse, LayerType layer) {
        QStringList names;
        for (const qint64 id : inverse.value(precinctId)) {
            if (const std::optional<RenderableCell> cell = cellAt(layer, id)) {
                names.append(cell->cell.name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    return PrecinctRegions{namesOf(precinctCounties_.get(), LayerType::county),
                           namesOf(precinctDistricts_.get(), LayerType::congressionalDistrict)};
}

HouseSeatSummary MapDataStore::houseSeatsIn(const PrecinctVoteSummary &summary) const {
    return HouseSeatSummary::compute(candidatePartyIds_.get(), summary.votes, candidates_.get(), parties_.get());
}

std::optional<QColor> MapDataStore::partyColorForCandidate(const std::optional<QString> &candidateId) const {
    if (!candidateId) {
        return std::nullopt;
    }
    const QHash<QString, QString> &partyIds = candidatePartyIds_.get();
    const auto partyId = partyIds.constFind(*candidateId);
    if (partyId == partyIds.cend()) {
        return std::nullopt;
    }
    const Party *party = parties_.get().find(*partyId);
    return party ? std::optional(party->color()) : std::nullopt;
}

// --- Party-level records ----------------------------------------------------------------------

InsertionOrderedMap<qint64, RegionPartyVotes>
MapDataStore::votesByPrecinctId(const PrecinctVoteMap &precinctVotes, const QHash<QString, QString> &partyOfCandidate,
                                const QHash<QString, QString> &nameOfCandidate) {
    InsertionOrderedMap<qint64, RegionPartyVotes> result;
    result.reserve(precinctVotes.size());
    // A contest has a handful of candidates, and a read shares one id text per candidate
    // among all its rows: each is looked up once, then found again by its text's address.
    struct Resolved {
        QString candidate;
        const QString *party; // null: not in partyOfCandidate
        const QString *name;  // null: not in nameOfCandidate
    };
    std::vector<Resolved> resolved;
    const auto resolve = [&](const QString &candidate) -> const Resolved & {
        for (const Resolved &known : resolved) {
            if (known.candidate.constData() == candidate.constData() && known.candidate.size() == candidate.size()) {
                return known;
            }
        }
        for (const Resolved &known : resolved) {
            if (known.candidate == candidate) {
                return known;
            }
        }
        const auto party = partyOfCandidate.constFind(candidate);
        const auto name = nameOfCandidate.constFind(candidate);
        // Keep the list short when every row has an id text of its own.
        if (resolved.size() >= 64) {
            resolved.clear();
        }
        resolved.push_back(Resolved{candidate, party == partyOfCandidate.cend() ? nullptr : &*party,
                                    name == nameOfCandidate.cend() ? nullptr : &*name});
        return resolved.back();
    };
    for (const auto &[precinct, votes] : precinctVotes) {
        RegionPartyVotes record;
        for (const auto &[candidate, count] : votes) {
            record.total += count;
            const Resolved &known = resolve(candidate);
            if (!known.party) {
                continue;
            }
            record.votesByParty[*known.party] += count;
            if (known.name && count > 0) {
                record.candidateVotesByParty[*known.party][*known.name] += count;
            }
        }
        if (record.total >= 1) {
            result.set(precinct, std::move(record));
        }
    }
    return result;
}

RegionPartyVotes MapDataStore::sumRegionVotes(std::span<const RegionPartyVotes> records) {
    RegionPartyVotes sum;
    for (const RegionPartyVotes &record : records) {
        sum.add(record);
    }
    return sum;
}

CandidateVotes MapDataStore::candidateTotals(const PrecinctVoteMap &voteMaps) {
    CandidateVotes totals;
    for (const auto &entry : voteMaps) {
        for (const auto &[candidate, count] : entry.second) {
            totals[candidate] += count;
        }
    }
    return totals;
}

} // namespace ballotra
