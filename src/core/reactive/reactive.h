#pragma once
// A small reactive core in the style of MobX: observable values, cached derived values,
// eager reactions and batches.
//
// Contract
// - Everything here belongs to one thread (the UI thread). Worker threads never touch it.
// - `Observable<T>::set` notifies only when the new value differs (operator==) from the
//   current one. Collections held by an observable are replaced, never changed in place.
// - `Derived<T>` is cached; it is recomputed on read only when an input's version moved,
//   and its own version moves only when the recomputed value differs. So a reaction that
//   reads a derived value whose inputs changed but whose result did not, does not run.
// - `Reaction` runs once when it is created and again, after the outermost batch ends,
//   whenever something it read last time changed. Reads inside `untracked` do not subscribe.
// - `batch(fn)`: dependants of everything set inside run once, after the outermost batch.
// - A reaction may set observables; the reactions this schedules run in the same flush.
//   A flush that keeps rescheduling (a cycle) stops after 100000 runs and logs.
// - A reaction is disposed, not destroyed, from inside its own effect.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ballotra::reactive {

class Observer;

// Anything that can be read inside a tracked context: an observable or a derived value.
class Source {
public:
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    virtual ~Source();

    // Version of the value; moves on every real change.
    std::uint64_t version() const { return version_; }
    // Brings a derived value up to date (no-op for a plain observable).
    virtual void refresh() {}

protected:
    // Records this source as a dependency of the running tracked context.
    void reportRead();
    // Marks the value changed: bumps the version and notifies observers.
    void reportChanged();
    // Tells observers that the value may have changed (an input of a derived value did).
    void reportMaybeChanged();

private:
    friend class Observer;
    std::uint64_t version_ = 0;
    std::vector<Observer *> observers_;
};

// Something that reads sources and is told when they change: a derived value or a reaction.
class Observer {
public:
    Observer() = default;
    Observer(const Observer &) = delete;
    Observer &operator=(const Observer &) = delete;
    virtual ~Observer();

protected:
    struct Dependency {
        Source *source;
        std::uint64_t seenVersion;
    };

    // Runs fn with this observer as the tracking context; replaces the dependency list.
    void track(const std::function<void()> &fn);
    // True when a dependency's version moved since it was read (refreshing derived inputs).
    bool dependenciesChanged();
    void clearDependencies();
    virtual void onMaybeChanged() = 0;

private:
    friend class Source;
    void addDependency(Source *source);
    void forgetSource(Source *source);
    std::vector<Dependency> deps_;
    std::vector<Dependency> *collecting_ = nullptr;
};

// Internal scheduling shared by all reactions.
namespace detail {
void startBatch();
void endBatch();
bool isTracking();
} // namespace detail

// Runs fn as one batch: reactions affected by what it sets run once, after the outermost batch.
template <typename Fn>
decltype(auto) batch(Fn &&fn) {
    struct Guard {
        Guard() { detail::startBatch(); }
        ~Guard() { detail::endBatch(); }
    } guard;
    return std::forward<Fn>(fn)();
}

// Runs fn without subscribing the current reaction or derived value to what fn reads.
void untrackedRun(const std::function<void()> &fn);

template <typename Fn>
auto untracked(Fn &&fn) -> decltype(fn()) {
    if constexpr (std::is_void_v<decltype(fn())>) {
        untrackedRun([&] { fn(); });
    } else {
        std::optional<std::remove_cvref_t<decltype(fn())>> result;
        untrackedRun([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

template <typename T>
class Observable final : public Source {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    // Tracked read.
    const T &get() const {
        const_cast<Observable *>(this)->reportRead();
        return value_;
    }
    const T &operator()() const { return get(); }
    // Read without subscribing.
    const T &peek() const { return value_; }

    // Sets the value; notifies only when it differs from the current one.
    void set(T value) {
        if (value == value_) {
            return;
        }
        value_ = std::move(value);
        detail::startBatch();
        reportChanged();
        detail::endBatch();
    }

private:
    T value_{};
};

template <typename T>
class Derived final : public Source, private Observer {
public:
    explicit Derived(std::function<T()> compute) : compute_(std::move(compute)) {}

    const T &get() const {
        auto *self = const_cast<Derived *>(this);
        self->refresh();
        self->reportRead();
        return *value_;
    }
    const T &operator()() const { return get(); }

    void refresh() override {
        if (value_ && !maybeStale_) {
            return;
        }
        if (value_ && !dependenciesChanged()) {
            maybeStale_ = false;
            return;
        }
        maybeStale_ = false;
        std::optional<T> next;
        track([&] { next.emplace(compute_()); });
        if (!value_ || !(*next == *value_)) {
            value_ = std::move(next);
            reportChanged();
        }
    }

private:
    void onMaybeChanged() override {
        if (maybeStale_) {
            return;
        }
        maybeStale_ = true;
        reportMaybeChanged();
    }

    std::function<T()> compute_;
    std::optional<T> value_;
    bool maybeStale_ = true;
};

// A side effect that follows what it reads. Disposed by `dispose()` or its destructor.
class Reaction final : public Observer {
public:
    explicit Reaction(std::function<void()> effect);
    ~Reaction() override;

    void dispose();
    bool isDisposed() const { return disposed_; }

    // Called by the scheduler: re-runs when a dependency really changed.
    void runIfStale();

private:
    void onMaybeChanged() override;
    void run();

    std::function<void()> effect_;
    bool disposed_ = false;
    bool scheduled_ = false;
    bool running_ = false;
    // Lets the scheduler's queue skip a reaction destroyed while it was queued.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Owns a reaction; a convenience for views that keep several.
using ReactionHandle = std::unique_ptr<Reaction>;
inline ReactionHandle autorun(std::function<void()> effect) {
    return std::make_unique<Reaction>(std::move(effect));
}

} // namespace ballotra::reactive
