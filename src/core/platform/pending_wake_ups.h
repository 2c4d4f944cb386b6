#pragma once
// Steps that outlive their owner.
//
// A store that goes away closes its network clients; the steps waiting on them are woken
// through the event queue, find their store gone and end. When that happens at exit the
// event loop has already stopped, so those wake-ups would never be delivered and the steps'
// frames would stay suspended. deliverPendingWakeUps() delivers what is still queued (and what
// the woken steps queue in turn, for a bounded number of rounds); FinishStepsOnExit does it
// when it goes out of scope. Call it on the thread that owns the event queue, after the
// owners are gone and while the application object still exists.

namespace ballotra::platform {

void deliverPendingWakeUps();

class FinishStepsOnExit {
public:
    FinishStepsOnExit() = default;
    ~FinishStepsOnExit() { deliverPendingWakeUps(); }
    FinishStepsOnExit(const FinishStepsOnExit &) = delete;
    FinishStepsOnExit &operator=(const FinishStepsOnExit &) = delete;
};

} // namespace ballotra::platform
