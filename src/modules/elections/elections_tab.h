#pragma once
// The Elections tab: the election library, the map and the inspector.

#include <QWidget>

namespace ballotra {

class Stores;

class ElectionsTab : public QWidget {
    Q_OBJECT
public:
    explicit ElectionsTab(Stores &stores, QWidget *parent = nullptr);

private:
    Stores &stores_;
};

} // namespace ballotra
