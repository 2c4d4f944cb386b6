/*
 * Shows the map's loading progress in a child progress bar that places itself over its parent
 * canvas. An autorun reaction tracks three store values: the loading flag, the progress fraction
 * and the national state count. Then, untracked, it moves the bar, picks its text and shows or
 * hides it. An event filter on the parent catches its resize events and places the bar again.
 */
#include "modules/elections/map/load_progress_bar.h"

#include "providers/map_data_store.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {
constexpr int kWidth = 260;
constexpr int kHeight = 18;
// Below the spinner, which is centred on the canvas with a diameter of 36 px.
constexpr int kBelowCentre = 34;
// From the top of the map, while the map stays shown.
constexpr int kFromTop = 12;
} // namespace

LoadProgressBar::LoadProgressBar(const MapDataStore &store, QWidget *parent) : QProgressBar(parent), data_(store) {
    setObjectName(QStringLiteral("mapLoadProgress"));
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(true);
    setFormat(QStringLiteral("Loading map… %p%"));
    setAlignment(Qt::AlignCenter);
    setAccessibleName(QStringLiteral("Map loading progress"));
    // Quiet on the map's dark background in both themes; the chunk takes the theme's accent.
    setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255, 255, 255, 36); border: none; border-radius: 4px;"
                                 " color: rgba(255, 255, 255, 220); font-size: 11px; }"
                                 " QProgressBar::chunk { background: palette(highlight); border-radius: 4px; }"));
    // Starts hidden: only the reaction shows it, once a running load reports a progress value.
    hide();
    if (parent != nullptr) {
        // Watching the parent lets place() run on each of the parent's resizes.
        parent->installEventFilter(this);
    }
    place();
    // Only the three values read with get() before untracked are tracked. The widget calls inside
    // untracked subscribe to nothing.
    reaction_ = reactive::autorun([this] {
        const bool loading = data_.isLoading().get();
        const std::optional<double> progress = data_.loadProgress().get();
        const std::optional<MapDataStore::StatesLoaded> states = data_.nationalStatesLoading().get();
        reactive::untracked([&] {
            // The bar moves only when counting states starts or ends, not on every new count.
            if (nearTop_ != states.has_value()) {
                nearTop_ = states.has_value();
                place();
            }
            setFormat(states ? QStringLiteral("States read: %1 / %2").arg(states->done).arg(states->all)
                             : QStringLiteral("Loading map… %p%"));
            if (loading && progress) {
                show();
                raise();
                // The fraction is clamped to [0, 1] and scaled to kSteps: 0.437 shows 44, 1.2
                // shows 100 and -0.1 shows 0.
                setValue(static_cast<int>(std::lround(std::clamp(*progress, 0.0, 1.0) * kSteps)));
            } else {
                hide();
                setValue(0);
            }
        });
    });
}

// Drops the reaction in the destructor body, while the QProgressBar part still exists.
LoadProgressBar::~LoadProgressBar() { reaction_.reset(); }

bool LoadProgressBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QProgressBar::eventFilter(watched, event);
}

void LoadProgressBar::place() {
    const QWidget *parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    // The width is kWidth, but at most the parent's width less 32 and never below 40: a 200-px
    // parent gives 168 and a 60-px parent gives 40.
    const int width = std::max(40, std::min(kWidth, parent->width() - 32));
    // Centred horizontally. Vertically, the bar sits either kFromTop below the top or just below
    // the centre: with a 600-px parent its top is at 334.
    setGeometry((parent->width() - width) / 2, nearTop_ ? kFromTop : parent->height() / 2 + kBelowCentre, width,
                kHeight);
}

} // namespace ballotra
