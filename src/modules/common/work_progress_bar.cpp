/*
 * Drives a progress bar from a reactive fraction. The reaction passes each value to follow, which
 * updates the bar at once. On the first non-empty value, follow starts a single-shot timer, and
 * the timer shows the bar only if work is still running when it fires. An empty value stops the
 * timer, hides the bar and resets it to 0. For overlays, resize events from the parent reach
 * eventFilter, which repositions the bar through place.
 */
#include "modules/common/work_progress_bar.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {
constexpr int kOverlayWidth = 280;
constexpr int kOverlayHeight = 18;
constexpr int kOverlayMargin = 16;
// Below a centred spinner of 36 px.
constexpr int kBelowCentre = 34;
} // namespace

WorkProgressBar::WorkProgressBar(std::function<std::optional<double>()> fraction, const QString &format,
                                 const QString &accessibleName, QWidget *parent, Overlay overlay)
    : QProgressBar(parent), overlay_(overlay) {
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(true);
    setFormat(format);
    setAlignment(Qt::AlignCenter);
    setAccessibleName(accessibleName);
    hide();

    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(kDefaultShowDelayMs);
    connect(showTimer_, &QTimer::timeout, this, [this] {
        if (working_) {
            show();
            raise();
        }
    });

    // The filter is installed together with the first placement, so later parent resizes keep the
    // overlay in position.
    if (overlay_ != Overlay::none && parent != nullptr) {
        parent->installEventFilter(this);
        place();
    }
    reaction_ = reactive::autorun([this, fraction = std::move(fraction)] {
        const std::optional<double> value = fraction();
        // Untracked, so that anything follow reads does not become a dependency; only the reads
        // inside fraction decide when the reaction runs again.
        reactive::untracked([&] { follow(value); });
    });
}

WorkProgressBar::~WorkProgressBar() { reaction_.reset(); }

void WorkProgressBar::setShowDelay(int milliseconds) { showTimer_->setInterval(std::max(0, milliseconds)); }

int WorkProgressBar::showDelay() const { return showTimer_->interval(); }

void WorkProgressBar::follow(std::optional<double> fraction) {
    if (!fraction) {
        working_ = false;
        showTimer_->stop();
        hide();
        setValue(0);
        return;
    }
    if (!working_) {
        working_ = true;
        showTimer_->start();
    }
    // The fraction is clamped to [0, 1] and rounded to steps: 0.4567 gives 457 of 1000, and 1.3
    // gives 1000.
    setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * kSteps)));
}

bool WorkProgressBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QProgressBar::eventFilter(watched, event);
}

void WorkProgressBar::place() {
    const QWidget *parent = parentWidget();
    if (parent == nullptr || overlay_ == Overlay::none) {
        return;
    }
    // The width is 280 px, shrunk to keep 16 px margins on a narrow parent but never under 40; a
    // 200 px parent gives 168.
    const int width = std::max(40, std::min(kOverlayWidth, parent->width() - 2 * kOverlayMargin));
    const int top = overlay_ == Overlay::belowCentre ? parent->height() / 2 + kBelowCentre
                                                     : parent->height() - kOverlayMargin - kOverlayHeight;
    setGeometry((parent->width() - width) / 2, top, width, kOverlayHeight);
}

} // namespace ballotra
