#pragma once
// One election database loaded for a command through the same stores as the window: the
// election and its database checked against the local library, the database selected and
// loaded, then (each optional, in this order) a contest picked by label, a congressional
// district focused, a comparison applied and a custom layer made active.
//
// Failures come back as the message a command prints after its name and the exit code it
// returns: kExitUsage for a name that is not there (election, database, contest, custom layer,
// refused comparison), kExitFailure for a database that cannot be read.
//
// Waits on the calling thread (the stores run their work and this waits for it); main thread
// of a command only.

#include "modules/cli/comparison_options.h"
#include "models/election_sub_item.h"

#include <QString>
#include <QTextStream>

#include <memory>
#include <optional>

namespace ballotra {
class CustomLayerStore;
class ElectionStore;
class MapDataStore;
class MapStateStore;
} // namespace ballotra

namespace ballotra::cli {

struct MapLoadRequest {
    QString election;
    // A state database's file name, or "National" for the national map.
    QString db;
    std::optional<QString> contest;
    std::optional<qint64> focusDistrict;
    // A comparison fill mode with its options (see applyComparison).
    std::optional<FillMode> fill;
    ComparisonOptions comparison;
    std::optional<QString> customLayer;
};

struct MapLoadFailure {
    int exitCode = 0;
    QString message;
};

class LoadedMap {
public:
    // The loaded map, or none with `failure` set.
    static std::unique_ptr<LoadedMap> load(const MapLoadRequest &request, MapLoadFailure &failure);
    // The same, writing a failure to `err` after `command` ("ballotra regions: ") and setting
    // `exitCode` to the failure's code.
    static std::unique_ptr<LoadedMap> load(const MapLoadRequest &request, const QString &command, QTextStream &err,
                                           int &exitCode);
    ~LoadedMap();

    ElectionStore &elections() { return *elections_; }
    MapStateStore &mapState() { return *mapState_; }
    CustomLayerStore &customLayers() { return *customLayers_; }
    MapDataStore &data() { return *data_; }
    const ElectionSubItem &item() const { return item_; }

private:
    LoadedMap() = default;

    // Destroyed in reverse order: the map data first, the election store last.
    std::unique_ptr<ElectionStore> elections_;
    std::unique_ptr<MapStateStore> mapState_;
    std::unique_ptr<CustomLayerStore> customLayers_;
    std::unique_ptr<MapDataStore> data_;
    ElectionSubItem item_;
};

} // namespace ballotra::cli
