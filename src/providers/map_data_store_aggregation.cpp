// Vote sums over regions, the "Only See" focus on one congressional district, the lookups
// from a precinct to its regions, House seats and the party-level vote records.

#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QVarLengthArray>

#include <algorithm>
#include <vector>

namespace ballotra {

namespace {

const QString kUsHouse = QStringLiteral("US House");

// Returns the region's precinct list only when it exists and holds at least one id. A missing list
// and an empty one both give null, so aggregateVotesForRegion answers nullopt for either rather
// than an empty sum.
const std::vector<qint64> *precinctListOf(const RegionPrecinctMap &regions, qint64 id) {
    const std::vector<qint64> *list = regions.find(id);
    return list && !list->empty() ? list : nullptr;
}

} // namespace

// --- Focus -----------------------------------------------------------------------------------

std::optional<QSet<qint64>> MapDataStore::computeFocusPrecincts() const {
    const std::optional<qint64> &district = mapState_.focusDistrictId().get();
    const std::optional<ElectionContest> &contest = selectedContest_.get();
    // Focus applies only when a district is focused and the selected contest's office is exactly
    // "US House". Any other contest, or no contest, gives nullopt, which means no precinct is
    // filtered out.
    if (!district || !contest || contest->office != kUsHouse) {
        return std::nullopt;
    }
    // A focused district with no precinct list still gives a set, an empty one. Every precinct
    // then counts as outside the focus, so aggregate returns an empty summary instead of nullopt.
    QSet<qint64> precincts;
    if (const std::vector<qint64> *list = districtPrecinctIds_.get().find(*district)) {
        precincts = QSet<qint64>(list->cbegin(), list->cend());
    }
    return precincts;
}

std::optional<QSet<QString>> MapDataStore::computeFocusCandidateIds() const {
    // Without a focus set there is no candidate filter either. aggregate then counts every
    // candidate of each precinct it keeps.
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
        // Candidates are tied to the district by text: a candidate with district "3" matches a
        // cell named "District 3". "03" would not match "District 3", and a candidate without a
        // district never matches.
        if (candidate.district && QStringLiteral("District ") + *candidate.district == cell->cell.name) {
            ids.insert(candidate.id);
        }
    }
    // An empty match gives nullopt rather than an empty set. aggregate then counts all candidates
    // in the focused precincts instead of counting none of them.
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
    // Ids are not de-duplicated, so an id listed twice is counted twice. Ids with no summary, and
    // ids outside an active focus, add nothing.
    for (const qint64 id : precinctIds) {
        const PrecinctVoteSummary *summary = summaries.find(id);
        if (!summary || (focus && !focus->contains(id))) {
            continue;
        }
        // Without a candidate filter, the total is the summary's own total, not the sum of its
        // listed votes.
        if (!focusCandidates) {
            total += summary->total;
            for (const auto &[candidate, count] : summary->votes) {
                votes[candidate] += count;
            }
            continue;
        }
        // With a candidate filter, the total is rebuilt from the kept candidates alone. Example: a
        // precinct with total 100 and votes A 40, B 35, C 25, where only A and B run in the
        // focused district, adds 75 to the total.
        for (const auto &[candidate, count] : summary->votes) {
            if (focusCandidates->contains(candidate)) {
                votes[candidate] += count;
                total += count;
            }
        }
    }
    // Under a focus, an empty sum becomes an empty summary, so the region reads as holding no
    // votes. Without a focus, the region gets no summary at all.
    if (total == 0) {
        return focus ? std::optional(PrecinctVoteSummary{}) : std::nullopt;
    }
    PrecinctVoteSummary result;
    result.total = total;
    // leaderId and leaderVotes stay at their defaults when leaderOf yields none.
    if (const auto leader = PrecinctVoteSummary::leaderOf(votes)) {
        result.leaderId = leader->first;
        result.leaderVotes = leader->second;
    }
    result.votes = std::move(votes);
    return result;
}

std::optional<RegionPartyVotes> MapDataStore::comparisonVotesPlacedIn(std::span<const qint64> precinctIds) const {
    // Null means no comparison is loaded; the answer is then nullopt.
    if (!comparisonPlacedVotes_) {
        return std::nullopt;
    }
    RegionPartyVotes sum;
    for (const qint64 id : precinctIds) {
        if (const auto it = comparisonPlacedVotes_->constFind(id); it != comparisonPlacedVotes_->cend()) {
            sum.add(*it);
        }
    }
    // Precincts with no placed votes add nothing. A sum whose total is not above 0 is reported as
    // nullopt rather than as an empty record.
    return sum.total > 0 ? std::optional(std::move(sum)) : std::nullopt;
}

std::optional<PrecinctVoteSummary> MapDataStore::aggregateAll() const {
    const VoteSummaryMap &summaries = voteSummaries_.get();
    std::vector<qint64> ids;
    // The national view counts the statewide summaries only: the precincts of the states
    // shown beside them are already in their state's.
    const RenderableCellList &states = stateCells_.get();
    if (!states.empty()) {
        ids.reserve(states.size());
        for (const RenderableCell &state : states) {
            ids.push_back(state.cell.id);
        }
        return aggregate(ids);
    }
    // With no state cells, every precinct that has a summary is summed, in the summary map's
    // iteration order.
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
        // A precinct without a summary gets an empty summary only when its cell is a no-residence
        // one, so it draws as empty. An unknown precinct, or one with residents but no results,
        // gets nullopt.
        if (!own) {
            const std::optional<RenderableCell> cell = cellAt(LayerType::precinct, id);
            return cell && cell->cell.isNoResidence() ? std::optional(PrecinctVoteSummary{}) : std::nullopt;
        }
        const std::optional<QSet<qint64>> &focus = focusPrecincts_.get();
        // A precinct outside the focused district shows as empty rather than keeping its own
        // results.
        if (focus && !focus->contains(id)) {
            return PrecinctVoteSummary{};
        }
        // Inside the focus and with a candidate filter, the one precinct goes through aggregate.
        // Its total then counts only the focused district's candidates. Otherwise its stored
        // summary is returned unchanged.
        if (focus && focusCandidateIds_.get()) {
            const qint64 ids[] = {id};
            return aggregate(ids);
        }
        return *own;
    }
    case LayerType::county:
    case LayerType::congressionalDistrict:
    case LayerType::custom: {
        // Every layer other than county and congressional district in this case reads the group
        // lists.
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
        // Without state cells, any state id gets the sum over every precinct summary. The id
        // itself is not checked.
        return aggregateAll();
    }
    // Reached only for a layer value that no case above handles.
    return std::nullopt;
}

std::optional<PrecinctVoteSummary> MapDataStore::stateVoteSummary() const { return aggregateAll(); }

// --- Lookups ---------------------------------------------------------------------------------

PrecinctRegionIds MapDataStore::invert(const RegionPrecinctMap &regions) {
    PrecinctRegionIds inverse;
    for (const auto &[region, precincts] : regions) {
        for (const qint64 precinct : precincts) {
            // A precinct listed by two regions gets both ids, in the order the map iterates its
            // regions. A precinct listed twice by one region gets that id twice.
            inverse[precinct].append(region);
        }
    }
    return inverse;
}

PrecinctRegions MapDataStore::regionsOfPrecinct(qint64 precinctId) const {
    const auto namesOf = [&](const PrecinctRegionIds &inverse, LayerType layer) {
        QStringList names;
        for (const qint64 id : inverse.value(precinctId)) {
            // Region ids with no cell in the layer are skipped rather than shown as blank names.
            if (const std::optional<RenderableCell> cell = cellAt(layer, id)) {
                names.append(cell->cell.name);
            }
        }
        // Names are sorted by QString's code-unit order, so "District 10" comes before "District
        // 2".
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
    // Each missing link gives nullopt: no candidate, a candidate with no party id, or a party id
    // with no Party.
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
        // Points into the const hash passed in, which is not modified during the call, so the
        // pointer stays valid for the whole call.
        const QString *party; // null: not in partyOfCandidate
        const QString *name;  // null: not in nameOfCandidate
    };
    std::vector<Resolved> resolved;
    const auto resolve = [&](const QString &candidate) -> const Resolved & {
        for (const Resolved &known : resolved) {
            // The first pass compares only the data address and the length. This matches rows that
            // share one text object without comparing characters. The second pass finds equal
            // texts held in other objects.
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
            // The total counts every candidate, including those with no party. A precinct's total
            // can therefore exceed the sum of its party votes.
            record.total += count;
            const Resolved &known = resolve(candidate);
            if (!known.party) {
                continue;
            }
            record.votesByParty[*known.party] += count;
            // Party sums take every count, zero included. Per-candidate entries are made only for
            // named candidates with a positive count.
            if (known.name && count > 0) {
                record.candidateVotesByParty[*known.party][*known.name] += count;
            }
        }
        // A precinct whose counts sum below 1 gets no record at all.
        if (record.total >= 1) {
            result.set(precinct, std::move(record));
        }
    }
    return result;
}

namespace {

// The candidates of one read, each numbered at its first row. The reader hands every row of an
// integer id the same text object, so a text is first looked for by its address among the
// latest ones seen; the list keeps those texts alive, so no other text can take their address.
class CandidateNumbers {
public:
    // Numbers are handed out 0, 1, 2… in order of first appearance. A number therefore also
    // indexes texts_, which the caller relies on.
    int numberOf(const QString &candidate) {
        for (const Recent &recent : recent_) {
            if (recent.text.constData() == candidate.constData() && recent.text.size() == candidate.size()) {
                return recent.number;
            }
        }
        // An address miss falls back to a lookup by value. An equal text held in a new object gets
        // the number already given, not a new one.
        auto found = numbers_.constFind(candidate);
        if (found == numbers_.cend()) {
            found = numbers_.insert(candidate, static_cast<int>(texts_.size()));
            texts_.push_back(candidate);
        }
        // The recent list holds at most kRecent texts. The oldest is dropped first, so a long run
        // of distinct texts falls back to the hash lookup.
        if (recent_.size() >= kRecent) {
            recent_.erase(recent_.begin());
        }
        recent_.push_back(Recent{candidate, *found});
        return *found;
    }
    const std::vector<QString> &texts() const { return texts_; }

private:
    static constexpr std::size_t kRecent = 16;
    struct Recent {
        QString text;
        int number;
    };
    std::vector<Recent> recent_;
    QHash<QString, int> numbers_;
    std::vector<QString> texts_;
};

// One precinct's votes by candidate number, in the order of the candidates' first rows; a
// later row for the same candidate replaces the votes.
struct PrecinctTally {
    qint64 precinct = 0;
    // Pairs of candidate number and count. Up to six fit inline before the array allocates.
    QVarLengthArray<std::pair<int, qint64>, 6> votes;
};

} // namespace

MapDataStore::PartyVotes MapDataStore::readPartyVotes(DbConnection &connection, std::optional<qint64> contestId,
                                                      const QHash<QString, QString> &partyOfCandidate,
                                                      const QHash<QString, QString> &nameOfCandidate) {
    CandidateNumbers numbers;
    std::vector<PrecinctTally> tallies;
    // Any exception while reading gives an empty PartyVotes. This covers a failure partway
    // through: the partial tallies are dropped, not returned.
    try {
        // Rows of one precinct usually come one after another: the last tally is kept at hand.
        QHash<qint64, std::size_t> tallyOf;
        std::size_t current = 0;
        ElectionRepository::visitPrecinctResults(
            connection, contestId, [&](qint64 precinct, const QString &candidate, qint64 count) {
                // Example: rows for P1, P1, P2, P1 make P1 tally 0 and P2 tally 1. The second P1
                // row hits the fast path. The last P1 row finds tally 0 again through tallyOf.
                if (tallies.empty() || tallies[current].precinct != precinct) {
                    const auto found = tallyOf.constFind(precinct);
                    if (found == tallyOf.cend()) {
                        current = tallies.size();
                        tallyOf.insert(precinct, current);
                        tallies.push_back(PrecinctTally{precinct, {}});
                    } else {
                        current = *found;
                    }
                }
                const int number = numbers.numberOf(candidate);
                // A repeated candidate within one precinct overwrites its count rather than adding
                // to it.
                for (auto &[known, votes] : tallies[current].votes) {
                    if (known == number) {
                        votes = count;
                        return;
                    }
                }
                tallies[current].votes.append({number, count});
            });
    } catch (const std::exception &) {
        return {};
    }

    struct Resolved {
        const QString *party; // null: not in partyOfCandidate
        const QString *name;  // null: not in nameOfCandidate
    };
    std::vector<Resolved> resolved;
    // Indexed by candidate number, one entry per text in numbers.texts().
    resolved.reserve(numbers.texts().size());
    for (const QString &candidate : numbers.texts()) {
        const auto party = partyOfCandidate.constFind(candidate);
        const auto name = nameOfCandidate.constFind(candidate);
        resolved.push_back(Resolved{party == partyOfCandidate.cend() ? nullptr : &*party,
                                    name == nameOfCandidate.cend() ? nullptr : &*name});
    }

    PartyVotes out;
    out.byPrecinct.reserve(tallies.size());
    // Per candidate: its votes over every precinct (the candidate totals), over the precincts
    // kept (their party votes) and the positive ones among those (their candidate votes), and
    // where the candidate first appears in each of those orders.
    struct CandidateSums {
        qint64 all = 0;
        qint64 kept = 0;
        qint64 keptPositive = 0;
        bool seen = false;
        bool seenKept = false;
        bool seenPositive = false;
    };
    std::vector<CandidateSums> sums(numbers.texts().size());
    std::vector<int> firstSeen;
    std::vector<int> firstKept;
    std::vector<int> firstPositive;
    qint64 keptTotal = 0;
    for (const PrecinctTally &tally : tallies) {
        qint64 total = 0;
        // This pass runs for every precinct, kept or not. That is why candidateTotals also include
        // precincts dropped below.
        for (const auto &[number, count] : tally.votes) {
            total += count;
            CandidateSums &sum = sums[static_cast<std::size_t>(number)];
            sum.all += count;
            if (!sum.seen) {
                sum.seen = true;
                firstSeen.push_back(number);
            }
        }
        // A precinct whose counts sum below 1 adds nothing to byPrecinct, keptTotal or the kept
        // sums.
        if (total < 1) {
            continue;
        }
        keptTotal += total;

        // The record's maps are sized to what they will hold: a precinct has a few
        // candidates, and the default room of four entries per map would double its memory.
        QVarLengthArray<const QString *, 8> parties;                   // distinct, in order
        QVarLengthArray<std::pair<const QString *, int>, 8> withNames; // and their named candidates with votes
        for (const auto &[number, count] : tally.votes) {
            const Resolved &known = resolved[static_cast<std::size_t>(number)];
            if (!known.party) {
                continue;
            }
            const QString &party = *known.party;
            // Parties are de-duplicated by text, not by pointer, matching how votesByParty keys
            // them.
            if (std::none_of(parties.cbegin(), parties.cend(), [&party](const QString *p) { return *p == party; })) {
                parties.append(known.party);
            }
            // Counts each party's named candidates with positive votes, under the same condition
            // the record loop uses below. That count becomes the reserve size for each party's
            // name map.
            if (known.name && count > 0) {
                const auto found = std::find_if(withNames.begin(), withNames.end(),
                                                [&party](const auto &entry) { return *entry.first == party; });
                if (found == withNames.end()) {
                    withNames.append({known.party, 1});
                } else {
                    ++found->second;
                }
            }
        }
        RegionPartyVotes record;
        record.total = total;
        record.votesByParty.reserve(static_cast<std::size_t>(parties.size()));
        record.candidateVotesByParty.reserve(static_cast<std::size_t>(withNames.size()));
        for (const auto &[number, count] : tally.votes) {
            CandidateSums &sum = sums[static_cast<std::size_t>(number)];
            sum.kept += count;
            if (!sum.seenKept) {
                sum.seenKept = true;
                firstKept.push_back(number);
            }
            if (count > 0) {
                sum.keptPositive += count;
                if (!sum.seenPositive) {
                    sum.seenPositive = true;
                    firstPositive.push_back(number);
                }
            }
            const Resolved &known = resolved[static_cast<std::size_t>(number)];
            if (!known.party) {
                continue;
            }
            record.votesByParty[*known.party] += count;
            if (known.name && count > 0) {
                InsertionOrderedMap<QString, qint64> &names = record.candidateVotesByParty[*known.party];
                if (names.empty()) {
                    const QString &party = *known.party;
                    const auto found = std::find_if(withNames.cbegin(), withNames.cend(),
                                                    [&party](const auto &entry) { return *entry.first == party; });
                    // The pre-pass appended an entry for this party under the same condition, so
                    // found always points at an entry here.
                    names.reserve(static_cast<std::size_t>(found->second));
                }
                names[*known.name] += count;
            }
        }
        out.byPrecinct.set(tally.precinct, std::move(record));
    }

    // The state's record: what adding up the kept records in order gives, made from the
    // candidates' sums in the order they first appear.
    out.total.total = keptTotal;
    // Adding each candidate's kept sum in order of first kept appearance gives the same party
    // totals, in the same order, as adding the kept precinct records one by one.
    for (const int number : firstKept) {
        if (const QString *party = resolved[static_cast<std::size_t>(number)].party) {
            out.total.votesByParty[*party] += sums[static_cast<std::size_t>(number)].kept;
        }
    }
    // Only positive counts enter the per-candidate totals, as they do in each precinct record.
    for (const int number : firstPositive) {
        const Resolved &known = resolved[static_cast<std::size_t>(number)];
        if (known.party && known.name) {
            out.total.candidateVotesByParty[*known.party][*known.name] += sums[static_cast<std::size_t>(number)].keptPositive;
        }
    }
    out.candidateTotals.reserve(firstSeen.size());
    // Keyed by candidate text in order of first appearance. Each value is summed over all
    // precincts, including those dropped for a total below 1.
    for (const int number : firstSeen) {
        out.candidateTotals.set(numbers.texts()[static_cast<std::size_t>(number)], sums[static_cast<std::size_t>(number)].all);
    }
    return out;
}

// An empty span gives a default record.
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
        // Every count is summed per candidate id, without the focus or total checks that aggregate
        // applies.
        for (const auto &[candidate, count] : entry.second) {
            totals[candidate] += count;
        }
    }
    return totals;
}

} // namespace ballotra
