#pragma once
// Every user choice about the map: layers, fill mode, hovered and selected region,
// focused district, comparison picks. Created on first use.

#include <QObject>

namespace ballotra {

class MapStateStore : public QObject {
    Q_OBJECT
public:
    explicit MapStateStore(QObject *parent = nullptr);
};

} // namespace ballotra
