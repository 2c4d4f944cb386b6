#pragma once
// Waiting helpers shared by the screenshot programs: they run the event loop until the window
// has caught up.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace ballotra::screens {

// Runs the event loop until `done` holds; false when `ms` passed first.
inline bool waitFor(const std::function<bool()> &done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for `ms` (animations and deferred repaints end).
inline void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace ballotra::screens
