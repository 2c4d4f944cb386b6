/*
 * Keeps the layers of the selected election and state database in reactive values on the UI
 * thread, and sends every file access to a one-thread pool through `queue`. Each edit changes
 * `customLayers_` at once, then queues its repository call; a failed write sets a notice and
 * reloads the scope, which puts memory back to what the file holds. Loads are numbered by
 * `loadCounter_`, so only the newest one publishes. `Backend` is shared with the jobs, which
 * capture it by value, and `QPointer` guards let a coroutine that resumes after the store is gone
 * finish without touching it.
 */
#include "providers/custom_layer_store.h"

#include "core/database/database_helper.h"
#include "models/election_sub_item.h"
#include "models/layer_type.h"
#include "providers/election_store.h"
#include "providers/map_state_store.h"
#include "providers/worker_await.h"
#include "repositories/custom_layer_repository.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QPointer>
#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <stdexcept>

namespace ballotra {

namespace {

// Whether SQLite gave up because another connection holds the file.
bool isBusy(const SQLite::Exception &error) {
    // Extended result codes keep the primary code in the low 8 bits, so every busy or locked
    // variant compares equal to the primary constants here.
    const int code = error.getErrorCode() & 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace

// What the writer thread owns: the repository and how to open it.
struct CustomLayerStore::Backend {
    // Called on the writer thread by the first `repo()` call, and again only after a busy failure.
    RepositoryOpener opener;
    std::unique_ptr<CustomLayerRepository> repository;
    // Latches after one attempt, so an open that failed for any reason but busy is not tried
    // again.
    bool openTried = false;
    // Kept so that every later call throws the same reason.
    QString openError;
    // Set by the open that moved a file aside; taken by the UI thread once.
    std::optional<QString> movedAside;

    // Opens lazily on the writer thread. A busy failure rethrows so that `queue` sees a SQLite
    // error and marks the file as in use. Any other failure is latched and reported as a
    // `runtime_error` on this call and on every later one.
    CustomLayerRepository &repo() {
        if (!openTried) {
            openTried = true;
            try {
                repository = opener();
                // Read right after opening; `queue` takes it with `std::exchange`, so it is
                // reported once.
                movedAside = repository->movedAsideTo();
            } catch (const SQLite::Exception &error) {
                // Held by another process: not broken, and the next call tries again.
                if (isBusy(error)) {
                    // Cleared before rethrowing so that the next job tries the open again.
                    openTried = false;
                    throw;
                }
                openError = QString::fromUtf8(error.what());
            } catch (const std::exception &error) {
                openError = QString::fromUtf8(error.what());
            }
        }
        // After a latched failure `repository` stays empty, so this throw happens on every call.
        if (!repository) {
            throw std::runtime_error("the custom layer file could not be opened: " + openError.toStdString());
        }
        return *repository;
    }
};

namespace {

// Carries a job's result back from the writer thread. An empty `value` means the action threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<QString> movedAside;
    // The file stayed locked by another connection (another running copy) past the wait.
    bool fileInUse = false;
};

} // namespace

// The path is copied into the opener when the store is built, so a later change to the election
// store's databases does not affect it.
CustomLayerStore::CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, QObject *parent)
    : CustomLayerStore(
          elections, mapState,
          [path = elections.databases().customLayerDbPath()] { return CustomLayerRepository::open(path); }, parent) {}

CustomLayerStore::CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, RepositoryOpener opener,
                                   QObject *parent)
    : QObject(parent),
      elections_(elections),
      mapState_(mapState),
      backend_(std::make_shared<Backend>()),
      activeLayer_([this]() -> std::optional<CustomLayer> {
          // `get()` on both values makes this derived value recompute when either the id or the
          // list changes. An id that is not in the list gives none.
          const std::optional<qint64> &id = activeLayerId_.get();
          if (!id) {
              return std::nullopt;
          }
          for (const CustomLayer &layer : customLayers_.get()) {
              if (layer.id == *id) {
                  return layer;
              }
          }
          return std::nullopt;
      }) {
    // Set before any job can be queued; the first call to `repo()` reads it.
    backend_->opener = std::move(opener);
    // One thread, first in first out: the write queue.
    writer_.setMaxThreadCount(1);
    // A negative expiry keeps the single thread alive between jobs, so every job runs on the same
    // thread.
    writer_.setExpiryTimeout(-1);
    // Created in the body, after every member that `onScopeChanged` uses has been initialized.
    scopeReaction_ = std::make_unique<reactive::Reaction>([this] { onScopeChanged(); });
}

CustomLayerStore::~CustomLayerStore() {
    // The reaction goes first so that teardown cannot start a new load. `waitForDone` then blocks
    // until every queued job has finished with the repository.
    scopeReaction_.reset();
    writer_.waitForDone();
}

// --- Scope and loading ---------------------------------------------------------------------

void CustomLayerStore::onScopeChanged() {
    // Read with `get()` so the reaction reruns on either change. The national item, or no
    // sub-item, gives no database.
    const std::optional<QString> &election = elections_.selectedElection().get();
    const std::optional<ElectionSubItem> &subItem = elections_.selectedSubItem().get();
    std::optional<QString> database;
    if (subItem && !subItem->isNational) {
        database = subItem->dbName;
    }
    // Untracked, so the values that `setScope` reads and writes do not become dependencies of this
    // reaction.
    reactive::untracked([&] { setScope(election, database); });
}

void CustomLayerStore::setScope(std::optional<QString> election, std::optional<QString> database) {
    // An unchanged scope keeps the active layer and the loaded list as they are.
    if (election == scopeElection_ && database == scopeDatabase_) {
        return;
    }
    scopeElection_ = std::move(election);
    scopeDatabase_ = std::move(database);
    setActiveLayer(std::nullopt);
    // The old scope's layers never show under the new one, not even while it loads.
    customLayers_.set({});
    // An empty database name counts as no scope.
    if (scopeElection_ && scopeDatabase_ && !scopeDatabase_->isEmpty()) {
        startLoad();
        return;
    }
    // A load still running belongs to the old scope: it must not publish.
    ++loadCounter_;
    // Batched so that views see the empty list and the end of loading together.
    reactive::batch([&] {
        customLayers_.set({});
        isLoadingLayers_.set(false);
    });
    // Wakes any `whenLoaded` waiter even though no load runs.
    emit loadSettled();
}

void CustomLayerStore::startLoad() {
    // Bumping the counter makes any load still running stale before the new one starts.
    const qint64 load = ++loadCounter_;
    isLoadingLayers_.set(true);
    // The task is not awaited. `runLoad` runs up to its first wait inside this call, so the load
    // job is queued now, behind every write queued before it.
    QCoro::Task<> loading = runLoad(load, *scopeElection_, *scopeDatabase_);
    Q_UNUSED(loading);
}

QCoro::Task<> CustomLayerStore::runLoad(qint64 load, QString election, QString database) {
    QPointer<CustomLayerStore> self(this);
    // Queued as a read: a failed load does not call `writeFailed`, which would start yet another
    // load. It publishes an empty list instead.
    QCoro::Task<std::optional<QList<CustomLayer>>> loading = queue<QList<CustomLayer>>(
        [election, database](CustomLayerRepository &repository) { return repository.loadLayers(election, database); },
        false, QStringLiteral("Error loading custom layers for ") + election + QLatin1Char('/') + database +
                   QStringLiteral(": "));
    const std::optional<QList<CustomLayer>> layers = co_await loading;
    if (!self || load != loadCounter_) {
        co_return; // the store is gone, or a newer load (or scope) took over
    }
    reactive::batch([&] {
        // A failed load shows no layers rather than the list from before.
        customLayers_.set(layers.value_or(QList<CustomLayer>()));
        isLoadingLayers_.set(false);
    });
    emit loadSettled();
}

QCoro::Task<> CustomLayerStore::whenLoaded() {
    QPointer<CustomLayerStore> self(this);
    // Checked again after each signal, because a scope change during the wait can start a newer
    // load. The loop also ends at once when the store is destroyed.
    while (self && isLoadingLayers_.peek()) {
        co_await qCoro(this, &CustomLayerStore::loadSettled);
    }
}

QCoro::Task<> CustomLayerStore::whenWritesDone() {
    // A no-op job: the pool runs one job at a time in queue order, so it finishes only after every
    // job queued before it. As a read it never triggers a reload.
    QCoro::Task<std::optional<bool>> marker =
        queue<bool>([](CustomLayerRepository &) { return true; }, false, QStringLiteral("Custom layer write failed: "));
    co_await marker;
}

template <typename T>
QCoro::Task<std::optional<T>> CustomLayerStore::queue(std::function<T(CustomLayerRepository &)> action, bool isWrite,
                                                      QString errorPrefix) {
    // Captured by value so that the job reaches the repository without going through `this`.
    std::shared_ptr<Backend> backend = backend_;
    QFuture<Outcome<T>> job =
        QtConcurrent::run(&writer_, [backend, action = std::move(action), errorPrefix]() -> Outcome<T> {
            Outcome<T> outcome;
            try {
                // The first job of any kind opens the file, on the writer thread.
                outcome.value = action(backend->repo());
            } catch (const SQLite::Exception &error) {
                // Only busy or locked errors count as the file being in use; every failure is
                // logged with the caller's prefix.
                outcome.fileInUse = isBusy(error);
                qDebug().noquote() << errorPrefix + QString::fromUtf8(error.what());
            } catch (const std::exception &error) {
                qDebug().noquote() << errorPrefix + QString::fromUtf8(error.what());
            }
            // Taken whether the action succeeded or not, so the job that opened the file reports
            // the move-aside even when its own action failed.
            outcome.movedAside = std::exchange(backend->movedAside, std::nullopt);
            return outcome;
        });
    QPointer<CustomLayerStore> self(this);
    // Resumed from the event loop even when the job is already done: a write that fails at
    // once must not roll back inside the call that made the optimistic change.
    worker::ResumeFromEventLoop<Outcome<T>> finished(job);
    const Outcome<T> outcome = co_await finished;
    if (!self) {
        co_return std::nullopt;
    }
    // `movedAsideShown_` limits this notice to once per store.
    if (outcome.movedAside && !movedAsideShown_) {
        movedAsideShown_ = true;
        notice_.set(QStringLiteral("Your custom layer file could not be read and was set aside as ") + *outcome.movedAside +
                    QStringLiteral(". A new, empty one was started."));
    }
    // Only writes change `fileInUse_`: a failure records the cause for the notice and reloads, and
    // a success clears it. Reads leave it as it was.
    if (isWrite && !outcome.value) {
        fileInUse_ = outcome.fileInUse;
        writeFailed();
    } else if (isWrite) {
        fileInUse_ = false;
    }
    co_return outcome.value;
}

void CustomLayerStore::writeFailed() {
    // Replaces any notice the views have not cleared yet.
    notice_.set(fileInUse_ ? QStringLiteral("A change to your custom layers could not be saved: the custom layer file is in "
                                            "use by another Ballotra. Close it and try again; the layers now show what is saved.")
                           : QStringLiteral("A change to your custom layers could not be saved; they now show what is saved."));
    // The reload is queued behind every write already queued, so it shows their results too.
    // Without a scope, nothing is reloaded.
    if (scopeElection_ && scopeDatabase_ && !scopeDatabase_->isEmpty()) {
        startLoad();
    }
}

// Returns nothing to the caller. The wrapper returns true so that `queue` can tell success from
// failure.
void CustomLayerStore::write(std::function<void(CustomLayerRepository &)> action) {
    QCoro::Task<std::optional<bool>> writing = queue<bool>(
        [action = std::move(action)](CustomLayerRepository &repository) {
            action(repository);
            return true;
        },
        true, QStringLiteral("Custom layer write failed: "));
    Q_UNUSED(writing);
}

// --- Layers ----------------------------------------------------------------------------------

QString CustomLayerStore::defaultLayerName(const QList<CustomLayer> &layers) {
    QSet<QString> names;
    for (const CustomLayer &layer : layers) {
        names.insert(layer.name);
    }
    // Example: with "Custom layer 1" and "Custom layer 3", the count gives n = 3, which is taken,
    // so the result is "Custom layer 4".
    qsizetype n = layers.size() + 1;
    while (names.contains(QStringLiteral("Custom layer ") + QString::number(n))) {
        ++n;
    }
    return QStringLiteral("Custom layer ") + QString::number(n);
}

QCoro::Task<std::optional<CustomLayer>> CustomLayerStore::createLayer() {
    // Waits first so that the name is chosen from the loaded list, not from the empty list shown
    // while loading.
    co_await whenLoaded();
    if (!scopeElection_ || !scopeDatabase_ || scopeDatabase_->isEmpty()) {
        co_return std::nullopt;
    }
    // Copied before waiting, because the scope can change during the write.
    const QString election = *scopeElection_;
    const QString database = *scopeDatabase_;
    const QString name = defaultLayerName(customLayers_.peek());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCoro::Task<std::optional<qint64>> inserting = queue<qint64>(
        [=](CustomLayerRepository &repository) { return repository.insertLayer(election, database, name, now); }, true,
        QStringLiteral("Custom layer write failed: "));
    const std::optional<qint64> id = co_await inserting;
    // If the scope changed meanwhile, the row is in the file but is not added to the list now
    // shown; it appears when that scope loads again.
    if (!id || scopeElection_ != election || scopeDatabase_ != database) {
        co_return std::nullopt;
    }
    CustomLayer layer{*id, election, database, name, {}};
    QList<CustomLayer> layers = customLayers_.peek();
    layers.append(layer);
    customLayers_.set(std::move(layers));
    co_return layer;
}

QCoro::Task<std::optional<CustomLayer>> CustomLayerStore::importLayer(QString name, QList<ImportedGroup> groups) {
    co_await whenLoaded();
    if (!scopeElection_ || !scopeDatabase_ || scopeDatabase_->isEmpty()) {
        co_return std::nullopt;
    }
    const QString election = *scopeElection_;
    const QString database = *scopeDatabase_;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCoro::Task<std::optional<CustomLayer>> importing = queue<CustomLayer>(
        [=](CustomLayerRepository &repository) {
            // `groups` is copied into the job by the `[=]` capture.
            return repository.insertImportedLayer(election, database, name, now, groups);
        },
        true, QStringLiteral("Custom layer write failed: "));
    std::optional<CustomLayer> layer = co_await importing;
    if (!layer || scopeElection_ != election || scopeDatabase_ != database) {
        co_return std::nullopt;
    }
    QList<CustomLayer> layers = customLayers_.peek();
    layers.append(*layer);
    customLayers_.set(std::move(layers));
    co_return layer;
}

void CustomLayerStore::renameLayer(qint64 layerId, const QString &name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    // Memory changes first, then the write is queued. An unknown id leaves memory as it is but
    // still queues the write.
    updateLayer(layerId, [&](const CustomLayer &layer) { return layer.copyWith(trimmed); });
    write([=](CustomLayerRepository &repository) { repository.renameLayer(layerId, trimmed); });
}

void CustomLayerStore::deleteLayer(qint64 layerId) {
    // Deactivating first hides the custom map layer and clears its selection before the layer
    // vanishes from the list.
    if (activeLayerId_.peek() == layerId) {
        setActiveLayer(std::nullopt);
    }
    QList<CustomLayer> layers = customLayers_.peek();
    layers.removeIf([&](const CustomLayer &layer) { return layer.id == layerId; });
    customLayers_.set(std::move(layers));
    write([=](CustomLayerRepository &repository) { repository.deleteLayer(layerId); });
}

void CustomLayerStore::setActiveLayer(std::optional<qint64> layerId) {
    reactive::batch([&] {
        // A group of the layer shown before is no region of the new one.
        if (activeLayerId_.peek() != layerId && mapState_.interactiveLayer().peek() == LayerType::custom) {
            mapState_.setSelectedRegionId(std::nullopt);
            mapState_.setHoveredRegionId(std::nullopt);
        }
        activeLayerId_.set(layerId);
        // The custom map layer is visible exactly when an id is set.
        mapState_.setLayerVisible(LayerType::custom, layerId.has_value());
    });
}

std::optional<CustomLayer> CustomLayerStore::layerById(qint64 layerId) const {
    // `get()` registers a dependency when called inside a reaction; callers that must not
    // subscribe wrap the call in `untracked`.
    for (const CustomLayer &layer : customLayers_.get()) {
        if (layer.id == layerId) {
            return layer;
        }
    }
    return std::nullopt;
}

void CustomLayerStore::updateLayer(qint64 layerId, const std::function<CustomLayer(const CustomLayer &)> &change) {
    QList<CustomLayer> layers = customLayers_.peek();
    bool found = false;
    for (CustomLayer &layer : layers) {
        if (layer.id == layerId) {
            layer = change(layer);
            found = true;
        }
    }
    // An unknown id leaves the list unset, so observers are not notified.
    if (found) {
        customLayers_.set(std::move(layers));
    }
}

void CustomLayerStore::updateGroup(qint64 layerId, qint64 groupId,
                                   const std::function<GroupCell(const GroupCell &)> &change) {
    // The layer is always copied when it exists, even if no group matches `groupId`.
    updateLayer(layerId, [&](const CustomLayer &layer) {
        QList<GroupCell> groups = layer.groups;
        for (GroupCell &group : groups) {
            if (group.id == groupId) {
                group = change(group);
            }
        }
        return layer.copyWith(std::nullopt, std::move(groups));
    });
}

// --- Groups ----------------------------------------------------------------------------------

QString CustomLayerStore::defaultGroupTitle(const CustomLayer &layer) {
    QSet<QString> titles;
    for (const GroupCell &group : layer.groups) {
        titles.insert(group.title);
    }
    // Example: with "G-1" and "G-2", n starts at 3, which is free, so the result is "G-3".
    qsizetype n = layer.groups.size() + 1;
    while (titles.contains(QStringLiteral("G-") + QString::number(n))) {
        ++n;
    }
    return QStringLiteral("G-") + QString::number(n);
}

QCoro::Task<std::optional<GroupCell>> CustomLayerStore::addGroup(qint64 layerId, QString title) {
    co_await whenLoaded();
    // Untracked so that this coroutine subscribes to nothing.
    const std::optional<CustomLayer> layer = reactive::untracked([&] { return layerById(layerId); });
    if (!layer) {
        co_return std::nullopt;
    }
    const QString trimmed = title.trimmed();
    const QString groupTitle = trimmed.isEmpty() ? defaultGroupTitle(*layer) : trimmed;
    std::vector<QRgb> inUse;
    for (const GroupCell &group : layer->groups) {
        inUse.push_back(group.color);
    }
    // Chosen from the colours the layer's groups already use.
    const QRgb color = GroupCell::nextColor(inUse);
    // One past the last group's order; for example, a last order of 4 gives 5, and an empty layer
    // gives 0.
    const qint64 sortOrder = layer->groups.isEmpty() ? 0 : layer->groups.last().sortOrder + 1;
    QCoro::Task<std::optional<qint64>> inserting = queue<qint64>(
        [=](CustomLayerRepository &repository) { return repository.insertGroup(layerId, groupTitle, color, sortOrder); },
        true, QStringLiteral("Custom layer write failed: "));
    const std::optional<qint64> id = co_await inserting;
    if (!id) {
        co_return std::nullopt;
    }
    GroupCell group{*id, layerId, groupTitle, color, sortOrder, PrecinctIdSet()};
    // Applied to the current layer, not to the snapshot taken before the wait, so edits made
    // meanwhile are kept. If the layer was removed, nothing is appended.
    updateLayer(layerId, [&](const CustomLayer &current) {
        QList<GroupCell> groups = current.groups;
        groups.append(group);
        return current.copyWith(std::nullopt, std::move(groups));
    });
    co_return group;
}

void CustomLayerStore::renameGroup(qint64 layerId, qint64 groupId, const QString &title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    updateGroup(layerId, groupId, [&](const GroupCell &group) { return group.copyWith(trimmed); });
    // `std::nullopt` leaves the colour in the file unchanged.
    write([=](CustomLayerRepository &repository) { repository.updateGroup(groupId, trimmed, std::nullopt); });
}

void CustomLayerStore::setGroupColor(qint64 layerId, qint64 groupId, QRgb color) {
    updateGroup(layerId, groupId, [&](const GroupCell &group) { return group.copyWith(std::nullopt, color); });
    write([=](CustomLayerRepository &repository) { repository.updateGroup(groupId, std::nullopt, color); });
}

void CustomLayerStore::deleteGroup(qint64 layerId, qint64 groupId) {
    updateLayer(layerId, [&](const CustomLayer &layer) {
        QList<GroupCell> groups = layer.groups;
        groups.removeIf([&](const GroupCell &group) { return group.id == groupId; });
        return layer.copyWith(std::nullopt, std::move(groups));
    });
    write([=](CustomLayerRepository &repository) { repository.deleteGroup(groupId); });
}

void CustomLayerStore::toggleCellInGroup(qint64 layerId, qint64 groupId, std::span<const qint64> precinctIds) {
    const std::optional<CustomLayer> layer = reactive::untracked([&] { return layerById(layerId); });
    // Points into the local copy `layer`, so it stays valid for the rest of this call.
    const GroupCell *group = layer ? layer->groupById(groupId) : nullptr;
    if (!group) {
        return;
    }
    const PrecinctIdSet ids(precinctIds);
    if (ids.empty()) {
        return;
    }
    // Example: a group holding {1, 2, 3} and ids {2, 3} gives a removal. Ids {3, 4} instead move 3
    // and 4 into the group, taking 4 out of any other group.
    if (group->precinctIds.containsAll(ids)) {
        removePrecincts(layerId, groupId, ids);
    } else {
        assignPrecincts(layerId, groupId, ids);
    }
}

void CustomLayerStore::assignPrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds) {
    if (precinctIds.empty()) {
        return;
    }
    // In memory, a precinct ends up in at most one group of the layer; the repository call is
    // given the layer for the same move.
    updateLayer(layerId, [&](const CustomLayer &layer) {
        QList<GroupCell> groups = layer.groups;
        for (GroupCell &group : groups) {
            if (group.id == groupId) {
                group = group.copyWith(std::nullopt, std::nullopt, group.precinctIds.plus(precinctIds));
            } else if (group.precinctIds.intersects(precinctIds)) {
                group = group.copyWith(std::nullopt, std::nullopt, group.precinctIds.minus(precinctIds));
            }
        }
        return layer.copyWith(std::nullopt, std::move(groups));
    });
    write([=](CustomLayerRepository &repository) { repository.assignPrecincts(layerId, groupId, precinctIds); });
}

void CustomLayerStore::removePrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds) {
    if (precinctIds.empty()) {
        return;
    }
    // Touches only this group; the precincts become unassigned.
    updateGroup(layerId, groupId, [&](const GroupCell &group) {
        return group.copyWith(std::nullopt, std::nullopt, group.precinctIds.minus(precinctIds));
    });
    write([=](CustomLayerRepository &repository) { repository.removePrecincts(groupId, precinctIds); });
}

QCoro::Task<bool> CustomLayerStore::deleteLayersOfElection(QString election) {
    // Memory is cleared at once for the current scope; no reload follows.
    if (election == scopeElection_) {
        setActiveLayer(std::nullopt);
        customLayers_.set({});
    }
    // Queued as a read, so a failure does not reload. It shows up as `false` in the result
    // instead.
    QCoro::Task<std::optional<bool>> deleting = queue<bool>(
        [election](CustomLayerRepository &repository) {
            repository.deleteLayersOfElection(election);
            return true;
        },
        false, QStringLiteral("Custom layer write failed: "));
    const std::optional<bool> done = co_await deleting;
    // False when the delete failed, or when the store was destroyed before the job finished.
    co_return done.value_or(false);
}

} // namespace ballotra
