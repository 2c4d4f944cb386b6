#pragma once
// What the map shows and the numbers behind it; follows the election selection from the
// moment it exists. Created on first use, from the election, map state and custom layer stores.

#include <QObject>

namespace ballotra {

class ElectionStore;
class MapStateStore;
class CustomLayerStore;

class MapDataStore : public QObject {
    Q_OBJECT
public:
    MapDataStore(ElectionStore &elections, MapStateStore &mapState, CustomLayerStore &customLayers,
                 QObject *parent = nullptr);

private:
    ElectionStore &elections_;
    MapStateStore &mapState_;
    CustomLayerStore &customLayers_;
};

} // namespace ballotra
