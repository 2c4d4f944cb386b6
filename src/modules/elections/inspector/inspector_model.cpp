/*
 * Turns the current map and selection into the rows the inspector panel shows. inspectorLines
 * chooses the view: a chart brush first, then the statewide overview when no region is selected, a
 * loading placeholder while data loads, and otherwise the selected cell's breakdown. Each view
 * reads MapDataStore, MapStateStore and ElectionStore and appends rows through the helpers in the
 * anonymous namespace, which sort by votes or seats and mark the top row. In a comparison fill
 * mode the views add a swing headline, then a section for this election and one for the compared
 * election.
 */
#include "modules/elections/inspector/inspector_model.h"

#include "modules/elections/charts/chart_data.h"
#include "modules/elections/comparison/comparison_breakdown.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/party_votes.h"
#include "providers/stores.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace ballotra {

namespace {

using Kind = InspectorLine::Kind;

// The trailing members start empty; voteLine and the headline rows fill theirs afterwards.
InspectorLine line(Kind kind, QString text = {}, QString value = {}, bool bold = false) {
    return InspectorLine{kind, std::move(text), std::move(value), bold, {}, {}, {}};
}

InspectorLine voteLine(VoteRowData data) {
    InspectorLine l = line(Kind::Vote);
    l.vote = std::move(data);
    return l;
}

// Totals below one give 0 instead of dividing by zero; 25 of 200 gives 12.5.
double percentOf(qint64 part, qint64 total) { return total < 1 ? 0.0 : double(part) / double(total) * 100.0; }

const Candidate *candidateById(const QList<Candidate> &candidates, const QString &id) {
    const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate &c) { return c.id == id; });
    // The pointer points into the caller's list and is valid only while that list is unchanged.
    return it == candidates.end() ? nullptr : &*it;
}

// Two lookups: candidate to party id, then party id to Party; an unmapped candidate or an id with
// no Party both give none.
std::optional<Party> partyOfCandidate(const MapDataStore &data, const QString &candidateId) {
    const QString partyId = data.candidatePartyIds().get().value(candidateId);
    if (partyId.isEmpty()) {
        return std::nullopt;
    }
    const Party *party = data.parties().get().find(partyId);
    return party ? std::optional<Party>(*party) : std::nullopt;
}

using PartiesByName = QHash<QString, Party>;

// Keyed by short name; when two parties share a name, QHash::insert keeps the one iterated last.
PartiesByName partiesByName(const MapDataStore &data) {
    PartiesByName byName;
    for (const auto &[id, party] : data.parties().get()) {
        byName.insert(party.name, party);
    }
    return byName;
}

QString partyLabel(const PartiesByName &parties, const QString &name) {
    const auto it = parties.constFind(name);
    // Without a matching party or a non-empty full name the short name is shown.
    if (it == parties.cend() || !it->fullName || it->fullName->isEmpty()) {
        return name;
    }
    return *it->fullName;
}

std::optional<Party> partyNamed(const PartiesByName &parties, const QString &name) {
    const auto it = parties.constFind(name);
    return it == parties.cend() ? std::nullopt : std::optional<Party>(*it);
}

// "Votes by Candidate": one row per candidate of the summary, most votes first.
void votesByCandidate(InspectorLines &out, const MapDataStore &data, const PrecinctVoteSummary &summary) {
    out << line(Kind::ListTitle, QStringLiteral("Votes by Candidate"));
    std::vector<std::pair<QString, qint64>> rows(summary.votes.begin(), summary.votes.end());
    // Most votes first; ties keep the summary's order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    const QList<Candidate> &candidates = data.candidates().get();
    for (const auto &[id, votes] : rows) {
        const Candidate *candidate = candidateById(candidates, id);
        // Candidates missing from the list show as "Unknown"; the highlight comes from
        // summary.leaderId, not from the row's position.
        out << voteLine(VoteRowData{candidate ? candidate->name : QStringLiteral("Unknown"), partyOfCandidate(data, id),
                                    votes, percentOf(votes, summary.total), summary.leaderId == id, std::nullopt});
    }
}

void seatsByParty(InspectorLines &out, const HouseSeatSummary &seats, const PartiesByName &parties) {
    out << line(Kind::ListTitle, QStringLiteral("Seats"));
    out << line(Kind::Info, QStringLiteral("Total Seats"), formatNumber(seats.totalSeats));
    std::vector<std::pair<QString, int>> rows(seats.seatsByParty.begin(), seats.seatsByParty.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // After the descending sort the first row, the party with the most seats, is the one
    // highlighted.
    bool first = true;
    for (const auto &[name, count] : rows) {
        out << voteLine(VoteRowData{partyLabel(parties, name), partyNamed(parties, name), count,
                                    percentOf(count, seats.totalSeats), first, std::nullopt});
        first = false;
    }
}

void votesByParty(InspectorLines &out, const InsertionOrderedMap<QString, qint64> &partyVotes, qint64 total,
                  const PartiesByName &parties, const InsertionOrderedMap<QString, QStringList> &candidatesByParty) {
    out << line(Kind::ListTitle, QStringLiteral("Votes by Party"));
    std::vector<std::pair<QString, qint64>> rows;
    for (const auto &[name, votes] : partyVotes) {
        // Parties with no votes get no row.
        if (votes > 0) {
            rows.emplace_back(name, votes);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    bool first = true;
    for (const auto &[name, votes] : rows) {
        std::optional<QString> detail;
        // The detail appears only for parties with a candidate entry, shortened to two names plus
        // a count.
        if (const QStringList *names = candidatesByParty.find(name)) {
            detail = candidateListLabel(*names);
        }
        out << voteLine(VoteRowData{partyLabel(parties, name), partyNamed(parties, name), votes,
                                    percentOf(votes, total), first, detail});
        first = false;
    }
}

void currentElection(InspectorLines &out, const MapDataStore &data, const PrecinctVoteSummary &summary,
                     const std::optional<HouseSeatSummary> &seats) {
    const PartiesByName parties = partiesByName(data);
    out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(summary.total)) << line(Kind::Divider);
    // Without seats (any contest other than US House) the view is only the candidate rows, with no
    // party section.
    if (!seats) {
        votesByCandidate(out, data, summary);
        return;
    }
    // A House contest shows seats by party statewide, but the single winner when one district is
    // focused, since a district has just one seat.
    if (!data.focusPrecincts().get()) {
        seatsByParty(out, *seats, parties);
    } else {
        out << line(Kind::ListTitle, QStringLiteral("Winner"));
        const Candidate *leader =
            summary.leaderId ? candidateById(data.candidates().get(), *summary.leaderId) : nullptr;
        // A missing or unknown leader id shows an em dash instead of a winner row.
        if (leader == nullptr) {
            out << line(Kind::Muted, QStringLiteral("\u2014"));
        } else {
            out << voteLine(VoteRowData{leader->name, partyOfCandidate(data, leader->id), summary.leaderVotes,
                                        percentOf(summary.leaderVotes, summary.total), true, std::nullopt});
        }
    }
    out << line(Kind::Gap);
    // Party totals and the candidate names of each party are built in the same party order and
    // handed together to votesByParty.
    const auto partyVotes = partyVotesIn(data, summary);
    InsertionOrderedMap<QString, QStringList> candidates;
    for (const auto &[name, votes] : partyVotes) {
        candidates.set(name, partyCandidatesIn(data, summary, name));
    }
    votesByParty(out, partyVotes, summary.total, parties, candidates);
}

QString upperLayerName(LayerType layer) { return layerRegionNoun(layer).toUpper(); }

// "<election> <contest>" of the map shown ("This election" without a selected election).
QString thisElectionLabel(const ElectionStore &elections, const MapDataStore &data) {
    const auto &contest = data.selectedContest().get();
    // With no contest the label ends in a space, which callers trim.
    return elections.selectedElection().get().value_or(QStringLiteral("This election")) + QLatin1Char(' ') +
           (contest ? contest->label() : QString());
}

// "<compared election> <compared contest>".
QString comparedElectionLabel(const MapStateStore &state, const MapDataStore &data) {
    const auto &contest = data.comparisonContest().get();
    return state.comparisonElection().get().value_or(QString()) + QLatin1Char(' ') +
           (contest ? contest->label() : QString());
}

// The compared election's statewide (or focused district's) results.
void comparedElection(InspectorLines &out, const MapDataStore &data, const std::optional<ComparisonStateTotals> &totals) {
    // Without compared totals the row says whether they are still being read or no election has
    // been picked.
    if (!totals) {
        out << line(Kind::Muted, data.comparisonLoading().get() ? QStringLiteral("Reading\u2026")
                                                                 : QStringLiteral("Select the election to compare against."));
        return;
    }
    const RegionPartyVotes &votes = totals->votes;
    const auto &contest = data.comparisonContest().get();
    const bool isHouse = contest && contest->office == QStringLiteral("US House");
    const PartiesByName &parties = totals->partiesByName;
    out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(votes.total));
    // Unplaced compared votes are noted only in the statewide view, not when one district is
    // focused.
    if (const qint64 unplaced = data.comparisonUnplacedVotes().get(); unplaced > 0 && !data.focusPrecincts().get()) {
        out << line(Kind::Muted, formatNumber(unplaced) +
                                     (unplaced == 1 ? QStringLiteral(" compared vote") : QStringLiteral(" compared votes")) +
                                     QStringLiteral(" could not be placed on this map (precincts without a boundary or "
                                                    "outside it): counted statewide, in no county, district or group."));
    }
    out << line(Kind::Divider);
    // A focused district in a House contest shows the compared winner found by leaderOf; otherwise
    // seat counts appear when the totals carry them.
    if (isHouse && data.focusPrecincts().get()) {
        out << line(Kind::ListTitle, QStringLiteral("Winner"));
        if (const std::optional<LeadingCandidate> leader = leaderOf(votes)) {
            out << voteLine(VoteRowData{leader->name, partyNamed(parties, leader->party), leader->votes,
                                        percentOf(leader->votes, votes.total), true, std::nullopt});
        } else {
            out << line(Kind::Muted, QStringLiteral("\u2014"));
        }
        out << line(Kind::Gap);
    } else if (totals->seats) {
        seatsByParty(out, *totals->seats, parties);
        out << line(Kind::Gap);
    }
    // House contests end with votes by party plus candidate names; other contests list every
    // candidate across all parties instead.
    if (isHouse) {
        votesByParty(out, votes.votesByParty, votes.total, parties, candidateNamesByParty(votes));
        return;
    }
    out << line(Kind::ListTitle, QStringLiteral("Votes by Candidate"));
    struct Row {
        QString party;
        QString name;
        qint64 votes;
    };
    std::vector<Row> rows;
    for (const auto &[party, candidates] : votes.candidateVotesByParty) {
        for (const auto &[name, count] : candidates) {
            // Candidates with no votes are skipped; the first row after the stable sort is
            // highlighted.
            if (count > 0) {
                rows.push_back(Row{party, name, count});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.votes > b.votes; });
    bool first = true;
    for (const Row &row : rows) {
        out << voteLine(VoteRowData{row.name, partyNamed(parties, row.party), row.votes, percentOf(row.votes, votes.total),
                                    first, std::nullopt});
        first = false;
    }
}

// While a load or contest switch runs, the loaded numbers belong to the previous map: only
// the name of the item being loaded and the loading state are shown.
InspectorLines loadingLines(Stores &stores) {
    const auto &subItem = stores.election().selectedSubItem().get();
    InspectorLines out;
    out << line(Kind::Heading, subItem ? subItem->name : QStringLiteral("State"));
    out << line(Kind::Muted, QStringLiteral("Loading\u2026"));
    return out;
}

// The regions brushed in the chart, summed as a custom group of their precincts would be.
InspectorLines brushLines(Stores &stores, const RegionBrush &brush) {
    MapDataStore &data = stores.mapData();
    MapStateStore &state = stores.mapState();
    (void)data.dataVersion().get();
    (void)data.customVersion().get();
    (void)data.comparisonVersion().get();
    // A comparison is resolved only in a comparison fill mode, and whether one exists tells
    // summarizeBrush what to sum.
    const std::optional<ComparisonSpec> spec =
        isComparisonFillMode(state.fillMode().get()) ? data.resolveComparison().spec : std::nullopt;
    const BrushSummary sums = summarizeBrush(data, brush.layer, brush.ids, spec.has_value());
    const int count = int(brush.ids.size());
    InspectorLines out;
    out << line(Kind::Heading, QLocale::c().toString(count) + QLatin1Char(' ') + regionNoun(brush.layer, count));
    const auto &contest = data.selectedContest().get();
    // The contest label is appended only outside comparison, where the sections below carry their
    // own labels.
    out << line(Kind::Kind, spec || !contest ? QStringLiteral("SELECTED IN THE CHART")
                                             : QStringLiteral("SELECTED IN THE CHART \u00B7 ") + contest->label());
    out << line(Kind::Muted, sums.text(brush.layer));
    out << line(Kind::Muted, QStringLiteral("Esc in the chart clears the selection."));
    // The Precincts row is left out when the brushed regions are themselves precincts.
    if (brush.layer != LayerType::precinct) {
        out << line(Kind::Info, QStringLiteral("Precincts"), formatNumber(qint64(sums.precincts.size())));
    }
    // Without a summary the view stops at "No Data", before any comparison rows.
    if (!sums.summary) {
        out << line(Kind::Muted, QStringLiteral("No Data"), {}, true);
        return out;
    }
    const PrecinctVoteSummary &summary = *sums.summary;
    const PartiesByName parties = partiesByName(data);
    out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(summary.total)) << line(Kind::Divider);
    // Shared by the plain and comparison views: votes by party, a gap, then votes by candidate.
    const auto thisElection = [&] {
        const auto partyVotes = partyVotesIn(data, summary);
        InsertionOrderedMap<QString, QStringList> candidates;
        for (const auto &[name, votes] : partyVotes) {
            candidates.set(name, partyCandidatesIn(data, summary, name));
        }
        votesByParty(out, partyVotes, summary.total, parties, candidates);
        out << line(Kind::Gap);
        votesByCandidate(out, data, summary);
    };
    if (!spec) {
        thisElection();
        return out;
    }
    const QString comparedLabel = comparedElectionLabel(state, data).trimmed();
    InspectorLine headline = line(Kind::SwingHeadline);
    headline.headline = swingHeadline(data, *spec, summary, sums.compared, comparedLabel, state.palette().get());
    out << headline << line(Kind::Gap);
    out << line(Kind::Section, thisElectionLabel(stores.election(), data).trimmed(), QStringLiteral("this election"));
    thisElection();
    out << line(Kind::Divider);
    out << line(Kind::Section, comparedLabel, QStringLiteral("compared election"));
    // Brushed precincts without compared votes get a message instead of a second breakdown.
    if (!sums.compared) {
        out << line(Kind::Muted, QStringLiteral("No compared votes in these precincts."));
        return out;
    }
    const std::optional<ComparisonStateTotals> &totals = data.comparisonStateTotals().get();
    out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(sums.compared->total)) << line(Kind::Divider);
    // Party names come from the compared totals; with none, an empty map makes partyLabel show
    // bare names.
    votesByParty(out, sums.compared->votesByParty, sums.compared->total, totals ? totals->partiesByName : PartiesByName(),
                 candidateNamesByParty(*sums.compared));
    return out;
}

} // namespace

InspectorLines stateOverviewLines(Stores &stores) {
    MapDataStore &data = stores.mapData();
    MapStateStore &state = stores.mapState();
    ElectionStore &elections = stores.election();
    // While loading, the loaded numbers belong to the previous map, so only the placeholder is
    // built.
    if (data.isLoading().get()) {
        return loadingLines(stores);
    }
    InspectorLines out;
    const std::optional<PrecinctVoteSummary> summary = data.stateVoteSummary();
    if (!summary) {
        out << line(Kind::Centered, QStringLiteral("Select a cell on the map"));
        return out;
    }
    const bool inComparison = isComparisonFillMode(state.fillMode().get());
    const auto &contest = data.selectedContest().get();
    std::optional<HouseSeatSummary> seats;
    // Seats are counted only for a US House contest, which decides the branch currentElection
    // takes.
    if (contest && contest->office == QStringLiteral("US House")) {
        seats = data.houseSeatsIn(*summary);
    }
    const auto &subItem = elections.selectedSubItem().get();
    const QString stateName = subItem ? subItem->name : QStringLiteral("State");
    // With one district looked at alone ("Only See") the numbers are that district's: the
    // heading names it instead of the whole state.
    std::optional<RenderableCell> focused;
    // The district heading needs both the focus switch and a focus district id; if cellAt finds no
    // cell, the statewide heading is used.
    if (data.focusPrecincts().get()) {
        if (const std::optional<qint64> district = state.focusDistrictId().get()) {
            focused = data.cellAt(LayerType::congressionalDistrict, *district);
        }
    }
    if (focused) {
        // A blank district name shows as "District #" plus its id, e.g. "District #7".
        const QString name = focused->cell.name.trimmed().isEmpty() ? QStringLiteral("District #") + QString::number(focused->cell.id)
                                                                    : focused->cell.name;
        out << line(Kind::Heading, name);
        out << line(Kind::Kind, stateName.toUpper() + QStringLiteral(" \u00B7 ONLY THIS DISTRICT") +
                                    (inComparison || !contest ? QString() : QStringLiteral(" \u00B7 ") + contest->label()));
    } else {
        out << line(Kind::Heading, stateName);
        // In comparison mode the contest label is left off, since each section below is labelled.
        out << line(Kind::Kind, inComparison ? QStringLiteral("STATEWIDE")
                                             : QStringLiteral("STATEWIDE \u00B7 ") + (contest ? contest->label() : QString()));
    }
    if (!inComparison) {
        currentElection(out, data, *summary, seats);
        return out;
    }
    // Comparison mode: the swing, this election, then the compared one.
    const std::optional<ComparisonSpec> spec = data.resolveComparison().spec;
    const QString thisLabel = thisElectionLabel(elections, data).trimmed();
    const QString comparedLabel = comparedElectionLabel(state, data).trimmed();
    const std::optional<ComparisonStateTotals> totals = data.comparisonTotalsInView();
    // Without a resolved comparison there is no total line or swing headline, but both sections
    // still follow.
    if (spec) {
        out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(summary->total)) << line(Kind::Divider);
        InspectorLine headline = line(Kind::SwingHeadline);
        // The compared votes are the in-view totals, or none when they are missing.
        headline.headline = swingHeadline(data, *spec, *summary,
                                          totals ? std::optional<RegionPartyVotes>(totals->votes) : std::nullopt,
                                          comparedLabel, state.palette().get());
        out << headline << line(Kind::Gap);
    }
    out << line(Kind::Section, thisLabel, QStringLiteral("this election"));
    currentElection(out, data, *summary, seats);
    out << line(Kind::Divider);
    out << line(Kind::Section, comparedLabel, QStringLiteral("compared election"));
    comparedElection(out, data, totals);
    return out;
}

InspectorLines inspectorLines(Stores &stores) {
    MapDataStore &data = stores.mapData();
    MapStateStore &state = stores.mapState();
    // A chart brush takes precedence over a selected region, and it too shows the placeholder
    // while loading.
    if (const RegionBrush &brush = state.brushedRegions().get(); !brush.isEmpty()) {
        return data.isLoading().get() ? loadingLines(stores) : brushLines(stores, brush);
    }
    const std::optional<qint64> selected = state.selectedRegionId().get();
    if (!selected) {
        return stateOverviewLines(stores);
    }
    // Checked only after the no-selection branch, because stateOverviewLines makes its own loading
    // check.
    if (data.isLoading().get()) {
        return loadingLines(stores);
    }
    const LayerType layer = state.interactiveLayer().get();
    const std::optional<RenderableCell> cell = data.cellAt(layer, *selected);
    InspectorLines out;
    if (!cell) {
        out << line(Kind::Centered, QStringLiteral("Cell not found"));
        return out;
    }
    // The summary may be missing; the heading and kind rows are still shown.
    const std::optional<PrecinctVoteSummary> summary = data.aggregateVotesForRegion(layer, *selected);
    out << line(Kind::Heading, cell->cell.name);
    // A group cell names the active custom layer; other layers show the upper-case region noun and
    // the selected id.
    if (layer == LayerType::custom) {
        const std::optional<CustomLayer> &active = stores.customLayers().activeLayer().get();
        out << line(Kind::Kind, QStringLiteral("GROUP CELL \u00B7 ") + (active ? active->name : QString()));
    } else {
        out << line(Kind::Kind, upperLayerName(layer) + QStringLiteral(" #") + QString::number(*selected));
    }
    if (const std::optional<QString> partial = partialCoverageText(data, layer, *selected, cell->cell.name)) {
        out << line(Kind::Muted, *partial);
    }
    if (layer == LayerType::precinct) {
        const PrecinctRegions regions = data.regionsOfPrecinct(*selected);
        for (const InfoLine &row : precinctRegionRows(regions.counties, regions.districts)) {
            out << line(Kind::Info, row.label, row.value);
        }
        out << line(Kind::Divider);
    }
    if (summary) {
        out << line(Kind::Info, QStringLiteral("Total Votes"), formatNumber(summary->total)) << line(Kind::Divider);
    }
    const std::optional<ComparisonSpec> spec = data.resolveComparison().spec;
    // The order matters: a resolved comparison wins, then a "No-Residence-" precinct gets its note
    // even if it has a summary, then "No Data", and only then the candidate rows.
    if (summary && spec) {
        appendComparisonBreakdown(out, data, *spec, layer, *selected, *summary,
                                  thisElectionLabel(stores.election(), data).trimmed(),
                                  comparedElectionLabel(state, data).trimmed(), state.palette().get());
    } else if (layer == LayerType::precinct && cell->cell.name.startsWith(QStringLiteral("No-Residence-"))) {
        out << line(Kind::Muted, QStringLiteral("No residents: no votes were cast here."));
    } else if (!summary) {
        out << line(Kind::Muted, QStringLiteral("No Data"), {}, true);
    } else {
        votesByCandidate(out, data, *summary);
    }
    return out;
}

} // namespace ballotra
