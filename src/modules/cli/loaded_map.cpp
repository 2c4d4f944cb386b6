/*
 * Loads one election database for a command by building the same stores the window uses and
 * driving them one step at a time. An ElectionStore scans the local library, the requested
 * election and database are checked against it, and the database is selected before the map state,
 * custom layer and map data stores are built on top of it. Each later step (contest, district
 * focus, comparison, custom layer) changes those stores and, where it starts a load, blocks until
 * the data store is idle before reading lastError. The first failure stops the chain and comes
 * back as an exit code and message; the stores are kept alive only inside the returned LoadedMap.
 */
#include "modules/cli/loaded_map.h"

#include "modules/cli/command_line.h"
#include "modules/cli/custom_layer_cli.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <algorithm>

namespace ballotra::cli {

LoadedMap::~LoadedMap() = default;

std::unique_ptr<LoadedMap> LoadedMap::load(const MapLoadRequest &request, const QString &command, QTextStream &err,
                                           int &exitCode) {
    MapLoadFailure failure;
    std::unique_ptr<LoadedMap> map = load(request, failure);
    if (!map) {
        // No separator is added here, so `command` carries its own, e.g. "ballotra regions: "
        // gives "ballotra regions: unknown election X (local elections: ...)".
        err << command << failure.message << "\n";
        exitCode = failure.exitCode;
    }
    return map;
}

// Every failing path goes through `fail`, which fills `failure` and returns an empty pointer; on
// success `failure` is left untouched.
std::unique_ptr<LoadedMap> LoadedMap::load(const MapLoadRequest &request, MapLoadFailure &failure) {
    const auto fail = [&](int code, QString message) {
        failure = MapLoadFailure{code, std::move(message)};
        return std::unique_ptr<LoadedMap>();
    };
    // Built with `new` rather than make_unique because the constructor is private, and make_unique
    // would call it from outside the class.
    std::unique_ptr<LoadedMap> map(new LoadedMap);
    map->elections_ = std::make_unique<ElectionStore>();
    ElectionStore &elections = *map->elections_;
    elections.loadLocalDatabases();
    // The election must be one of the folders the scan found; the message lists them all so the
    // caller can pick a valid name.
    if (!elections.localElections().peek().contains(request.election)) {
        return fail(kExitUsage, QStringLiteral("unknown election %1 (local elections: %2)")
                                    .arg(request.election, elections.localElections().peek().join(QStringLiteral(", "))));
    }
    // "National" selects by the isNational flag, so a national sub-item matches whatever its
    // dbName holds; any other value must equal a dbName exactly.
    const bool national = request.db == QLatin1String("National");
    std::optional<ElectionSubItem> item;
    QStringList available;
    for (const ElectionSubItem &candidate : elections.subItemsByElection().peek().value(request.election)) {
        // Every candidate is listed for the error message, national ones as "National" and ones
        // without a dbName as an empty entry.
        available << (candidate.isNational ? QStringLiteral("National") : candidate.dbName.value_or(QString()));
        // The loop does not stop at a match, so when several candidates match, the last one is
        // kept.
        if (national ? candidate.isNational : candidate.dbName == request.db) {
            item = candidate;
        }
    }
    if (!item) {
        return fail(kExitUsage, QStringLiteral("unknown database %1 in %2 (databases: %3)")
                                    .arg(request.db, request.election, available.join(QStringLiteral(", "))));
    }
    map->item_ = *item;

    // Selected before the map data store exists, so that its first load is this one.
    elections.selectSubItem(request.election, *item);
    // The order follows the constructors' needs: custom layers take the elections and map state,
    // the data store takes all three. The members are declared in the same order, so destruction
    // runs in reverse.
    map->mapState_ = std::make_unique<MapStateStore>();
    map->customLayers_ = std::make_unique<CustomLayerStore>(elections, *map->mapState_);
    map->data_ = std::make_unique<MapDataStore>(elections, *map->mapState_, *map->customLayers_);
    MapDataStore &store = *map->data_;
    // Blocks until the data store's first load has finished; lastError is only meaningful after
    // that.
    store.waitUntilIdle();
    if (store.lastError()) {
        return fail(kExitFailure, QStringLiteral("could not load %1 - %2: %3")
                                      .arg(request.election, item->name, *store.lastError()));
    }
    if (request.contest) {
        const QList<ElectionContest> &contests = store.contests().peek();
        // Labels are compared exactly and the first contest with a matching label wins.
        const auto match = std::find_if(contests.cbegin(), contests.cend(),
                                        [&](const ElectionContest &contest) { return contest.label() == *request.contest; });
        if (match == contests.cend()) {
            QStringList labels;
            for (const ElectionContest &contest : contests) {
                labels << contest.label();
            }
            return fail(kExitUsage, QStringLiteral("no contest labelled \"%1\" in %2 (contests: %3)")
                                        .arg(*request.contest, request.db,
                                             labels.isEmpty() ? QStringLiteral("none") : labels.join(QStringLiteral(", "))));
        }
        store.setContest(*match);
        // Switching contests starts a new load, so the store is waited on again before its error
        // is checked.
        store.waitUntilIdle();
        if (store.lastError()) {
            return fail(kExitFailure, QStringLiteral("could not switch to %1: %2").arg(*request.contest, *store.lastError()));
        }
    }
    if (request.focusDistrict) {
        map->mapState_->setFocusDistrictId(request.focusDistrict);
    }
    // A returned message means the comparison request was refused; an empty optional lets loading
    // go on.
    if (const std::optional<QString> refused =
            applyComparison(request.comparison, request.fill, store, *map->mapState_)) {
        return fail(kExitUsage, *refused);
    }
    if (request.customLayer) {
        QString error;
        const std::optional<CustomLayer> custom = customLayerNamed(*map->customLayers_, *request.customLayer, error);
        if (!custom) {
            return fail(kExitUsage, error);
        }
        // Blocks until the named layer is active and its cells are in the data store, so callers
        // can read customCells directly.
        activateAndWaitForCells(*map->customLayers_, store, custom->id);
    }
    return map;
}

} // namespace ballotra::cli
