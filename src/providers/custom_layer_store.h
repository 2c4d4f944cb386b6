#pragma once
// The custom layers of the selected election and state database, kept in memory for the
// views, with every change written to the custom layer file. Created on first use, from the
// election store and the map state store.
//
// Scope
// - A reaction on ElectionStore's selected election and sub-item sets the scope: the election
//   and the state database (none for the national item or no selection). A new scope clears
//   the active layer (hiding the custom map layer) and loads that scope's layers.
//
// Writes (optimistic, in call order)
// - Every change applies to `customLayers` at once and queues the matching repository call.
//   The calls run one at a time, in the order the operations were called, on the store's one
//   writer thread (the UI thread never waits for the disk). A load is queued the same way, so
//   it always sees every write queued before it.
// - A failed write is logged ("Custom layer write failed: <error>"), `lastWriteError` is set
//   for the views to show once, and the scope is reloaded, which puts the in-memory copy back
//   to what the file holds (the change is rolled back); later writes still run.
// - createLayer and addGroup wait for the current load, then for their own write: they change
//   nothing in memory when the write fails.
// - The file is opened on the first load or write; a failed open stays failed, except one
//   that found the file held by another process (reported as in use), which the next load or
//   write tries again. A broken or newer file is moved aside by the repository;
//   `storageNotice` then says so, once.
//
// Loads
// - A load counter numbers loads; only the latest may publish, so an older load finishing
//   late never shows another scope's layers.
//
// Everything here belongs to the UI thread except the repository, which only the writer
// thread touches.

#include "core/reactive/reactive.h"
#include "models/custom_layer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace ballotra {

class ElectionStore;
class MapStateStore;
class CustomLayerRepository;
struct ImportedGroup;

class CustomLayerStore : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Observable = reactive::Observable<T>;
    template <typename T>
    using Derived = reactive::Derived<T>;
    // Opens the repository; runs on the writer thread. Throws on failure.
    using RepositoryOpener = std::function<std::unique_ptr<CustomLayerRepository>()>;

    // Opens DatabaseHelper's customLayerDbPath() on first need.
    CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, QObject *parent = nullptr);
    // With another way to open the file (tests, the command line).
    CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, RepositoryOpener opener,
                     QObject *parent = nullptr);
    ~CustomLayerStore() override;

    // The layers of the scope: creation time then id, new layers appended.
    const Observable<QList<CustomLayer>> &customLayers() const { return customLayers_; }
    const Observable<std::optional<qint64>> &activeLayerId() const { return activeLayerId_; }
    // The layer of customLayers whose id is activeLayerId; none otherwise.
    const Derived<std::optional<CustomLayer>> &activeLayer() const { return activeLayer_; }
    const Observable<bool> &isLoadingLayers() const { return isLoadingLayers_; }
    // A message for the user about the file (moved aside, or a write that failed); the views
    // show it once and call clearNotice().
    const Observable<std::optional<QString>> &notice() const { return notice_; }
    void clearNotice() { notice_.set(std::nullopt); }
    // The last write failed because another running Ballotra held the custom layer file.
    bool fileInUse() const { return fileInUse_; }

    const std::optional<QString> &scopeElection() const { return scopeElection_; }
    const std::optional<QString> &scopeDatabase() const { return scopeDatabase_; }

    // --- Layers ----------------------------------------------------------------------------
    // Waits for the pending load; none without a scope or when the write fails. The new layer
    // is appended, named "Custom layer <n>", and not made active.
    QCoro::Task<std::optional<CustomLayer>> createLayer();
    // A new layer with the given name and groups (sort orders 0, 1, ...), written in one
    // transaction; none without a scope or when the write fails. Not made active.
    QCoro::Task<std::optional<CustomLayer>> importLayer(QString name, QList<ImportedGroup> groups);
    // Blank names are refused.
    void renameLayer(qint64 layerId, const QString &name);
    void deleteLayer(qint64 layerId);
    // Shows the custom map layer for an id, hides it for none.
    void setActiveLayer(std::optional<qint64> layerId);
    std::optional<CustomLayer> layerById(qint64 layerId) const;

    // --- Groups ----------------------------------------------------------------------------
    // Waits for the pending load; none when the layer is missing or the write fails. A blank
    // title becomes defaultGroupTitle(layer).
    QCoro::Task<std::optional<GroupCell>> addGroup(qint64 layerId, QString title);
    // "G-<n>" with n from the group count + 1, skipping titles in use.
    static QString defaultGroupTitle(const CustomLayer &layer);
    void renameGroup(qint64 layerId, qint64 groupId, const QString &title);
    void setGroupColor(qint64 layerId, qint64 groupId, QRgb color);
    void deleteGroup(qint64 layerId, qint64 groupId);
    // Removes the precincts when the group holds all of them, else moves all of them in.
    void toggleCellInGroup(qint64 layerId, qint64 groupId, std::span<const qint64> precinctIds);
    // Moves the precincts into the group, out of the layer's other groups.
    void assignPrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds);
    void removePrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds);

    // Deletes every layer of the election (from memory too when it is the scope's), and
    // completes when the file no longer holds them. Call before deleting an election's files.
    QCoro::Task<bool> deleteLayersOfElection(QString election);

    // Completes when every write queued so far has finished (whatever its outcome).
    QCoro::Task<> whenWritesDone();
    // Completes when the latest load has published (or was dropped).
    QCoro::Task<> whenLoaded();

    // "Custom layer <n>" with n from the layer count + 1, skipping names in use.
    static QString defaultLayerName(const QList<CustomLayer> &layers);

private:
    struct Backend;

    void onScopeChanged();
    void setScope(std::optional<QString> election, std::optional<QString> database);
    void startLoad();
    // Queues `action` on the writer thread (in call order: the job is queued before the first
    // wait). Completes on the UI thread with the result, or none after a failure, which is
    // logged with `errorPrefix`; a failed write rolls back.
    template <typename T>
    QCoro::Task<std::optional<T>> queue(std::function<T(CustomLayerRepository &)> action, bool isWrite,
                                        QString errorPrefix);
    QCoro::Task<> runLoad(qint64 load, QString election, QString database);
    void writeFailed();
    void updateLayer(qint64 layerId, const std::function<CustomLayer(const CustomLayer &)> &change);
    void updateGroup(qint64 layerId, qint64 groupId, const std::function<GroupCell(const GroupCell &)> &change);
    void write(std::function<void(CustomLayerRepository &)> action);

    ElectionStore &elections_;
    MapStateStore &mapState_;
    std::shared_ptr<Backend> backend_;
    QThreadPool writer_;

    Observable<QList<CustomLayer>> customLayers_;
    Observable<std::optional<qint64>> activeLayerId_;
    Observable<bool> isLoadingLayers_{false};
    Observable<std::optional<QString>> notice_;
    Derived<std::optional<CustomLayer>> activeLayer_;

    std::optional<QString> scopeElection_;
    std::optional<QString> scopeDatabase_;
    qint64 loadCounter_ = 0;
    bool movedAsideShown_ = false;
    bool fileInUse_ = false;

    std::unique_ptr<reactive::Reaction> scopeReaction_;

signals:
    // The latest load published (or there is none to wait for).
    void loadSettled();
};

} // namespace ballotra
