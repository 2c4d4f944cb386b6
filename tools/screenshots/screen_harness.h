#pragma once
// What the screenshot programs share: the main window as the program shows it, and waiting
// helpers that run the event loop until the window has caught up.

#include "core/platform/app_paths.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QRect>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace ballotra::screens {

// The program's stores over a support folder of their own (settings read from it).
inline std::unique_ptr<Stores> storesIn(const QString &supportDir) {
    AppPaths::setSupportDirOverride(supportDir);
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    return std::make_unique<Stores>(std::move(settings));
}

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

// A left click at `at` of `widget`, after moving the pointer there.
inline void clickAt(QWidget &widget, const QPointF &at) {
    const QPointF global = widget.mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

} // namespace ballotra::screens
