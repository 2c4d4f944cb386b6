#include "core/platform/pending_wake_ups.h"

#include <QCoreApplication>
#include <QEvent>

namespace ballotra::platform {

namespace {
// A woken step may queue the next wake-up of the step that awaits it, and so on up a short
// chain of awaiting steps; each round delivers one link.
constexpr int kRounds = 16;
} // namespace

void deliverPendingWakeUps() {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    for (int round = 0; round < kRounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace ballotra::platform
