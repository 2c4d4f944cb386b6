#pragma once
// The custom layers of the selected election and state. Created on first use, from the
// election store and the map state store.

#include <QObject>

namespace ballotra {

class ElectionStore;
class MapStateStore;

class CustomLayerStore : public QObject {
    Q_OBJECT
public:
    CustomLayerStore(ElectionStore &elections, MapStateStore &mapState, QObject *parent = nullptr);

private:
    ElectionStore &elections_;
    MapStateStore &mapState_;
};

} // namespace ballotra
