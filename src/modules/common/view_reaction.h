#pragma once
// Keeps a widget in step with the stores. `track` runs inside a reaction and reads the
// observables the view depends on; whenever one of them changes, `rebuild` runs once, right
// after the current event (never from inside the reaction, so a click handler that changes
// a store never sees its own widget deleted under it). `rebuild` reads with peek().

#include "core/reactive/reactive.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace ballotra {

class ViewReaction {
public:
    ViewReaction(QObject *owner, std::function<void()> track, std::function<void()> rebuild)
        : owner_(owner), rebuild_(std::move(rebuild)) {
        reaction_ = reactive::autorun([this, track = std::move(track)] {
            track();
            schedule();
        });
    }
    ~ViewReaction() { reaction_->dispose(); }
    ViewReaction(const ViewReaction &) = delete;
    ViewReaction &operator=(const ViewReaction &) = delete;

    // Rebuilds now when a rebuild is pending (tests, and views that must be current at once).
    void flush() {
        if (pending_) {
            pending_ = false;
            rebuild_();
        }
    }

private:
    void schedule() {
        if (pending_) {
            return;
        }
        pending_ = true;
        QPointer<QObject> guard(owner_);
        QTimer::singleShot(0, owner_, [this, guard] {
            if (guard) {
                flush();
            }
        });
    }

    QObject *owner_;
    std::function<void()> rebuild_;
    bool pending_ = false;
    reactive::ReactionHandle reaction_;
};

} // namespace ballotra
