#pragma once
// Awaiting work handed to a thread pool from a coroutine on the UI thread.
//
// runOnPool(pool, fn) runs `fn` on `pool` and resumes the awaiting coroutine with its result
// from the awaiting thread's event loop, also when the work finished at once: every worker
// step lets the event loop turn, and a step never completes inside the call that started it,
// so the order of steps relative to other calls on the UI thread does not depend on how fast a
// worker was. Each task starts by clearing the upper vector-register state (see vector_state.h).
// An exception thrown by `fn` is rethrown to the awaiting coroutine unchanged. The result
// travels behind a shared pointer, so it is never copied.
//
// Start the task in a statement of its own and await it by name (see map_data_store.h).

#include "core/platform/vector_state.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace ballotra::worker {

template <typename T>
class ResumeFromEventLoop {
public:
    explicit ResumeFromEventLoop(QFuture<T> future) : future_(std::move(future)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto *watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future_);
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>) {
            return future_.result();
        }
    }

private:
    QFuture<T> future_;
};

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runOnPool(QThreadPool &pool, Fn fn) {
    using T = std::invoke_result_t<Fn>;
    struct Outcome {
        std::shared_ptr<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(&pool, [fn = std::move(fn)]() mutable -> Outcome {
        platform::clearUpperVectorState();
        try {
            return Outcome{std::make_shared<T>(fn()), nullptr};
        } catch (...) {
            return Outcome{nullptr, std::current_exception()};
        }
    });
    ResumeFromEventLoop<Outcome> finished(future);
    Outcome outcome = co_await finished;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

// Drops `value` on `pool`: the last reference to a large result (thousands of decoded cells)
// is let go on a worker, so freeing it never stalls the UI thread.
template <typename T>
void releaseOnPool(QThreadPool &pool, T value) {
    pool.start([held = std::move(value)]() mutable {
        T dropped = std::move(held);
        (void)dropped;
    });
}

} // namespace ballotra::worker
