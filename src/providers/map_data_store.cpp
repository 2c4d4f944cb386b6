// Construction, the three reactions, clearing, cell lookup and the helpers shared with the
// comparison and custom-cell code.

#include "providers/map_data_store.h"

#include "core/database/database_helper.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_state_store.h"

#include <QEventLoop>

#include <QCoroFuture>
#include <QThread>
#include <QTimer>

namespace ballotra {

namespace {

// This is the quiet period after the last change of the active custom layer or of dataVersion.
// Each change restarts the single-shot timer, so a burst of changes leads to one rebuild.
constexpr int kCustomRebuildDelayMs = 120;

} // namespace

MapDataStore::MapDataStore(ElectionStore &elections, MapStateStore &mapState, CustomLayerStore &customLayers,
                           QObject *parent)
    : QObject(parent),
      elections_(elections),
      mapState_(mapState),
      customLayers_(customLayers),
      databases_(elections.databases()),
      repository_(elections.databases()),
      focusPrecincts_([this] { return computeFocusPrecincts(); }),
      focusCandidateIds_([this] { return computeFocusCandidateIds(); }),
      precinctCounties_([this] { return invert(countyPrecinctIds_.get()); }),
      precinctDistricts_([this] { return invert(districtPrecinctIds_.get()); }) {
    // Keeps at least one worker even when idealThreadCount reports 0 or less.
    workers_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // One reader per database kind, so a connection handed to a reader is queried by one thread at
    // a time.
    reader_.setMaxThreadCount(1);
    comparisonReader_.setMaxThreadCount(1);

    customRebuildTimer_ = new QTimer(this);
    customRebuildTimer_->setSingleShot(true);
    customRebuildTimer_->setInterval(kCustomRebuildDelayMs);
    connect(customRebuildTimer_, &QTimer::timeout, this, [this] { rebuildCustomCells(); });

    // The reactions are created after the timer and the Derived values they use exist; the
    // selection reaction may start a load from here.
    selectionReaction_ = std::make_unique<reactive::Reaction>([this] { onSelectionChanged(); });
    comparisonReaction_ = std::make_unique<reactive::Reaction>([this] { onComparisonInputsChanged(); });
    customCellReaction_ = std::make_unique<reactive::Reaction>([this] { scheduleCustomCellRebuild(); });
    nationalLayerReaction_ = std::make_unique<reactive::Reaction>([this] { onNationalLayersChanged(); });
}

MapDataStore::~MapDataStore() {
    // Reset in reverse order of creation, before any field they read is destroyed, so no reaction
    // runs against a half-destroyed store.
    nationalLayerReaction_.reset();
    customCellReaction_.reset();
    comparisonReaction_.reset();
    selectionReaction_.reset();
}

// --- Reactions -------------------------------------------------------------------------

void MapDataStore::onSelectionChanged() {
    // These tracked reads are the reaction's only dependencies; the work below runs untracked, so
    // reading load state does not subscribe the reaction to it.
    const std::optional<QString> &election = elections_.selectedElection().get();
    const std::optional<ElectionSubItem> &subItem = elections_.selectedSubItem().get();
    reactive::untracked([&] {
        if (!election || !subItem || election->isEmpty()) {
            pendingSelection_.reset();
            clearData();
            return;
        }
        if (election == loadedElection_ && subItem == loadedSubItem_) {
            // Back to what is loading (or loaded): a selection queued in between is stale.
            pendingSelection_.reset();
            return;
        }
        pendingSelection_ = PendingSelection{*election, *subItem};
        // While a load or switch runs, the selection stays pending; a newer one overwrites it, so
        // only the newest is loaded next.
        if (!isBusy_) {
            drainPendingSelection();
        }
    });
}

void MapDataStore::onComparisonInputsChanged() {
    // Every input is read tracked before the untracked call, so a change in any one of them reruns
    // syncComparison.
    const FillMode mode = mapState_.fillMode().get();
    const std::optional<QString> &comparisonElection = mapState_.comparisonElection().get();
    const std::optional<QString> &comparisonLabel = mapState_.comparisonContestLabel().get();
    const std::optional<ElectionSubItem> &subItem = elections_.selectedSubItem().get();
    const std::optional<QString> &election = elections_.selectedElection().get();
    const std::optional<ElectionContest> &contest = selectedContest_.get();
    const std::optional<QString> stateCode = subItem ? subItem->stateCode() : std::nullopt;
    reactive::untracked([&] {
        syncComparison(comparisonElection, comparisonLabel, contest, election, isComparisonFillMode(mode), stateCode);
    });
}

void MapDataStore::scheduleCustomCellRebuild() {
    // Read only to subscribe: a new data version or a new active layer restarts the timer.
    dataVersion_.get();
    customLayers_.activeLayer().get();
    customRebuildTimer_->start();
}

// --- Comparison steps ----------------------------------------------------------------------
// The comparison with another election lives in map_data_store_comparison.cpp; the cells of
// custom layers in map_data_store_custom.cpp.

void MapDataStore::resyncComparison(const std::optional<QString> &stateCode) {
    // Uses peek so this call subscribes to nothing, and passes force as true.
    const FillMode mode = mapState_.fillMode().peek();
    syncComparison(mapState_.comparisonElection().peek(), mapState_.comparisonContestLabel().peek(),
                   selectedContest_.peek(), elections_.selectedElection().peek(), isComparisonFillMode(mode), stateCode,
                   true);
}


// --- Clearing and lookup -------------------------------------------------------------------

void MapDataStore::clearData() {
    // Bumped first, so any load or switch in flight sees the generation move at its next wait and
    // publishes nothing more.
    ++clearGeneration_;
    nationalDetail_ = false;
    nationalStatesRead_.clear();
    nationalRanges_.clear();
    statePlacements_.clear();
    loadedElection_.reset();
    loadedSubItem_.reset();
    // One batch, so observers see a single change instead of one change per field.
    reactive::batch([&] {
        stateCells_.set({});
        countyCells_.set({});
        districtCells_.set({});
        precinctCells_.set({});
        cellsByLayer_.set({});
        bounds_.set(std::nullopt);
        precinctBounds_.set(std::nullopt);
        coverage_.set({});
        nationalStatesLoading_.set(std::nullopt);
        projection_ = geometry::MapProjection();
        voteSummaries_.set({});
        candidatePartyIds_.set({});
        partyCandidateIds_.set({});
        parties_.set({});
        candidates_.set({});
        contests_.set({});
        selectedContest_.set(std::nullopt);
        hasElectionsTable_ = false;
        loadedStateDb_.reset();
        countyPrecinctIds_.set({});
        districtPrecinctIds_.set({});
        comparisonKey_.reset();
        // Moving the request number makes any comparison load in flight stale, so it publishes
        // nothing for the cleared map.
        ++comparisonRequest_;
        comparisonLoading_.set(false);
        clearComparisonData();
        dataVersion_.set(dataVersion_.peek() + 1);
    });
    databases_.closeCurrentElection();
}

std::optional<RenderableCell> MapDataStore::cellAt(LayerType layer, qint64 id) const {
    const RenderableCell *cell = nullptr;
    if (layer == LayerType::custom) {
        // Custom cells are kept only in customCellsById; cellsByLayer has no custom entry.
        cell = customCellsById_.get().find(id);
    } else {
        const CellsByLayer &layers = cellsByLayer_.get();
        const auto it = layers.constFind(layer);
        if (it != layers.cend()) {
            cell = it->find(id);
        }
    }
    // Returns a copy, so the caller keeps the cell even after the maps are republished.
    return cell ? std::optional<RenderableCell>(*cell) : std::nullopt;
}

// --- Helpers -----------------------------------------------------------------------------

std::optional<ElectionContest> MapDataStore::pickContest(const QList<ElectionContest> &contests,
                                                         const QString &office) {
    if (contests.isEmpty()) {
        return std::nullopt;
    }
    // Example: with contests [Senate special, Senate, House] and the office Senate, the regular
    // Senate contest is returned. With only the special, the second loop returns it. With the
    // office Governor, House is not chosen either; the first contest is returned.
    for (const ElectionContest &contest : contests) {
        if (contest.office == office && !contest.special) {
            return contest;
        }
    }
    for (const ElectionContest &contest : contests) {
        if (contest.office == office) {
            return contest;
        }
    }
    return contests.first();
}

geometry::MapProjection MapDataStore::projectionFor(std::span<const GeoCell> cells) {
    std::vector<geometry::LatLon> points;
    points.reserve(cells.size());
    for (const GeoCell &cell : cells) {
        // Cells missing either coordinate are skipped; forPoints gets an empty list when no cell
        // has both.
        if (cell.centerLat && cell.centerLon) {
            points.push_back(geometry::LatLon{*cell.centerLat, *cell.centerLon});
        }
    }
    return geometry::MapProjection::forPoints(points);
}

std::optional<QRectF> MapDataStore::boundsOf(const RenderableCellList &cells) {
    std::optional<QRectF> bounds;
    for (const RenderableCell &cell : cells) {
        if (!cell.hasArea()) {
            continue;
        }
        // Cells without area are skipped, so a degenerate cell cannot stretch the bounds.
        bounds = bounds ? bounds->united(cell.bounds) : cell.bounds;
    }
    return bounds;
}

QCoro::Task<RenderableCellList> MapDataStore::toRenderable(std::vector<GeoCell> cells) {
    // The cells are moved into a shared const vector that the worker tasks read through the
    // pointer. keepEmpty is false, so cells whose bounds lack area are dropped.
    auto shared = std::make_shared<const std::vector<GeoCell>>(std::move(cells));
    // Started in its own statement: see the note on coroutine arguments in the loading code.
    QCoro::Task<std::vector<RenderableCell>> decoding = decodeCells(std::move(shared), projection_, false);
    co_return RenderableCellList(co_await decoding);
}

void MapDataStore::waitUntilIdle() {
    QEventLoop loop;
    // The watch tracks dataVersion and isLoading, so it reruns at the end of each operation. Quit
    // is queued because the reaction's first run happens before loop.exec starts.
    reactive::Reaction watch([&] {
        (void)dataVersion_.get();
        (void)isLoading_.get();
        if (!isBusy_ && !pendingSelection_) {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    });
    loop.exec();
}

} // namespace ballotra
