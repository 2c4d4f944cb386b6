#pragma once
// The data behind the map: the renderable cells of every layer of the selected election
// and state, its contests, candidates and parties, the vote summary of every region, and
// the sums over them. Created on first use, from the election, map state and custom layer
// stores; follows the selection of ElectionStore from the moment it exists.
//
// Loading
// - A reaction on ElectionStore's selection loads one selection at a time. Selections that
//   arrive while a load or contest switch runs replace each other in `pendingSelection`;
//   only the newest is loaded next. Choosing the selection that is being (or was last)
//   loaded drops a pending one. A selection of none clears everything.
// - Every load, contest switch and clear ends by increasing `dataVersion`, whatever
//   happened; a load or switch also ends with `isBusy` and `isLoading` false. A failure is
//   logged ("Error loading selection (<election> - <item>): <error>", "Error switching
//   <file> to <label>: <error>"); what was published before it stays.
// - A clear that happens while a load or switch runs makes that operation stop at its next
//   wait without publishing anything more, so a cleared map stays empty.
// - National view: the states of National.db. State view: the counties and congressional
//   districts listed in the state's `state_regions` (all rows when it lists none), every
//   precinct, the contest picked for ElectionStore's `selectedOffice`, the membership maps
//   and one vote summary per precinct.
//
// Threads
// - Every observable and plain field belongs to the UI thread; all publishing happens there.
// - A state database's rows are read on the store's single reader thread: the load takes the
//   connection from DatabaseHelper on the UI thread and hands it wholly to that thread for
//   each read (the UI thread does not query it meanwhile). The national database's `states`
//   rows (one per state) are read on the UI thread.
// - Boundaries are decoded, projected and turned into paths on the worker pool (one thread
//   per core), in chunks; the UI thread only assembles and publishes the result. A state's
//   decoding starts as soon as its region rows are read and runs while its contest and
//   results are read; the publishing keeps the order described above.
// - A load starts inside the call that changed the selection (isBusy and isLoading are true
//   when it returns); each later step resumes from the UI thread's event loop, even when its
//   worker finished at once, so the event loop turns during every load. The store may be
//   destroyed while a step waits; the load then ends without touching it.
// - Callers of the coroutine operations (toRenderable) start the task in a statement of its
//   own and await it by name: g++ 12 destroys the by-value arguments of a coroutine call
//   twice when the call sits inside the co_await expression.
//
// Aggregation (Only precincts carry results; everything else is summed on request.)
// - aggregateVotesForRegion(layer, id) gives a region's summary, or none for no data. The
//   *empty summary* (PrecinctVoteSummary{}) is a region that counts but has no votes: a
//   "No-Residence-" precinct without results, or anything outside the focused district.
// - Focus: while `focusDistrictId` is set and the selected contest's office is exactly
//   "US House", `focusPrecincts` holds that district's precincts; precincts outside it count
//   as empty, and when `focusCandidateIds` is set (the candidates running in the district)
//   only their votes count.
// - Sums are computed on every call, one pass over the region's precinct list; they read
//   observables, so a view that calls them is rebuilt when the data change.

#include "core/geometry/map_projection.h"
#include "core/geometry/region_outline.h"
#include "core/reactive/reactive.h"
#include "models/candidate.h"
#include "models/custom_layer.h"
#include "models/election_contest.h"
#include "models/election_sub_item.h"
#include "models/geo_cell.h"
#include "models/insertion_ordered_map.h"
#include "models/layer_type.h"
#include "models/party.h"
#include "providers/comparison_data.h"
#include "providers/comparison_selection.h"
#include "providers/group_composition.h"
#include "providers/house_seat_summary.h"
#include "providers/precinct_vote_summary.h"
#include "providers/region_party_votes.h"
#include "providers/renderable_cell.h"
#include "repositories/election_repository.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTransform>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class QTimer;

namespace ballotra {

class ElectionStore;
class MapStateStore;
class CustomLayerStore;
class DatabaseHelper;

// The cells of each layer by region id (state, county, congressionalDistrict, precinct).
using CellsByLayer = QMap<LayerType, RenderableCellMap>;
// Region id → its vote summary, in the order the results were read.
using VoteSummaryMap = InsertionOrderedMap<qint64, PrecinctVoteSummary>;
// Party id → party, in the order the parties were read.
using PartiesById = InsertionOrderedMap<QString, Party>;
// Party short name → candidate ids, in candidate order.
using PartyCandidateIds = InsertionOrderedMap<QString, QStringList>;
// Precinct id → ids of the regions listing it.
using PrecinctRegionIds = QHash<qint64, QList<qint64>>;

// A selection waiting to be loaded.
struct PendingSelection {
    QString election;
    ElectionSubItem subItem;

    friend bool operator==(const PendingSelection &, const PendingSelection &) = default;
};

// The names of the counties and of the congressional districts that list a precinct, each
// sorted by code-unit order.
struct PrecinctRegions {
    QStringList counties;
    QStringList districts;

    friend bool operator==(const PrecinctRegions &, const PrecinctRegions &) = default;
};

class MapDataStore : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Observable = reactive::Observable<T>;
    template <typename T>
    using Derived = reactive::Derived<T>;

    // Registers, in this order, the selection reaction (which may start a load at once),
    // the comparison reaction (inputs: fill mode, compared election and contest label, the
    // selection's state code and election, the selected contest) and the custom-cell
    // reaction (inputs: the active custom layer and dataVersion; a rebuild runs 120 ms after
    // the last change).
    MapDataStore(ElectionStore &elections, MapStateStore &mapState, CustomLayerStore &customLayers,
                 QObject *parent = nullptr);
    ~MapDataStore() override;

    // --- Cells ---------------------------------------------------------------------------
    // States (national view).
    const Observable<RenderableCellList> &stateCells() const { return stateCells_; }
    // The loaded state's counties, congressional districts and precincts, in row order.
    const Observable<RenderableCellList> &countyCells() const { return countyCells_; }
    const Observable<RenderableCellList> &districtCells() const { return districtCells_; }
    const Observable<RenderableCellList> &precinctCells() const { return precinctCells_; }
    // Every loaded cell by layer and id (no entry for custom; see customCellsById).
    const Observable<CellsByLayer> &cellsByLayer() const { return cellsByLayer_; }
    // Union of the cell bounds that have a positive width and height; none when no cell has.
    const Observable<std::optional<QRectF>> &bounds() const { return bounds_; }
    // Projection of the loaded cells; the empty projection before any load (plain field).
    const geometry::MapProjection &projection() const { return projection_; }
    // Union of the bounds of the loaded state's precincts (none in the national view or
    // without precincts): where the data are, which can be a small part of the state.
    const Observable<std::optional<QRectF>> &precinctBounds() const { return precinctBounds_; }
    // How much of each county and congressional district of the loaded state its precincts
    // cover, by area: the summed areas of the precincts that list it over its own area,
    // clamped to [0, 1]. Published with the cells of a state load (empty otherwise); a region
    // whose own outline has no area has no entry.
    const Observable<QMap<LayerType, QHash<qint64, double>>> &coverage() const { return coverage_; }
    // Below this share a region counts as partly covered: the map hatches it and the
    // inspector and tooltip say how much the precincts cover.
    static constexpr double kFullCoverage = 0.95;
    // The coverage of a county or district; none for other layers or regions without entry.
    std::optional<double> coverageOf(LayerType layer, qint64 id) const;
    // The area enclosed by a fill path (outer rings less holes), in its units squared.
    static double pathArea(const QPainterPath &path);
    // Coverage of each region of `regions` by the precincts its entry of `members` lists.
    static QHash<qint64, double> coverageOf(const RenderableCellList &regions, const RenderableCellList &precincts,
                                            const RegionPrecinctMap &members);

    // --- Load state ----------------------------------------------------------------------
    // A load or contest switch is running.
    const Observable<bool> &isLoading() const { return isLoading_; }
    // How far the running load is, from 0 to 1, while the amount of work is known: decoding
    // the boundaries makes up the first 90% (by the share decoded so far), and it reaches 1
    // when the load publishes its cells, before isLoading turns false. None while the amount
    // is not known yet and outside a load.
    const Observable<std::optional<double>> &loadProgress() const { return loadProgress_; }
    // How far the running contest switch is, from 0 to 1: 0 when it starts, 0.1 once the
    // contest's candidates and parties are read, 1 once its results are read, just before
    // they are published; none when it ends and outside a switch.
    const Observable<std::optional<double>> &switchProgress() const { return switchProgress_; }
    // Increased by one at the end of every load, contest switch and clear.
    const Observable<qint64> &dataVersion() const { return dataVersion_; }
    // Plain fields.
    bool isBusy() const { return isBusy_; }
    const std::optional<PendingSelection> &pendingSelection() const { return pendingSelection_; }
    const std::optional<QString> &loadedElection() const { return loadedElection_; }
    const std::optional<ElectionSubItem> &loadedSubItem() const { return loadedSubItem_; }
    const std::optional<QString> &loadedStateDb() const { return loadedStateDb_; }
    bool hasElectionsTable() const { return hasElectionsTable_; }
    // The error of the last load or switch that failed, cleared when one starts (for the
    // command line; the map itself only logs failures).
    const std::optional<QString> &lastError() const { return lastError_; }

    // --- Contest and results -------------------------------------------------------------
    // Per state id (national view) or per precinct id (state view).
    const Observable<VoteSummaryMap> &voteSummaries() const { return voteSummaries_; }
    // Candidates of the current contest; a candidate with a district is named
    // "<name> (District <district>)".
    const Observable<QList<Candidate>> &candidates() const { return candidates_; }
    const Observable<PartiesById> &parties() const { return parties_; }
    // Candidate id → party id, for candidates that have one.
    const Observable<QHash<QString, QString>> &candidatePartyIds() const { return candidatePartyIds_; }
    // Party short name → candidate ids, for candidates whose party is known.
    const Observable<PartyCandidateIds> &partyCandidateIds() const { return partyCandidateIds_; }
    // Contests of the loaded state, by id.
    const Observable<QList<ElectionContest>> &contests() const { return contests_; }
    const Observable<std::optional<ElectionContest>> &selectedContest() const { return selectedContest_; }
    // Precinct ids of each county and congressional district, in row order.
    const Observable<RegionPrecinctMap> &countyPrecinctIds() const { return countyPrecinctIds_; }
    const Observable<RegionPrecinctMap> &districtPrecinctIds() const { return districtPrecinctIds_; }

    // --- Custom cells (published by the custom layer code; empty until a layer is active) --
    const Observable<RenderableCellList> &customCells() const { return customCells_; }
    const Observable<RenderableCellMap> &customCellsById() const { return customCellsById_; }
    const Observable<RegionPrecinctMap> &precinctsByGroup() const { return precinctsByGroup_; }
    const Observable<QHash<qint64, QColor>> &customCellColors() const { return customCellColors_; }
    const Observable<QHash<qint64, qint64>> &precinctToCustomCell() const { return precinctToCustomCell_; }
    const Observable<qint64> &customVersion() const { return customVersion_; }
    // How far a running rebuild of group cells is, from 0 to 1: the share of the groups being
    // rebuilt whose merged outline is done. 0 when the groups are handed to the workers, 1
    // just before the cells are published, none right after (and while no group is being
    // built: a rebuild that only reuses cells reports nothing).
    const Observable<std::optional<double>> &customRebuildProgress() const { return customRebuildProgress_; }

    // --- Comparison with another election (map_data_store_comparison.cpp) ------------------
    // Kept in step with the comparison picks of MapStateStore by the comparison reaction and
    // by the resync at the end of every load and contest switch. A load reads the compared
    // state database on a read-only connection of its own (on `comparisonReader_`), decodes
    // its precincts on the worker pool with the current projection, and matches and sums its
    // results there; the UI thread only publishes. Each load carries the key of the picks it
    // serves and a request number; after every wait it stops, changing nothing, when either
    // moved on (a newer pick, or a new map that needs matching again). Only the current load
    // clears `comparisonLoading`.
    //
    // Earlier results summed into the current county, congressionalDistrict and custom
    // regions (no entry for state or precinct). A compared precinct is placed in the current
    // precinct holding its centre (the first in list order) and counts in every county,
    // district and group that lists that precinct, as the current results do; so a region's
    // two sides add up the same precincts and an election compared with itself shows no swing.
    // Only a compared precinct whose centre lies in no current precinct counts in the county
    // and district holding its centre. The custom entry is published with every new set of
    // custom cells, in the same batch.
    const Observable<QMap<LayerType, RegionVotesMap>> &comparisonVotesByLayer() const { return comparisonVotesByLayer_; }
    // The earlier results of the compared precinct that contains each current precinct's centre.
    const Observable<RegionVotesMap> &comparisonPrecinctVotes() const { return comparisonPrecinctVotes_; }
    const Observable<bool> &comparisonLoading() const { return comparisonLoading_; }
    // Increased each time comparison data are stored or cleared.
    const Observable<qint64> &comparisonVersion() const { return comparisonVersion_; }
    const Observable<QList<ElectionContest>> &comparisonContests() const { return comparisonContests_; }
    const Observable<std::optional<ElectionContest>> &comparisonContest() const { return comparisonContest_; }
    // Short names of the compared contest's parties.
    const Observable<QSet<QString>> &comparisonParties() const { return comparisonParties_; }
    const Observable<std::optional<ComparisonStateTotals>> &comparisonStateTotals() const { return comparisonStateTotals_; }
    // Plain fields: identity of the comparison last requested, and the compared database as
    // "<election>/<file>".
    const std::optional<QString> &comparisonKey() const { return comparisonKey_; }
    const std::optional<QString> &comparisonDbPath() const { return comparisonDbPath_; }
    const std::vector<BaselinePoint> &baselinePoints() const;

    // The earlier results of a region: the matched precinct's for the precinct layer, the sum
    // for county, congressionalDistrict and custom; none for state and where absent. Tracked.
    std::optional<RegionPartyVotes> comparisonVotesFor(LayerType layer, qint64 regionId) const;
    // The compared votes placed in these precincts, summed: what a custom group of exactly
    // these precincts compares with. None without a comparison or without a vote placed there.
    // Untracked (comparisonVersion tells when it changes).
    std::optional<RegionPartyVotes> comparisonVotesPlacedIn(std::span<const qint64> precinctIds) const;
    // RegionPartyVotes::shareOf(party) of comparisonVotesFor; none without a record.
    std::optional<double> comparisonShareFor(LayerType layer, qint64 regionId, const QString &party) const;
    // The party's share of the summary now: the votes of its candidates (partyCandidateIds)
    // over the total; 0 for a total of 0 or less or a party without candidates. Tracked.
    double partyShareIn(const PrecinctVoteSummary &summary, const QString &party) const;
    // The compared statewide totals; while a district is focused, the district's sum instead
    // (a record with total 0 when it has none), without seats.
    std::optional<ComparisonStateTotals> comparisonTotalsInView() const;
    // Empties every comparison field except the key and the loading flag, which are the
    // caller's; increases comparisonVersion.
    void clearComparisonData();

    // The compared contest: among `contests` without the one labelled like `excluded`, the
    // first labelled `requestedLabel`; else pickContest of them and `office` ("President"
    // without one).
    static std::optional<ElectionContest> resolveComparisonContest(const QList<ElectionContest> &contests,
                                                                   const std::optional<ElectionContest> &excluded,
                                                                   const std::optional<QString> &office,
                                                                   const std::optional<QString> &requestedLabel);
    // Each point's votes added to the region that contains its position (one hit test per
    // point through a SpatialIndex over the regions); regions with a total above 0 only.
    // Empty when the regions have no bounds or there are no points. Any thread.
    static QHash<qint64, RegionPartyVotes> aggregateBaselineInto(const RenderableCellList &regions,
                                                                 const std::vector<BaselinePoint> &points);
    // Each current precinct takes the votes of the compared cell containing its centre
    // (stored centre projected with `projection`, else the centre of its bounds). `unmatched`
    // counts the precincts left without. Any thread.
    static QHash<qint64, RegionPartyVotes>
    matchPrecinctsToComparison(const RenderableCellList &precincts, const geometry::MapProjection &projection,
                               const RenderableCellList &comparedCells,
                               const InsertionOrderedMap<qint64, RegionPartyVotes> &votes, int *unmatched = nullptr);
    // Compared votes with results that could not be placed on this map: precincts without a
    // boundary (or one without area), and precincts whose centre lies in no current precinct,
    // county or district. They count in the compared statewide totals only. 0 without a
    // comparison.
    const Observable<qint64> &comparisonUnplacedVotes() const { return comparisonUnplacedVotes_; }
    // ComparisonSelection::resolve over this store and the two stores it was built from.
    ComparisonSelection resolveComparison() const;
    // ComparisonSelection::comparableElections for the selected database.
    QStringList comparableElections() const;
    // Runs a nested event loop until no comparison load runs (command line, benchmarks).
    void waitUntilComparisonIdle();

    // --- Counties and precincts of the whole country (map_data_store_national.cpp) ---------
    // In the national view, showing the county or precinct layer loads the counties and
    // precincts of every state database of the election found on this computer, as one load
    // (isBusy and isLoading true, loadProgress = states done / states, dataVersion + 1 at the
    // end). Each state's rows are read on a read-only connection of their own and decoded on
    // the worker pool with the projection its outline was drawn with: the national projection
    // for the mainland, the state's own one followed by its inset placement for Alaska and
    // Hawaii, so every precinct lies inside its state's outline. The presidential contest of
    // each database is read (its only contest in a database without an `elections` table).
    // The cells and the vote summaries are published into countyCells, precinctCells,
    // cellsByLayer, voteSummaries (beside the statewide summaries, which keep their ids) and
    // countyPrecinctIds. A row whose id another state (or a state row) already took gets a
    // fresh id above every id read, together with its results and memberships.
    // States without a database here, or whose database cannot be read (logged), keep their
    // outline only: their area draws as no data. A selection made meanwhile stops the load at
    // the next state, publishes nothing, and is loaded next.
    // While that load runs: how many of the states with a database here are read, of how many
    // (the map keeps showing the state outlines meanwhile); none otherwise.
    struct StatesLoaded {
        int done = 0;
        int all = 0;
        friend bool operator==(const StatesLoaded &, const StatesLoaded &) = default;
    };
    const Observable<std::optional<StatesLoaded>> &nationalStatesLoading() const { return nationalStatesLoading_; }
    // Comparisons in the national view (once its counties or precincts are loaded): each state
    // read is compared with the compared election's database of the same state code, one
    // state at a time on the worker pool, with a state map's matching (state_comparison.h) in
    // the plane its outline was projected in. The results fill the same fields as a state
    // map's comparison: precincts and counties as there, and each state compared takes its
    // database's statewide results (comparisonVotesFor(state, id)); comparisonStateTotals is
    // the sum over the states compared. A state without a counterpart has no compared votes,
    // so it draws as no data. comparisonContest is the contest chosen in the first state
    // compared; its label is the one asked of every state.
    bool hasNationalDetail() const { return nationalDetail_; }
    // The states whose database the last national detail load read; the others draw as no
    // data under the county and precinct layers. Empty outside the national view.
    const QSet<qint64> &nationalStatesRead() const { return nationalStatesRead_; }

    // --- Custom cells (map_data_store_custom.cpp) ------------------------------------------
    // Rebuilt 120 ms after the last change of the active custom layer or of dataVersion: one
    // cell per group (outline = the merged outline of its precincts' rings, fill = the same
    // loops filled odd-even, which covers exactly its precincts; bounds = the union; (0,0,0,0)
    // when none of its precincts has a cell), published with the colours, the memberships and
    // the groups' compared votes in one batch with customVersion + 1. Only groups whose
    // precinct set object changed are rebuilt, on the worker pool, and a group built before on
    // the same map merges only the precincts that joined or left into its kept outline edges,
    // so a click costs the changed precincts, not the group's size. A new title only renames
    // the cell; a colour change rebuilds nothing. A rebuild overtaken by a newer one publishes
    // nothing.
    //
    // The counties and districts whose precincts are all among `precinctIds`, and the rest.
    GroupComposition compositionOf(const PrecinctIdSet &precinctIds) const;
    // The precincts a click on a region stands for: every precinct with results (state), the
    // region's list (county, district, custom group), the id itself when it has a cell
    // (precinct); an empty list otherwise.
    std::vector<qint64> precinctIdsOfCell(LayerType layer, qint64 id) const;
    // The sum over these precincts with the aggregation's rules (the editor's group totals,
    // before the group's cell is rebuilt).
    std::optional<PrecinctVoteSummary> aggregateVotesOf(std::span<const qint64> precinctIds) const {
        return aggregate(precinctIds);
    }
    // How many group cells have been built so far (tests and benchmarks).
    qint64 groupCellsBuilt() const { return groupCellsBuilt_; }

    // --- Operations ----------------------------------------------------------------------
    // Called by the contest menu. Remembers the contest's office in ElectionStore (so the
    // next state loaded picks the same office); switches to it only when a state database
    // with an `elections` table is loaded, nothing is running, and it is not the contest
    // shown.
    void setContest(const ElectionContest &contest);
    // Empties every loaded field, increases dataVersion and closes the election's
    // connections. Runs on its own when the selection becomes none.
    void clearData();
    // The cell of `layer` with this id: among the custom cells for custom, else in
    // cellsByLayer; none when there is no such cell. Tracked read.
    std::optional<RenderableCell> cellAt(LayerType layer, qint64 id) const;

    // --- Aggregation ---------------------------------------------------------------------
    // The region's summary, or none when there is no data:
    // - precinct: its own summary; without one, the empty summary for a "No-Residence-"
    //   precinct that has a cell, else none. While a district is focused, a precinct
    //   outside it is empty, and one inside counts only the district's candidates.
    // - county, congressionalDistrict, custom: the sum over its precinct list; none when it
    //   has no list or an empty one.
    // - state: in the national view, the state's own statewide results (none when it has
    //   none); otherwise the sum over every precinct summary (the id is not used).
    // A sum whose total is 0 is none, or the empty summary while a district is focused.
    std::optional<PrecinctVoteSummary> aggregateVotesForRegion(LayerType layer, qint64 id) const;
    // The sum over every loaded summary (the whole state, or the whole country in the
    // national view), with the focus rules.
    std::optional<PrecinctVoteSummary> stateVoteSummary() const;
    // Names of the counties and districts that list the precinct (ids without a cell are
    // dropped), each sorted by code-unit order.
    PrecinctRegions regionsOfPrecinct(qint64 precinctId) const;
    // HouseSeatSummary::compute with the current candidates, parties and party ids.
    HouseSeatSummary houseSeatsIn(const PrecinctVoteSummary &summary) const;
    // The colour of the candidate's party; none when the id is none or either lookup fails.
    std::optional<QColor> partyColorForCandidate(const std::optional<QString> &candidateId) const;

    // Precincts of the focused district (empty when it lists none) while a district is
    // focused and the contest's office is "US House"; none otherwise.
    const Derived<std::optional<QSet<qint64>>> &focusPrecincts() const { return focusPrecincts_; }
    // The candidates whose "District <district>" equals the focused district cell's name;
    // none without focus, without that cell, or when no candidate matches.
    const Derived<std::optional<QSet<QString>>> &focusCandidateIds() const { return focusCandidateIds_; }
    // Precinct id → ids of the counties (districts) listing it, in map order.
    const Derived<PrecinctRegionIds> &precinctCounties() const { return precinctCounties_; }
    const Derived<PrecinctRegionIds> &precinctDistricts() const { return precinctDistricts_; }

    // For each precinct of `precinctVotes` whose total is at least 1: its total, its votes
    // by party short name (candidates listed in `partyOfCandidate`, candidate id → party
    // name) and, for those also in `nameOfCandidate` (candidate id → display name) with
    // more than 0 votes, its candidate votes by party.
    static InsertionOrderedMap<qint64, RegionPartyVotes>
    votesByPrecinctId(const PrecinctVoteMap &precinctVotes, const QHash<QString, QString> &partyOfCandidate,
                      const QHash<QString, QString> &nameOfCandidate);
    // The sum of the records' totals, party votes and candidate votes.
    static RegionPartyVotes sumRegionVotes(std::span<const RegionPartyVotes> records);
    // Candidate id → the sum of its votes over every map.
    static CandidateVotes candidateTotals(const PrecinctVoteMap &voteMaps);
    // The party records, their sum and the candidate totals of a contest's results read in
    // one pass: what votesByPrecinctId, sumRegionVotes over its records and candidateTotals
    // give for loadPrecinctVoteMap's map of the same rows, without that map in between. Empty
    // on any failure, as that map is.
    struct PartyVotes {
        InsertionOrderedMap<qint64, RegionPartyVotes> byPrecinct;
        RegionPartyVotes total;
        CandidateVotes candidateTotals;
    };
    static PartyVotes readPartyVotes(DbConnection &connection, std::optional<qint64> contestId,
                                     const QHash<QString, QString> &partyOfCandidate,
                                     const QHash<QString, QString> &nameOfCandidate);
    // For each region in map order and each precinct of its list, the region's id appended
    // to the precinct's list.
    static PrecinctRegionIds invert(const RegionPrecinctMap &regions);

    // --- Helpers shared with comparisons and custom cells ----------------------------------
    // None for no contests; else the first regular contest of `office`, else the first of
    // `office`, else the first contest.
    static std::optional<ElectionContest> pickContest(const QList<ElectionContest> &contests, const QString &office);
    // Fitted to the (latitude, longitude) of every cell that has both centre coordinates;
    // the empty projection when none has.
    static geometry::MapProjection projectionFor(std::span<const GeoCell> cells);
    // Union of the bounds of positive width and height; none when no cell has such bounds.
    static std::optional<QRectF> boundsOf(const RenderableCellList &cells);
    // Decodes and projects, with the current projection, the cells that have a boundary,
    // keeping only those whose bounds have a positive width and height, in input order.
    // Runs on the worker pool; resumes on the UI thread.
    QCoro::Task<RenderableCellList> toRenderable(std::vector<GeoCell> cells);

    // The threads that decode boundaries (one per core).
    QThreadPool &workers() { return workers_; }

    // Runs a nested event loop until no load or contest switch runs and none is pending.
    // For the command line and benchmarks, which have nothing else to do meanwhile; views
    // follow isLoading and dataVersion instead.
    void waitUntilIdle();

private:
    // The three reactions.
    void onSelectionChanged();
    void onComparisonInputsChanged();
    void scheduleCustomCellRebuild();

    // Loading (map_data_store_loading.cpp).
    QCoro::Task<> drainPendingSelection();
    QCoro::Task<> loadSelection(QString election, ElectionSubItem subItem);
    QCoro::Task<> loadNationalView(qint64 generation);
    QCoro::Task<> loadStateView(QString file, qint64 generation);
    QCoro::Task<> switchContest(ElectionContest contest);
    void loadElectionMetadata(const QString &election);
    void publishContestMetadata(const std::vector<Candidate> &candidates, const std::vector<Party> &parties);
    void setPartyMaps(const QList<Candidate> &candidates, const PartiesById &parties);
    // Ends a load or switch: isBusy false, dataVersion + 1, isLoading false (one batch),
    // then the comparison resync.
    void finishOperation(const std::optional<QString> &stateCode);
    // Decodes every cell with a boundary on the worker pool, in order.
    // With `reportProgress`, loadProgress follows the decoded share.
    QCoro::Task<std::vector<RenderableCell>> decodeCells(std::shared_ptr<const std::vector<GeoCell>> cells,
                                                          geometry::MapProjection projection, bool keepEmpty,
                                                          bool reportProgress = false);

    // Comparison and custom cells: the steps their own code fills in.
    void syncComparison(const std::optional<QString> &comparisonElection,
                        const std::optional<QString> &comparisonContestLabel,
                        const std::optional<ElectionContest> &currentContest,
                        const std::optional<QString> &currentElection, bool inComparisonMode,
                        const std::optional<QString> &stateCode, bool force = false);
    void resyncComparison(const std::optional<QString> &stateCode);
    void rebuildCustomCells();
    // Comparison steps (map_data_store_comparison.cpp).
    QCoro::Task<> loadComparison(QString election, QString file, QString key, std::optional<ElectionContest> excluded,
                                 std::optional<QString> office, std::optional<QString> requestedLabel, qint64 request);
    bool comparisonCurrent(const QString &key, qint64 request) const;
    void endComparisonLoad(const QString &key, qint64 request);
    // The custom entry of comparisonVotesByLayer for these groups: each group's sum of the
    // compared votes placed in its precincts (groups with a total above 0). Groups whose
    // precinct set object is unchanged since the last call reuse their sum. Empty without a
    // comparison.
    QHash<qint64, RegionPartyVotes> customComparisonSums(std::span<const GroupCell> groups);
    // The groups behind the published custom cells (id and precinct set only).
    std::vector<GroupCell> publishedGroups() const;
    QCoro::Task<> runCustomRebuild();
    // A group's cell and the kept edges of its outline. With `previous` (the cache entry of
    // the group's last build on the same map), only the precincts that joined or left since
    // are merged into its kept edges; otherwise every precinct is.
    struct GroupBuild {
        RenderableCell cell;
        std::shared_ptr<const geometry::OutlineEdges> edges;
    };
    struct GroupCellCacheEntry;
    static GroupBuild buildGroupCell(const GroupCell &group, const RenderableCellMap &precincts,
                                     const GroupCellCacheEntry *previous);

    // Counties and precincts of the whole country (map_data_store_national.cpp).
    void onNationalLayersChanged();
    QCoro::Task<> loadNationalDetail();
    // The key of the national comparison these picks ask for; none when the national map with
    // its states' counties or precincts is not shown or nothing is compared (syncComparison
    // then treats the picks as a state map's).
    std::optional<QString> nationalComparisonKey(const std::optional<QString> &comparisonElection,
                                                 const std::optional<QString> &comparisonContestLabel,
                                                 bool inComparisonMode) const;
    QCoro::Task<> loadNationalComparison(QString election, QString key, std::optional<QString> requestedLabel,
                                         qint64 request);
    // How a state's outline was placed on the national map: its projection, then a transform
    // (the identity on the mainland).
    struct StatePlacement {
        geometry::MapProjection projection;
        QTransform transform;
    };
    // Records the placement of every national state row: `insets` are the inset rows (each
    // with its own projection), placed for the mainland bounds `mainBounds`.
    void recordStatePlacements(const std::vector<GeoCell> &mainland, const std::vector<GeoCell> &insets,
                               const std::vector<RenderableCell> &unplacedInsets, const std::optional<QRectF> &mainBounds);

    // Aggregation (map_data_store_aggregation.cpp).
    std::optional<PrecinctVoteSummary> aggregate(std::span<const qint64> precinctIds) const;
    std::optional<PrecinctVoteSummary> aggregateAll() const;
    std::optional<QSet<qint64>> computeFocusPrecincts() const;
    std::optional<QSet<QString>> computeFocusCandidateIds() const;

    ElectionStore &elections_;
    MapStateStore &mapState_;
    CustomLayerStore &customLayers_;
    DatabaseHelper &databases_;
    ElectionRepository repository_;
    QThreadPool workers_;
    // The one thread that queries state databases, so a connection is never used by two
    // threads and its reads overlap the decoding on `workers_`.
    QThreadPool reader_;

    Observable<RenderableCellList> stateCells_;
    Observable<RenderableCellList> countyCells_;
    Observable<std::optional<QRectF>> precinctBounds_;
    Observable<QMap<LayerType, QHash<qint64, double>>> coverage_;
    Observable<RenderableCellList> districtCells_;
    Observable<RenderableCellList> precinctCells_;
    Observable<CellsByLayer> cellsByLayer_;
    Observable<std::optional<QRectF>> bounds_;
    geometry::MapProjection projection_;
    Observable<bool> isLoading_{false};
    Observable<std::optional<double>> loadProgress_;
    Observable<std::optional<double>> switchProgress_;
    Observable<qint64> dataVersion_{0};
    Observable<VoteSummaryMap> voteSummaries_;
    Observable<QList<Candidate>> candidates_;
    Observable<PartiesById> parties_;
    Observable<QHash<QString, QString>> candidatePartyIds_;
    Observable<PartyCandidateIds> partyCandidateIds_;
    Observable<QList<ElectionContest>> contests_;
    Observable<std::optional<ElectionContest>> selectedContest_;
    Observable<RegionPrecinctMap> countyPrecinctIds_;
    Observable<RegionPrecinctMap> districtPrecinctIds_;

    Observable<RenderableCellList> customCells_;
    Observable<RenderableCellMap> customCellsById_;
    Observable<RegionPrecinctMap> precinctsByGroup_;
    Observable<QHash<qint64, QColor>> customCellColors_;
    Observable<QHash<qint64, qint64>> precinctToCustomCell_;
    Observable<qint64> customVersion_{0};
    Observable<std::optional<double>> customRebuildProgress_;

    bool hasElectionsTable_ = false;
    std::optional<QString> loadedStateDb_;
    std::optional<QString> loadedElection_;
    std::optional<ElectionSubItem> loadedSubItem_;
    bool isBusy_ = false;
    std::optional<PendingSelection> pendingSelection_;
    std::optional<QString> lastError_;
    // Identity of the comparison last requested.
    std::optional<QString> comparisonKey_;
    std::optional<QString> comparisonDbPath_;
    std::shared_ptr<const std::vector<BaselinePoint>> baselinePoints_;
    // Increased by every comparison load started (and every clear of the key), so a load for
    // an unchanged key started before a new map was loaded does not publish for it.
    qint64 comparisonRequest_ = 0;
    Observable<QMap<LayerType, RegionVotesMap>> comparisonVotesByLayer_;
    Observable<RegionVotesMap> comparisonPrecinctVotes_;
    // Current precinct id → the compared votes placed in it (see comparisonVotesByLayer).
    std::shared_ptr<const QHash<qint64, RegionPartyVotes>> comparisonPlacedVotes_;
    struct CustomComparisonEntry {
        PrecinctIdSet precinctIds;
        RegionPartyVotes votes;
    };
    QHash<qint64, CustomComparisonEntry> customComparisonCache_;
    Observable<qint64> comparisonUnplacedVotes_{0};
    Observable<bool> comparisonLoading_{false};
    Observable<qint64> comparisonVersion_{0};
    Observable<QList<ElectionContest>> comparisonContests_;
    Observable<std::optional<ElectionContest>> comparisonContest_;
    Observable<QSet<QString>> comparisonParties_;
    Observable<std::optional<ComparisonStateTotals>> comparisonStateTotals_;
    // The one thread that reads compared databases.
    QThreadPool comparisonReader_;
    // Increased by every clear; a load or switch that sees it move stops publishing.
    qint64 clearGeneration_ = 0;

    QTimer *customRebuildTimer_ = nullptr;
    // Group id → its built cell and what it was built from (set identity, title).
    struct GroupCellCacheEntry {
        RenderableCell cell;
        PrecinctIdSet precinctIds;
        QString title;
        std::shared_ptr<const geometry::OutlineEdges> edges;
    };
    QHash<qint64, GroupCellCacheEntry> groupCellCache_;
    qint64 groupCellCacheVersion_ = -1;
    qint64 customRebuildGeneration_ = 0;
    qint64 groupCellsBuilt_ = 0;

    Derived<std::optional<QSet<qint64>>> focusPrecincts_;
    Derived<std::optional<QSet<QString>>> focusCandidateIds_;
    Derived<PrecinctRegionIds> precinctCounties_;
    Derived<PrecinctRegionIds> precinctDistricts_;

    // State id → how its outline sits on the national map (national view only).
    QHash<qint64, StatePlacement> statePlacements_;
    bool nationalDetail_ = false;
    QSet<qint64> nationalStatesRead_;
    Observable<std::optional<StatesLoaded>> nationalStatesLoading_;
    // Where each state read sits in precinctCells and countyCells (national view).
    struct NationalStateRange {
        qint64 stateId = 0;
        QString dbName;
        std::size_t precinctBegin = 0, precinctEnd = 0, countyBegin = 0, countyEnd = 0;
    };
    std::vector<NationalStateRange> nationalRanges_;

    // Declared last: destroyed first, before anything they read.
    std::unique_ptr<reactive::Reaction> selectionReaction_;
    std::unique_ptr<reactive::Reaction> comparisonReaction_;
    std::unique_ptr<reactive::Reaction> customCellReaction_;
    std::unique_ptr<reactive::Reaction> nationalLayerReaction_;
};

} // namespace ballotra
