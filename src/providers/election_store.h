#pragma once
// The local election library and the selection. Created on first use.

#include <QObject>

namespace ballotra {

class ElectionStore : public QObject {
    Q_OBJECT
public:
    explicit ElectionStore(QObject *parent = nullptr);
};

} // namespace ballotra
