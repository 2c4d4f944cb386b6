#pragma once
// What the screenshot programs share: the main window as the program shows it, and waiting
// helpers that run the event loop until the window has caught up.

#include "modules/main_shell/ballotra_app.h"
#include "providers/stores.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRect>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace ballotra::screens {

// Fills `window` with the program's main window over `stores` and shows it at `geometry`.
inline void showMainWindow(QWidget &window, Stores &stores, const QRect &geometry) {
    window.setWindowTitle(QStringLiteral("Ballotra"));
    window.setGeometry(geometry);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BallotraApp(stores, &window));
    window.show();
}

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
