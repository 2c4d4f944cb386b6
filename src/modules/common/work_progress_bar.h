#pragma once
// A determinate bar for work the user started that may take a while (rebuilding the outlines
// of custom groups, scanning the library, ...). It follows a fraction from 0 to 1 while the
// work runs and none while nothing runs.
//
// - The value follows the fraction synchronously, so every reported value, the last one
//   included, reaches the bar, whether it is on screen or not.
// - It appears only once the work has lasted `showDelay` (500 ms unless set), so work that
//   ends sooner shows nothing at all instead of a bar that flickers; it hides, and goes back
//   to 0, when the fraction turns none.
// - Placed by its owner: in a layout, or as an overlay (see `Overlay`).

#include "core/reactive/reactive.h"

#include <QProgressBar>

#include <functional>
#include <optional>

class QTimer;

namespace ballotra {

class WorkProgressBar : public QProgressBar {
    Q_OBJECT
public:
    // Steps of the bar: fraction 1 is the maximum.
    static constexpr int kSteps = 1000;
    static constexpr int kDefaultShowDelayMs = 500;

    // Where an overlay bar sits on its parent, which it follows when the parent resizes:
    // centred just below the parent's middle (under a centred spinner), or centred at the
    // bottom.
    enum class Overlay { none, belowCentre, bottomCentre };

    // `fraction` runs inside a reaction: the observables it reads decide when it runs again.
    WorkProgressBar(std::function<std::optional<double>()> fraction, const QString &format,
                    const QString &accessibleName, QWidget *parent, Overlay overlay = Overlay::none);
    ~WorkProgressBar() override;

    void setShowDelay(int milliseconds);
    int showDelay() const;
    // Work is running (a fraction is reported), whether or not the bar is on screen yet.
    bool isWorking() const { return working_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(std::optional<double> fraction);
    void place();

    Overlay overlay_;
    bool working_ = false;
    QTimer *showTimer_ = nullptr;
    reactive::ReactionHandle reaction_;
};

} // namespace ballotra
