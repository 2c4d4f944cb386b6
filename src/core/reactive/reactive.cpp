/*
 * Implements the scheduler and the dependency bookkeeping behind the reactive header. A single
 * function-static Context holds the observer whose reads are being recorded, the batch depth and
 * the queue of reactions to run. A read calls Source::reportRead, which adds the source to the
 * tracking observer's list with its current version. A change walks the source's observers down to
 * Reaction::onMaybeChanged, which queues the reaction; when the outermost batch ends, flush() runs
 * each queued reaction only if dependenciesChanged() finds a version that moved.
 */
#include "core/reactive/reactive.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace ballotra::reactive {

namespace {

// pending and pendingAlive are parallel queues: they are always pushed and popped together, so
// their fronts stay paired.
struct Context {
    Observer *tracking = nullptr;
    int batchDepth = 0;
    bool flushing = false;
    std::deque<Reaction *> pending;
    // Reactions can be destroyed while queued; the queue holds liveness tokens beside them.
    std::deque<std::weak_ptr<bool>> pendingAlive;
};

Context &context() {
    static Context ctx;
    return ctx;
}

constexpr int kMaxFlushRuns = 100000;

// The flushing flag turns any nested call into a no-op; the outer loop drains whatever gets queued
// meanwhile.
void flush() {
    Context &ctx = context();
    if (ctx.flushing) {
        return;
    }
    ctx.flushing = true;
    int rounds = 0;
    while (!ctx.pending.empty()) {
        // Counts every dequeued entry, expired ones included; two reactions that each set what the
        // other reads alternate until the 100000th entry, then the whole queue is dropped.
        if (++rounds > kMaxFlushRuns) {
            std::fprintf(stderr, "reactive: reactions kept rescheduling each other; stopped\n");
            ctx.pending.clear();
            ctx.pendingAlive.clear();
            break;
        }
        Reaction *next = ctx.pending.front();
        std::weak_ptr<bool> alive = ctx.pendingAlive.front();
        ctx.pending.pop_front();
        ctx.pendingAlive.pop_front();
        // Expired means the reaction was destroyed after being queued: the queue held only a weak
        // reference to its token.
        if (alive.expired()) {
            continue;
        }
        // Holding the depth above zero makes sets inside the effect only queue their dependants,
        // which this same loop then runs instead of a nested flush.
        ctx.batchDepth++;
        next->runIfStale();
        ctx.batchDepth--;
    }
    ctx.flushing = false;
}

} // namespace

namespace detail {

void startBatch() { context().batchDepth++; }

void endBatch() {
    Context &ctx = context();
    if (--ctx.batchDepth == 0) {
        flush();
    }
}

bool isTracking() { return context().tracking != nullptr; }

// The shared token is stored as a weak_ptr, so the queue never keeps a reaction's token alive.
void schedule(Reaction *reaction, const std::shared_ptr<bool> &alive) {
    Context &ctx = context();
    ctx.pending.push_back(reaction);
    ctx.pendingAlive.push_back(alive);
}

} // namespace detail

// The Restore guard puts the outer observer back even when fn throws.
void untrackedRun(const std::function<void()> &fn) {
    Context &ctx = context();
    Observer *saved = ctx.tracking;
    ctx.tracking = nullptr;
    struct Restore {
        Observer *saved;
        ~Restore() { context().tracking = saved; }
    } restore{saved};
    fn();
}

// --- Source -----------------------------------------------------------------

Source::~Source() {
    for (Observer *observer : observers_) {
        observer->forgetSource(this);
    }
}

void Source::reportRead() {
    Observer *observer = context().tracking;
    if (observer != nullptr) {
        observer->addDependency(this);
    }
}

void Source::reportChanged() {
    ++version_;
    reportMaybeChanged();
}

// Each observer is checked against the live list again, because notifying an earlier one can
// unsubscribe a later one.
void Source::reportMaybeChanged() {
    // Copy: an observer may unsubscribe while being told.
    const std::vector<Observer *> observers = observers_;
    for (Observer *observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
            observer->onMaybeChanged();
        }
    }
}

// --- Observer ---------------------------------------------------------------

Observer::~Observer() { clearDependencies(); }

void Observer::clearDependencies() {
    for (const Dependency &dep : deps_) {
        auto &obs = dep.source->observers_;
        obs.erase(std::remove(obs.begin(), obs.end(), this), obs.end());
    }
    deps_.clear();
}

// Reads outside track() are ignored. A repeated read keeps the version seen first.
void Observer::addDependency(Source *source) {
    if (collecting_ == nullptr) {
        return;
    }
    for (const Dependency &dep : *collecting_) {
        if (dep.source == source) {
            return;
        }
    }
    collecting_->push_back({source, source->version()});
}

void Observer::forgetSource(Source *source) {
    deps_.erase(std::remove_if(deps_.begin(), deps_.end(),
                               [source](const Dependency &d) { return d.source == source; }),
                deps_.end());
    if (collecting_ != nullptr) {
        collecting_->erase(
            std::remove_if(collecting_->begin(), collecting_->end(),
                           [source](const Dependency &d) { return d.source == source; }),
            collecting_->end());
    }
}

// The previous tracking observer and collection list are saved and restored, so a Derived
// refreshed inside a Reaction's effect hands tracking back to it. If fn throws, the old
// subscriptions stay untouched.
void Observer::track(const std::function<void()> &fn) {
    Context &ctx = context();
    std::vector<Dependency> collected;
    std::vector<Dependency> *savedCollecting = collecting_;
    Observer *savedTracking = ctx.tracking;
    collecting_ = &collected;
    ctx.tracking = this;
    struct Restore {
        Observer *self;
        Observer *savedTracking;
        std::vector<Dependency> *savedCollecting;
        ~Restore() {
            context().tracking = savedTracking;
            self->collecting_ = savedCollecting;
        }
    };
    {
        Restore restore{this, savedTracking, savedCollecting};
        fn();
    }
    // Swap the subscriptions: unsubscribe from what is no longer read, subscribe to the new.
    for (const Dependency &old : deps_) {
        const bool kept = std::any_of(collected.begin(), collected.end(),
                                      [&](const Dependency &d) { return d.source == old.source; });
        if (!kept) {
            auto &obs = old.source->observers_;
            obs.erase(std::remove(obs.begin(), obs.end(), this), obs.end());
        }
    }
    for (const Dependency &dep : collected) {
        auto &obs = dep.source->observers_;
        if (std::find(obs.begin(), obs.end(), this) == obs.end()) {
            obs.push_back(this);
        }
    }
    deps_ = std::move(collected);
}

// Refreshing before comparing lets a derived input whose result came out equal keep its version,
// so this returns false and the reaction is skipped.
bool Observer::dependenciesChanged() {
    // Copy: refreshing a derived input may recompute it, but never changes our list.
    const std::vector<Dependency> deps = deps_;
    for (const Dependency &dep : deps) {
        dep.source->refresh();
        if (dep.source->version() != dep.seenVersion) {
            return true;
        }
    }
    return false;
}

// --- Reaction ---------------------------------------------------------------

Reaction::Reaction(std::function<void()> effect) : effect_(std::move(effect)) {
    // Runs inside a batch, so reactions triggered by sets in the first run wait until it has
    // finished.
    detail::startBatch();
    run();
    detail::endBatch();
}

Reaction::~Reaction() {
    *alive_ = false;
    disposed_ = true;
}

void Reaction::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    clearDependencies();
}

// scheduled_ keeps a reaction from entering the queue twice before it runs.
void Reaction::onMaybeChanged() {
    if (disposed_ || scheduled_) {
        return;
    }
    scheduled_ = true;
    detail::schedule(this, alive_);
}

void Reaction::runIfStale() {
    // Cleared first so that a change made while this reaction runs can queue it again.
    scheduled_ = false;
    if (disposed_ || running_) {
        return;
    }
    if (dependenciesChanged()) {
        run();
    }
}

void Reaction::run() {
    if (disposed_) {
        return;
    }
    running_ = true;
    track(effect_);
    running_ = false;
    // An effect that disposed its own reaction has just been subscribed again by track(); this
    // drops those subscriptions.
    if (disposed_) {
        clearDependencies();
    }
}

} // namespace ballotra::reactive
