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
#include "providers/worker_await.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace ballotra {

namespace {

const QString kPresident = QStringLiteral("President");

// One state database's counties and precincts, placed on the national map, with its results.
struct StateDetail {
    qint64 stateId = 0;
    QString stateName;
    QString path;
    qint64 bytes = 0; // the database file's size
    geometry::MapProjection projection;
    QTransform transform;
    bool inset = false;

    bool read = false;
    std::optional<QString> error;
    std::vector<RenderableCell> counties;
    std::vector<RenderableCell> precincts;
    RegionPrecinctMap countyPrecincts;
    VoteSummaryMap summaries;
};

// Decodes the rows with the state's placement. The boundary bytes are dropped once decoded:
// the national layers keep only the paths, so the whole country fits in memory.
std::vector<RenderableCell> placeRows(std::vector<GeoCell> rows, const StateDetail &state) {
    std::vector<RenderableCell> cells;
    cells.reserve(rows.size());
    const bool moved = !state.transform.isIdentity();
    for (GeoCell &row : rows) {
        if (!row.boundary) {
            continue;
        }
        geometry::GeoPathData paths = geometry::GeometryParser::parseWkbToPaths(*row.boundary, state.projection);
        row.boundary.reset();
        RenderableCell cell{std::move(row), std::move(paths.fillPath), std::move(paths.outlinePath), paths.bounds,
                            std::nullopt};
        if (moved) {
            const bool sharedOutline = cell.outlinePath == cell.fillPath;
            cell.fillPath = state.transform.map(cell.fillPath);
            cell.outlinePath = sharedOutline ? cell.fillPath : state.transform.map(cell.outlinePath);
            cell.bounds = state.transform.mapRect(cell.bounds);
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
    if (!QFileInfo::exists(state.path)) {
        return;
    }
    try {
        const DbConnectionPtr connection = DbConnection::openForOnePass(state.path);
        std::vector<qint64> countyIds;
        for (const StateRegionRecord &region : ElectionRepository::getStateRegions(*connection)) {
            if (region.regionType == QLatin1String("county")) {
                countyIds.push_back(region.regionId);
            }
        }
        std::optional<qint64> contestId;
        if (ElectionRepository::hasElectionsTable(*connection)) {
            const std::vector<ElectionContest> contests = ElectionRepository::loadElections(*connection);
            const std::optional<ElectionContest> contest =
                MapDataStore::pickContest(QList<ElectionContest>(contests.cbegin(), contests.cend()), kPresident);
            // As the state view reads it: without any contest, every result row counts.
            contestId = contest ? std::optional<qint64>(contest->id) : std::nullopt;
        }
        state.counties = placeRows(ElectionRepository::getCountiesForState(*connection, countyIds), state);
        state.precincts = placeRows(ElectionRepository::getPrecinctsForState(*connection), state);
        state.countyPrecincts = ElectionRepository::getCountyPrecinctMapForState(*connection);
        const PrecinctVoteMap votes = ElectionRepository::getPrecinctVoteMapForState(*connection, contestId);
        state.summaries.reserve(votes.size());
        for (const auto &[precinct, candidates] : votes) {
            state.summaries.set(precinct, PrecinctVoteSummary::fromVotes(candidates));
        }
        state.read = true;
    } catch (const std::exception &error) {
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
    RenderableCellList counties;
    RenderableCellList precincts;
    RenderableCellMap countyMap;
    RenderableCellMap precinctMap;
    RegionPrecinctMap countyPrecincts;
    VoteSummaryMap summaries;
};

NationalLayers mergeStates(std::vector<StateDetail> &states, const VoteSummaryMap &stateSummaries,
                           const RenderableCellList &stateCells) {
    qint64 next = 0;
    QSet<qint64> takenPrecincts;
    QSet<qint64> takenCounties;
    std::size_t precinctCount = 0;
    std::size_t countyCount = 0;
    for (const RenderableCell &state : stateCells) {
        takenPrecincts.insert(state.cell.id);
        next = std::max(next, state.cell.id);
    }
    for (const auto &entry : stateSummaries) {
        takenPrecincts.insert(entry.first);
        next = std::max(next, entry.first);
    }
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
    ++next;

    std::vector<RenderableCell> counties;
    std::vector<RenderableCell> precincts;
    counties.reserve(countyCount);
    precincts.reserve(precinctCount);
    NationalLayers layers;
    layers.summaries = stateSummaries;
    layers.summaries.reserve(stateSummaries.size() + precinctCount);
    takenPrecincts.reserve(static_cast<qsizetype>(precinctCount + stateSummaries.size()));
    for (StateDetail &state : states) {
        QHash<qint64, qint64> precinctIds;
        QHash<qint64, qint64> countyIds;
        QSet<qint64> ownPrecincts;
        QSet<qint64> ownCounties;
        for (RenderableCell &cell : state.precincts) {
            if (takenPrecincts.contains(cell.cell.id)) {
                precinctIds.insert(cell.cell.id, next);
                cell.cell.id = next++;
            }
            ownPrecincts.insert(cell.cell.id);
        }
        for (RenderableCell &cell : state.counties) {
            if (takenCounties.contains(cell.cell.id)) {
                countyIds.insert(cell.cell.id, next);
                cell.cell.id = next++;
            }
            ownCounties.insert(cell.cell.id);
        }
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
            const qint64 countyId = countyIds.value(county, county);
            if (takenCounties.contains(countyId) && !ownCounties.contains(countyId)) {
                continue;
            }
            std::vector<qint64> &list = layers.countyPrecincts[countyId];
            for (const qint64 member : members) {
                if (const std::optional<qint64> placed = precinctId(member)) {
                    list.push_back(*placed);
                }
            }
        }
        for (const auto &entry : state.summaries) {
            takenPrecincts.insert(precinctIds.value(entry.first, entry.first));
        }
        takenPrecincts.unite(ownPrecincts);
        takenCounties.unite(ownCounties);
        std::move(state.counties.begin(), state.counties.end(), std::back_inserter(counties));
        std::move(state.precincts.begin(), state.precincts.end(), std::back_inserter(precincts));
    }
    layers.counties = RenderableCellList(std::move(counties));
    layers.precincts = RenderableCellList(std::move(precincts));
    layers.countyMap = RenderableCellMap(layers.counties);
    layers.precinctMap = RenderableCellMap(layers.precincts);
    return layers;
}

} // namespace

void MapDataStore::recordStatePlacements(const std::vector<GeoCell> &mainland, const std::vector<GeoCell> &insets,
                                         const std::vector<RenderableCell> &unplacedInsets,
                                         const std::optional<QRectF> &mainBounds) {
    statePlacements_.clear();
    for (const GeoCell &state : mainland) {
        statePlacements_.insert(state.id, StatePlacement{projection_, QTransform()});
    }
    for (const GeoCell &state : insets) {
        StatePlacement placement{projectionFor(std::span<const GeoCell>(&state, 1)), QTransform()};
        const auto decoded = std::find_if(unplacedInsets.cbegin(), unplacedInsets.cend(),
                                          [&](const RenderableCell &cell) { return cell.cell.id == state.id; });
        if (mainBounds && decoded != unplacedInsets.cend() && decoded->hasArea()) {
            placement.transform = geometry::NationalInsets::placement(state.id, *mainBounds, decoded->bounds);
        }
        statePlacements_.insert(state.id, placement);
    }
}

void MapDataStore::onNationalLayersChanged() {
    const QList<LayerType> &visible = mapState_.visibleLayers().get();
    dataVersion_.get();
    const bool wanted = visible.contains(LayerType::county) || visible.contains(LayerType::precinct);
    reactive::untracked([&] {
        if (!wanted || nationalDetail_ || isBusy_ || pendingSelection_ || !loadedSubItem_ ||
            !loadedSubItem_->isNational || !loadedElection_ || stateCells_.peek().empty()) {
            return;
        }
        loadNationalDetail();
    });
}

QCoro::Task<> MapDataStore::loadNationalDetail() {
    QPointer<MapDataStore> self(this);
    const qint64 generation = clearGeneration_;
    const auto stale = [&] { return !self || generation != clearGeneration_; };
    // Tried once per national load, whatever comes of it.
    nationalDetail_ = true;
    nationalStatesRead_.clear();
    isBusy_ = true;
    lastError_.reset();
    reactive::batch([&] {
        isLoading_.set(true);
        loadProgress_.set(0.0);
    });

    const QString election = *loadedElection_;
    const std::optional<QString> folder = databases_.electionPath(election);
    auto states = std::make_shared<std::vector<StateDetail>>();
    for (const RenderableCell &state : stateCells_.peek()) {
        if (!state.cell.dbName || state.cell.dbName->isEmpty() || !folder) {
            continue;
        }
        const std::optional<QString> path = databases_.databasePath(election, *state.cell.dbName);
        const auto placement = statePlacements_.constFind(state.cell.id);
        if (!path || placement == statePlacements_.cend()) {
            continue;
        }
        StateDetail detail;
        detail.stateId = state.cell.id;
        detail.stateName = state.cell.name;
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

    bool interrupted = false;
    if (!states->empty()) {
        QFuture<void> future = QtConcurrent::map(&workers_, *states, readStateDetail);
        auto *watcher = new QFutureWatcher<void>(this);
        const double total = static_cast<double>(states->size());
        connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, total, watcher](int done) {
            loadProgress_.set(std::min(1.0, done / total));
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
        interrupted = future.isCanceled() || pendingSelection_.has_value();
    }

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
        interrupted = pendingSelection_.has_value();
        if (!interrupted) {
            loadProgress_.set(1.0);
            const CellsByLayer previous = cellsByLayer_.peek();
            reactive::batch([&] {
                countyCells_.set(layers.counties);
                precinctCells_.set(layers.precincts);
                CellsByLayer cells = previous;
                cells.insert(LayerType::county, layers.countyMap);
                cells.insert(LayerType::precinct, layers.precinctMap);
                cellsByLayer_.set(std::move(cells));
                countyPrecinctIds_.set(std::move(layers.countyPrecincts));
                voteSummaries_.set(std::move(layers.summaries));
            });
        }
    }
    worker::releaseOnPool(workers_, std::move(states));
    if (!self) {
        co_return;
    }
    finishOperation(std::nullopt);
    if (pendingSelection_) {
        drainPendingSelection();
    }
}

} // namespace ballotra
