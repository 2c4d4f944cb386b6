// The counties and precincts of the whole country in the national view: where each state's
// outline sits on the national map, the load of every state database found on this computer,
// and the merge of their rows into one set of layers.
//
// A coroutine called for its result is always started in a statement of its own and its task
// awaited by name (see map_data_store.h).

#include "core/database/database_helper.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/national_insets.h"
#include "core/platform/vector_state.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/state_comparison.h"
#include "providers/worker_await.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace ballotra {

namespace {

// The office handed to pickContest when choosing each state's contest, to every comparison job as
// its office, and used in the default comparison key label "@President".
const QString kPresident = QStringLiteral("President");

// One state database's counties and precincts, placed on the national map, with its results.
struct StateDetail {
    // The id of the state's row in stateCells_; it keys statePlacements_, nationalStatesRead_ and
    // the ranges recorded by mergeStates.
    qint64 stateId = 0;
    QString stateName;
    QString dbName;
    QString path;
    qint64 bytes = 0; // the database file's size
    // Copied from the state's entry in statePlacements_: the projection decodes the boundary
    // bytes, and the transform then moves the decoded paths onto the national map. The transform
    // is the identity for mainland states.
    geometry::MapProjection projection;
    QTransform transform;
    bool inset = false;

    // Set only once every query below has succeeded. It decides whether mergeStates records a
    // range for the state and whether loadNationalDetail adds it to nationalStatesRead_.
    bool read = false;
    // The exception message, logged by loadNationalDetail once the read is done.
    std::optional<QString> error;
    std::vector<RenderableCell> counties;
    std::vector<RenderableCell> precincts;
    // Maps a county id to its precinct ids, as the database stores them. mergeStates renames both
    // sides when their ids clash.
    RegionPrecinctMap countyPrecincts;
    // Keyed by precinct id, one summary per precinct that has result rows.
    VoteSummaryMap summaries;
};

// Decodes the rows with the state's placement. The boundary bytes are dropped once decoded:
// the national layers keep only the paths, so the whole country fits in memory.
std::vector<RenderableCell> placeRows(std::vector<GeoCell> rows, const StateDetail &state) {
    // Reserves room for every row, even though rows without boundary bytes are skipped below.
    std::vector<RenderableCell> cells;
    cells.reserve(rows.size());
    // With an identity transform the decoded paths are already in place, and placedCenter stays
    // empty.
    const bool moved = !state.transform.isIdentity();
    for (GeoCell &row : rows) {
        // Rows without boundary bytes produce no cell at all; they are not kept as empty cells.
        if (!row.boundary) {
            continue;
        }
        geometry::GeoPathData paths = geometry::GeometryParser::parseWkbToPaths(*row.boundary, state.projection);
        row.boundary.reset();
        RenderableCell cell{std::move(row), std::move(paths.fillPath), std::move(paths.outlinePath), paths.bounds,
                            std::nullopt};
        if (moved) {
            // When the outline equals the fill, it is mapped only once and reused. This keeps the
            // two equal, so unplacedSlice can take the same shortcut when it maps them back.
            const bool sharedOutline = cell.outlinePath == cell.fillPath;
            cell.fillPath = state.transform.map(cell.fillPath);
            cell.outlinePath = sharedOutline ? cell.fillPath : state.transform.map(cell.outlinePath);
            cell.bounds = state.transform.mapRect(cell.bounds);
            // The centre is projected from the row's own centre latitude and longitude when both
            // are present, then moved. Otherwise it is the centre of the already moved bounds.
            cell.placedCenter = cell.cell.centerLat && cell.cell.centerLon
                                    ? state.transform.map(state.projection.project(*cell.cell.centerLon, *cell.cell.centerLat))
                                    : cell.bounds.center();
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

// Reads and decodes one state database (a worker thread). A missing file is not an error:
// the state has no database here. Any failure is kept in `error` and leaves the state empty.
void readStateDetail(StateDetail &state) {
    platform::clearUpperVectorState();
    // A missing file leaves `read` false and `error` empty. The state then adds no cells, gets no
    // range and is not logged.
    if (!QFileInfo::exists(state.path)) {
        return;
    }
    try {
        const DbConnectionPtr connection = DbConnection::openForOnePass(state.path);
        std::vector<qint64> countyIds;
        // Only regions typed "county" count. Their ids select which county rows
        // getCountiesForState returns.
        for (const StateRegionRecord &region : ElectionRepository::getStateRegions(*connection)) {
            if (region.regionType == QLatin1String("county")) {
                countyIds.push_back(region.regionId);
            }
        }
        std::optional<qint64> contestId;
        // Without an elections table, contestId stays empty, the same as having no contest.
        if (ElectionRepository::hasElectionsTable(*connection)) {
            const std::vector<ElectionContest> contests = ElectionRepository::loadElections(*connection);
            const std::optional<ElectionContest> contest =
                MapDataStore::pickContest(QList<ElectionContest>(contests.cbegin(), contests.cend()), kPresident);
            // As the state view reads it: without any contest, every result row counts.
            contestId = contest ? std::optional<qint64>(contest->id) : std::nullopt;
        }
        // Counties and precincts both go through placeRows with the same placement, so both layers
        // land where the state's own outline was placed.
        state.counties = placeRows(ElectionRepository::getCountiesForState(*connection, countyIds), state);
        state.precincts = placeRows(ElectionRepository::getPrecinctsForState(*connection), state);
        state.countyPrecincts = ElectionRepository::getCountyPrecinctMapForState(*connection);
        const PrecinctVoteMap votes = ElectionRepository::getPrecinctVoteMapForState(*connection, contestId);
        state.summaries.reserve(votes.size());
        // Each precinct's candidate votes are folded into one summary.
        for (const auto &[precinct, candidates] : votes) {
            state.summaries.set(precinct, PrecinctVoteSummary::fromVotes(candidates));
        }
        // Set last, so an exception thrown by any query above leaves it false.
        state.read = true;
    } catch (const std::exception &error) {
        // Everything partly filled is emptied, so a failed state adds nothing to the merge.
        state.counties.clear();
        state.precincts.clear();
        state.countyPrecincts = {};
        state.summaries = {};
        state.error = QString::fromUtf8(error.what());
    }
}

// Every state's rows as one set of layers. Ids stay as the databases have them unless an
// earlier state (or, for precincts, a state row) took them already: such a row gets a fresh id
// above every id read, and its results and memberships follow it.
struct NationalLayers {
    // The merged cells of all states, in the order the states were merged. `ranges` indexes into
    // these two lists.
    RenderableCellList counties;
    RenderableCellList precincts;
    RenderableCellMap countyMap;
    RenderableCellMap precinctMap;
    // Holds the merged memberships. Every key and member uses the id the row ended up with after
    // renaming.
    RegionPrecinctMap countyPrecincts;
    // Starts as the state-level summaries, and each state's precinct summaries are added to it.
    VoteSummaryMap summaries;
    // Where each state read lies in `precincts` and `counties`.
    struct Range {
        qint64 stateId = 0;
        QString dbName;
        // Half-open index ranges [begin, end) into `precincts` and `counties`.
        std::size_t precinctBegin = 0, precinctEnd = 0, countyBegin = 0, countyEnd = 0;
    };
    // Holds one entry per state whose read succeeded, in merge order. loadNationalDetail copies
    // these into nationalRanges_ for the comparison.
    std::vector<Range> ranges;
};

NationalLayers mergeStates(std::vector<StateDetail> &states, const VoteSummaryMap &stateSummaries,
                           const RenderableCellList &stateCells) {
    // After the first pass, `next` is one above the largest id found in any source. Each fresh id
    // is taken from it.
    qint64 next = 0;
    QSet<qint64> takenPrecincts;
    QSet<qint64> takenCounties;
    std::size_t precinctCount = 0;
    std::size_t countyCount = 0;
    // State row ids and state summary keys count as taken precinct ids, because precinct summaries
    // go into the same map as the state summaries. A precinct under a state's id would otherwise
    // overwrite that state's result.
    for (const RenderableCell &state : stateCells) {
        takenPrecincts.insert(state.cell.id);
        next = std::max(next, state.cell.id);
    }
    for (const auto &entry : stateSummaries) {
        takenPrecincts.insert(entry.first);
        next = std::max(next, entry.first);
    }
    // This first pass covers every id of every state, including county ids and membership keys. A
    // fresh id therefore never equals any id read, even one belonging to a state merged later. It
    // also adds up the sizes used for the reservations below.
    for (const StateDetail &state : states) {
        precinctCount += state.precincts.size();
        countyCount += state.counties.size();
        for (const RenderableCell &cell : state.precincts) {
            next = std::max(next, cell.cell.id);
        }
        for (const RenderableCell &cell : state.counties) {
            next = std::max(next, cell.cell.id);
        }
        for (const auto &entry : state.summaries) {
            next = std::max(next, entry.first);
        }
        for (const auto &entry : state.countyPrecincts) {
            next = std::max(next, entry.first);
        }
    }
    // Example: if the largest id seen is 5120, the first renamed row gets 5121 and the next one
    // 5122.
    ++next;

    std::vector<RenderableCell> counties;
    std::vector<RenderableCell> precincts;
    counties.reserve(countyCount);
    precincts.reserve(precinctCount);
    NationalLayers layers;
    layers.summaries = stateSummaries;
    layers.summaries.reserve(stateSummaries.size() + precinctCount);
    takenPrecincts.reserve(static_cast<qsizetype>(precinctCount + stateSummaries.size()));
    // States are merged in vector order, which is largest database first, and an earlier state
    // keeps its ids. Example: if states A and B both have precinct 17, B's precinct becomes
    // `next`. B's summary for 17 and B's county lists naming 17 follow it to the new id.
    for (StateDetail &state : states) {
        QHash<qint64, qint64> precinctIds;
        QHash<qint64, qint64> countyIds;
        QSet<qint64> ownPrecincts;
        QSet<qint64> ownCounties;
        // Precinct and county ids are checked in separate sets. A precinct may therefore share an
        // id with a county.
        for (RenderableCell &cell : state.precincts) {
            if (takenPrecincts.contains(cell.cell.id)) {
                precinctIds.insert(cell.cell.id, next);
                cell.cell.id = next++;
            }
            // Holds this state's final precinct ids, whether renamed or not.
            ownPrecincts.insert(cell.cell.id);
        }
        for (RenderableCell &cell : state.counties) {
            if (takenCounties.contains(cell.cell.id)) {
                countyIds.insert(cell.cell.id, next);
                cell.cell.id = next++;
            }
            ownCounties.insert(cell.cell.id);
        }
        // Maps one of this state's precinct ids to the id used in the merged layers. A renamed id
        // gives its new id; any other id is kept unless it is left out as described below.
        const auto precinctId = [&](qint64 id) -> std::optional<qint64> {
            if (const auto it = precinctIds.constFind(id); it != precinctIds.cend()) {
                return *it;
            }
            // Results or members of a precinct without a row here, under an id another state
            // holds: they cannot be told apart from that state's, so they are left out.
            return takenPrecincts.contains(id) && !ownPrecincts.contains(id) ? std::nullopt : std::optional(id);
        };
        for (const auto &[id, summary] : state.summaries) {
            if (const std::optional<qint64> placed = precinctId(id)) {
                layers.summaries.set(*placed, summary);
            }
        }
        for (const auto &[county, members] : state.countyPrecincts) {
            // A county that was not renamed keeps its id.
            const qint64 countyId = countyIds.value(county, county);
            // A membership list for a county this state has no row for, under an id another state
            // holds, is dropped.
            if (takenCounties.contains(countyId) && !ownCounties.contains(countyId)) {
                continue;
            }
            // operator[] creates the list if needed, then appends this state's members to it.
            std::vector<qint64> &list = layers.countyPrecincts[countyId];
            for (const qint64 member : members) {
                if (const std::optional<qint64> placed = precinctId(member)) {
                    list.push_back(*placed);
                }
            }
        }
        // Summary ids without a row here are also marked taken. A later state's precinct row under
        // that id is then renamed instead of mixing with these results.
        for (const auto &entry : state.summaries) {
            takenPrecincts.insert(precinctIds.value(entry.first, entry.first));
        }
        takenPrecincts.unite(ownPrecincts);
        takenCounties.unite(ownCounties);
        // The range is taken from the current sizes before this state's cells are appended. The
        // begin index is therefore where its first cell will land.
        if (state.read) {
            layers.ranges.push_back({state.stateId, state.dbName, precincts.size(),
                                     precincts.size() + state.precincts.size(), counties.size(),
                                     counties.size() + state.counties.size()});
        }
        std::move(state.counties.begin(), state.counties.end(), std::back_inserter(counties));
        std::move(state.precincts.begin(), state.precincts.end(), std::back_inserter(precincts));
    }
    layers.counties = RenderableCellList(std::move(counties));
    layers.precincts = RenderableCellList(std::move(precincts));
    // The maps are built from the lists already stored in `layers`, so the lists must be assigned
    // first.
    layers.countyMap = RenderableCellMap(layers.counties);
    layers.precinctMap = RenderableCellMap(layers.precincts);
    return layers;
}

// `cells[begin, end)` as drawn before `placement` moved them (an inset back where its own
// projection put it); the cells themselves when nothing moved them.
RenderableCellList unplacedSlice(const RenderableCellList &cells, std::size_t begin, std::size_t end,
                                 const QTransform &placement) {
    // Copies the cells; the merged lists themselves are left untouched.
    std::vector<RenderableCell> slice(cells.begin() + static_cast<std::ptrdiff_t>(begin),
                                      cells.begin() + static_cast<std::ptrdiff_t>(end));
    if (!placement.isIdentity()) {
        // Mapping by the inverse takes each path back to the coordinates of the state's own
        // projection.
        const QTransform back = placement.inverted();
        for (RenderableCell &cell : slice) {
            const bool sharedOutline = cell.outlinePath == cell.fillPath;
            cell.fillPath = back.map(cell.fillPath);
            cell.outlinePath = sharedOutline ? cell.fillPath : back.map(cell.outlinePath);
            cell.bounds = back.mapRect(cell.bounds);
            // placedCenter is in national-map coordinates, so it is cleared. This matches what
            // placeRows leaves on a cell that was never moved.
            cell.placedCenter.reset();
        }
    }
    return RenderableCellList(std::move(slice));
}

// Every state's comparison as one: the states' regions do not overlap, so their records are
// joined; the totals are added up.
struct NationalComparison {
    QHash<qint64, RegionPartyVotes> precincts;
    QHash<qint64, RegionPartyVotes> counties;
    // Holds only states whose comparison totals have a positive vote total.
    QHash<qint64, RegionPartyVotes> states;
    // Stays empty until a state with a contest is joined.
    std::optional<ComparisonStateTotals> totals;
    std::optional<ElectionContest> contest;
    QList<ElectionContest> contests;
    QSet<QString> partyNames;
    qint64 unplacedVotes = 0;
    int unmatched = 0;
    // Holds matched plus unmatched precincts, the denominator of the unmatched log line.
    int precinctCount = 0;
};

} // namespace

void MapDataStore::recordStatePlacements(const std::vector<GeoCell> &mainland, const std::vector<GeoCell> &insets,
                                         const std::vector<RenderableCell> &unplacedInsets,
                                         const std::optional<QRectF> &mainBounds) {
    // Rebuilt from scratch on each call; no placement from an earlier map survives.
    statePlacements_.clear();
    for (const GeoCell &state : mainland) {
        // Mainland states share the national projection and are not moved.
        statePlacements_.insert(state.id, StatePlacement{projection_, QTransform()});
    }
    for (const GeoCell &state : insets) {
        // Each inset gets a projection computed from its own single row.
        StatePlacement placement{projectionFor(std::span<const GeoCell>(&state, 1)), QTransform()};
        const auto decoded = std::find_if(unplacedInsets.cbegin(), unplacedInsets.cend(),
                                          [&](const RenderableCell &cell) { return cell.cell.id == state.id; });
        // An inset is moved only when the mainland bounds are known and its decoded cell is found
        // with area. Otherwise its transform stays the identity, and it is drawn where its own
        // projection puts it.
        if (mainBounds && decoded != unplacedInsets.cend() && decoded->hasArea()) {
            placement.transform = geometry::NationalInsets::placement(state.id, *mainBounds, decoded->bounds);
        }
        statePlacements_.insert(state.id, placement);
    }
}

void MapDataStore::onNationalLayersChanged() {
    const QList<LayerType> &visible = mapState_.visibleLayers().get();
    // Its value is discarded. Only the read, made outside the untracked block below, matters.
    dataVersion_.get();
    const bool wanted = visible.contains(LayerType::county) || visible.contains(LayerType::precinct);
    reactive::untracked([&] {
        // Loads only when a county or precinct layer is visible and no national load has been
        // tried yet. It also needs nothing busy or pending, a national sub-item and election
        // loaded, and at least one state cell.
        if (!wanted || nationalDetail_ || isBusy_ || pendingSelection_ || !loadedSubItem_ ||
            !loadedSubItem_->isNational || !loadedElection_ || stateCells_.peek().empty()) {
            return;
        }
        loadNationalDetail();
    });
}

QCoro::Task<> MapDataStore::loadNationalDetail() {
    // `self` notices the store being destroyed during an await. `generation` notices a clear that
    // happened meanwhile.
    QPointer<MapDataStore> self(this);
    const qint64 generation = clearGeneration_;
    const auto stale = [&] { return !self || generation != clearGeneration_; };
    // Tried once per national load, whatever comes of it.
    nationalDetail_ = true;
    // Cleared up front, so nothing from an earlier load remains if this one is interrupted.
    nationalStatesRead_.clear();
    nationalRanges_.clear();
    isBusy_ = true;
    lastError_.reset();

    const QString election = *loadedElection_;
    const std::optional<QString> folder = databases_.electionPath(election);
    auto states = std::make_shared<std::vector<StateDetail>>();
    for (const RenderableCell &state : stateCells_.peek()) {
        // Skips states without a database name. When the election has no folder, every state is
        // skipped.
        if (!state.cell.dbName || state.cell.dbName->isEmpty() || !folder) {
            continue;
        }
        const std::optional<QString> path = databases_.databasePath(election, *state.cell.dbName);
        const auto placement = statePlacements_.constFind(state.cell.id);
        // A state without a database path or a recorded placement is never read.
        if (!path || placement == statePlacements_.cend()) {
            continue;
        }
        StateDetail detail;
        detail.stateId = state.cell.id;
        detail.stateName = state.cell.name;
        detail.dbName = *state.cell.dbName;
        detail.path = *path;
        detail.bytes = QFileInfo(*path).size();
        detail.projection = placement->projection;
        detail.transform = placement->transform;
        states->push_back(std::move(detail));
    }
    // The largest databases first, so the two workers finish close together.
    std::stable_sort(states->begin(), states->end(), [](const StateDetail &a, const StateDetail &b) {
        return a.bytes > b.bytes;
    });
    reactive::batch([&] {
        isLoading_.set(true);
        loadProgress_.set(0.0);
        // The count goes from zero to the number of states to read.
        nationalStatesLoading_.set(StatesLoaded{0, static_cast<int>(states->size())});
    });

    bool interrupted = false;
    if (!states->empty()) {
        // Runs readStateDetail on the worker pool, filling each StateDetail in place inside the
        // shared vector. The coroutine keeps its own pointer to that vector.
        QFuture<void> future = QtConcurrent::map(&workers_, *states, readStateDetail);
        auto *watcher = new QFutureWatcher<void>(this);
        // Example: with 12 states, 3 finished gives a progress of 0.25.
        const double total = static_cast<double>(states->size());
        // The watcher is parented to the store and deletes itself once the future finishes.
        connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, total, watcher](int done) {
            reactive::batch([&] {
                loadProgress_.set(std::min(1.0, done / total));
                nationalStatesLoading_.set(StatesLoaded{std::min(done, static_cast<int>(total)), static_cast<int>(total)});
            });
            // A newer selection wins: the states not started yet are dropped.
            if (pendingSelection_) {
                watcher->future().cancel();
            }
        });
        connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        watcher->setFuture(future);
        // Resumed once the states are read, or dropped and the running ones ended.
        worker::ResumeFromEventLoop<void> finished(future);
        co_await finished;
        if (stale()) {
            co_return;
        }
        // A cancel or a newly queued selection means the partial reads are never merged.
        interrupted = future.isCanceled() || pendingSelection_.has_value();
    }

    // When interrupted, nothing is published, but the cleanup below still runs.
    if (!interrupted) {
        for (const StateDetail &state : *states) {
            if (state.error) {
                qDebug().noquote() << QStringLiteral("Error loading the precincts of ") + state.stateName +
                                          QStringLiteral(": ") + *state.error;
            }
            if (state.read) {
                nationalStatesRead_.insert(state.stateId);
            }
        }
        QCoro::Task<NationalLayers> merging = worker::runOnPool(
            workers_, [states, summaries = voteSummaries_.peek(), cells = stateCells_.peek()] {
                return mergeStates(*states, summaries, cells);
            });
        NationalLayers layers = co_await merging;
        if (stale()) {
            co_return;
        }
        // A selection queued while merging also discards the result.
        interrupted = pendingSelection_.has_value();
        if (!interrupted) {
            loadProgress_.set(1.0);
            // The other layers keep their maps; only the county and precinct entries are replaced.
            const CellsByLayer previous = cellsByLayer_.peek();
            reactive::batch([&] {
                countyCells_.set(layers.counties);
                precinctCells_.set(layers.precincts);
                CellsByLayer cells = previous;
                cells.insert(LayerType::county, layers.countyMap);
                cells.insert(LayerType::precinct, layers.precinctMap);
                cellsByLayer_.set(std::move(cells));
                countyPrecinctIds_.set(std::move(layers.countyPrecincts));
                // Replaces the summaries with the merged map, which still holds the state-level
                // results.
                voteSummaries_.set(std::move(layers.summaries));
            });
            // loadNationalComparison reads these ranges to find each state's cells.
            for (const NationalLayers::Range &range : layers.ranges) {
                nationalRanges_.push_back({range.stateId, range.dbName, range.precinctBegin, range.precinctEnd,
                                           range.countyBegin, range.countyEnd});
            }
        }
    }
    // Handed to releaseOnPool before the `self` check, so this happens even when the store is
    // gone.
    worker::releaseOnPool(workers_, std::move(states));
    if (!self) {
        co_return;
    }
    // Runs only when the store still exists, after every outcome except a stale generation.
    nationalStatesLoading_.set(std::nullopt);
    finishOperation(std::nullopt);
    // A selection that arrived during the load is run only after this load's operation has
    // finished.
    if (pendingSelection_) {
        drainPendingSelection();
    }
}

} // namespace ballotra

namespace ballotra {

// --- Comparison of the whole country --------------------------------------------------------

std::optional<QString> MapDataStore::nationalComparisonKey(const std::optional<QString> &comparisonElection,
                                                          const std::optional<QString> &comparisonContestLabel,
                                                          bool inComparisonMode) const {
    const std::optional<ElectionSubItem> &shown = elections_.selectedSubItem().peek();
    // Gives no key unless a national sub-item is shown in comparison mode, a comparison election
    // is given, and national detail has been tried.
    if (!shown || !shown->isNational || !inComparisonMode || !comparisonElection || !nationalDetail_) {
        return std::nullopt;
    }
    // Example: election E with no label gives "national/E/@President".
    return QStringLiteral("national/") + *comparisonElection + QLatin1Char('/') +
           comparisonContestLabel.value_or(QStringLiteral("@") + kPresident);
}

QCoro::Task<> MapDataStore::loadNationalComparison(QString election, QString key,
                                                   std::optional<QString> requestedLabel, qint64 request) {
    QPointer<MapDataStore> self(this);
    // Stale when the store is gone or this key and request are no longer current.
    const auto stale = [&] { return !self || !comparisonCurrent(key, request); };
    comparisonLoading_.set(true);

    // One job per state read whose counterpart is on this computer.
    struct Job {
        StateComparisonInput input;
        NationalStateRange range;
        QTransform placement;
    };
    std::vector<Job> jobs;
    std::vector<Party> fallbackParties;
    std::vector<Candidate> fallbackCandidates;
    // Parties and candidates come from the election's metadata when it has an entry; otherwise
    // both lists stay empty.
    const QMap<QString, RemoteElectionItem> &metas = elections_.electionMeta().peek();
    if (const auto meta = metas.constFind(election); meta != metas.cend()) {
        fallbackParties.assign(meta->parties.cbegin(), meta->parties.cend());
        fallbackCandidates.assign(meta->candidates.cbegin(), meta->candidates.cend());
    }
    // Only states that were read and merged have a range, so only they can be compared.
    for (const NationalStateRange &range : nationalRanges_) {
        const std::optional<QString> code = ElectionSubItem::stateCodeOf(range.dbName);
        // The state code taken from the shown database name picks that state's file in the
        // comparison election.
        const std::optional<QString> file = code ? elections_.dbNameFor(election, *code) : std::nullopt;
        const std::optional<QString> path =
            file && !file->isEmpty() ? databases_.databasePath(election, *file) : std::nullopt;
        const auto placement = statePlacements_.constFind(range.stateId);
        // States whose comparison file is not on disk, or that have no placement, get no job.
        if (!path || !QFileInfo::exists(*path) || placement == statePlacements_.cend()) {
            continue;
        }
        Job job;
        job.input.path = *path;
        job.input.projection = placement->projection;
        job.input.requestedLabel = requestedLabel;
        job.input.office = kPresident;
        job.input.fallbackParties = fallbackParties;
        job.input.fallbackCandidates = fallbackCandidates;
        job.range = range;
        job.placement = placement->transform;
        jobs.push_back(std::move(job));
    }

    const RenderableCellList precincts = precinctCells_.peek();
    const RenderableCellList counties = countyCells_.peek();
    const RegionPrecinctMap countyLists = countyPrecinctIds_.peek();
    // The lambda holds copies of the snapshots, so the workers never touch the store's members.
    const auto compareOne = [precincts, counties, countyLists](const Job &job) {
        StateComparisonInput input = job.input;
        const NationalStateRange &range = job.range;
        // The cells go back to the state's own projection, the same projection the job's input
        // carries.
        input.precincts = unplacedSlice(precincts, range.precinctBegin, range.precinctEnd, job.placement);
        input.counties = unplacedSlice(counties, range.countyBegin, range.countyEnd, job.placement);
        // Only the lists of this state's counties are passed on.
        for (const RenderableCell &county : input.counties) {
            if (const std::vector<qint64> *list = countyLists.find(county.cell.id)) {
                input.countyLists.set(county.cell.id, *list);
            }
        }
        return std::make_shared<const StateComparison>(compareStateDatabase(input));
    };
    // The results of QtConcurrent::mapped keep job order, so result i belongs to jobs[i].
    QFuture<std::shared_ptr<const StateComparison>> future = QtConcurrent::mapped(&workers_, jobs, compareOne);
    auto *watcher = new QFutureWatcher<std::shared_ptr<const StateComparison>>(this);
    // A newer comparison (or map) wins: the states not started yet are dropped.
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, watcher, key, request] {
        if (!comparisonCurrent(key, request)) {
            watcher->future().cancel();
        }
    });
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(future);
    worker::ResumeFromEventLoop<void> compared{QFuture<void>(future)};
    co_await compared;
    // A cancelled run publishes nothing.
    if (stale() || future.isCanceled()) {
        co_return;
    }

    std::vector<std::pair<qint64, std::shared_ptr<const StateComparison>>> results;
    for (int i = 0; i < future.resultCount(); ++i) {
        results.emplace_back(jobs[static_cast<std::size_t>(i)].range.stateId, future.resultAt(i));
    }
    QCoro::Task<NationalComparison> joining = worker::runOnPool(workers_, [results] {
        NationalComparison joined;
        for (const auto &[stateId, state] : results) {
            // A state with an error or without a contest adds nothing, not even to the counts.
            if (state->error || !state->contest) {
                continue;
            }
            // The contest is taken from the first state in job order that has one.
            if (!joined.contest) {
                joined.contest = state->contest;
            }
            for (const ElectionContest &contest : state->contests) {
                // Contests are kept once per label, in order of first appearance.
                if (!std::any_of(joined.contests.cbegin(), joined.contests.cend(),
                                 [&](const ElectionContest &c) { return c.label() == contest.label(); })) {
                    joined.contests.append(contest);
                }
            }
            joined.partyNames.unite(state->partyNames);
            // Merges each state's per-region records into the joined maps.
            joined.precincts.insert(state->precincts);
            joined.counties.insert(state->counties);
            if (state->totals.votes.total > 0) {
                joined.states.insert(stateId, state->totals.votes);
            }
            if (!joined.totals) {
                joined.totals = ComparisonStateTotals{};
            }
            joined.totals->votes.add(state->totals.votes);
            joined.totals->partiesByName.insert(state->totals.partiesByName);
            joined.unplacedVotes += state->unplacedVotes;
            joined.unmatched += state->unmatched;
            // Example: 900 matched and 12 unmatched precincts add 912, which is logged as "12 of
            // 912".
            joined.precinctCount += static_cast<int>(state->precincts.size()) + state->unmatched;
        }
        return joined;
    });
    NationalComparison joined = co_await joining;
    if (stale()) {
        co_return;
    }
    for (const auto &[stateId, state] : results) {
        if (state->error) {
            qDebug().noquote() << QStringLiteral("Error loading comparison ") + election + QStringLiteral(" for state ") +
                                      QString::number(stateId) + QStringLiteral(": ") + *state->error;
        }
    }
    if (joined.unmatched > 0) {
        qDebug().noquote() << QStringLiteral("Comparison: %1 of %2 precincts have no counterpart in the comparison election")
                                  .arg(joined.unmatched)
                                  .arg(joined.precinctCount);
    }
    // Also true when no label was requested, since an empty optional never equals a label.
    if (joined.contest && joined.contest->label() != requestedLabel) {
        // Goes on under the key of the contest chosen; the reaction that the label write runs
        // finds that key unchanged.
        key = nationalComparisonKey(election, joined.contest->label(), true).value_or(QString());
        comparisonKey_ = key;
        mapState_.setComparisonContestLabel(joined.contest->label());
        if (stale()) {
            co_return;
        }
    }
    // Caches derived from the previous comparison are dropped before the new one is published.
    baselinePoints_.reset();
    comparisonPlacedVotes_.reset();
    customComparisonCache_.clear();
    reactive::batch([&] {
        comparisonContests_.set(joined.contests);
        comparisonContest_.set(joined.contest);
        comparisonParties_.set(joined.partyNames);
        comparisonVotesByLayer_.set(QMap<LayerType, RegionVotesMap>{
            {LayerType::state, RegionVotesMap(std::move(joined.states))},
            {LayerType::county, RegionVotesMap(std::move(joined.counties))}});
        comparisonPrecinctVotes_.set(RegionVotesMap(std::move(joined.precincts)));
        comparisonStateTotals_.set(std::move(joined.totals));
        comparisonUnplacedVotes_.set(joined.unplacedVotes);
        // Bumped on each published comparison.
        comparisonVersion_.set(comparisonVersion_.peek() + 1);
        comparisonLoading_.set(false);
    });
    // The per-state results are handed to releaseOnPool once their data has been joined.
    worker::releaseOnPool(workers_, std::move(results));
}

} // namespace ballotra
