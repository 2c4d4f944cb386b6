#pragma once
// The determinate bar under the map's loading spinner: while a load runs and the amount of
// work is known (MapDataStore::loadProgress), it shows how much of the map is decoded;
// otherwise it is hidden and the spinner alone says that something is happening. While the
// national map reads its states' counties and precincts (MapDataStore::nationalStatesLoading),
// the map stays on screen and the bar counts the states read, "States read: <done> / <all>",
// near the top of the map instead.
//
// It places itself centred below the middle of its parent (the map canvas), or near its top
// for the states, and follows the parent's resizes. It follows the store synchronously, so every reported value, the last one
// included, reaches the bar.

#include "core/reactive/reactive.h"

#include <QProgressBar>

#include <memory>

namespace ballotra {

class MapDataStore;

class LoadProgressBar : public QProgressBar {
    Q_OBJECT
public:
    // Steps of the bar: loadProgress 1 is the maximum.
    static constexpr int kSteps = 100;

    LoadProgressBar(const MapDataStore &store, QWidget *parent);
    ~LoadProgressBar() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    const MapDataStore &data_;
    bool nearTop_ = false;
    std::unique_ptr<reactive::Reaction> reaction_;
};

} // namespace ballotra
