#pragma once
// Waits for a coroutine from plain code (the command line, tests) by running a nested event
// loop until it ends. Unlike QCoro::waitFor, an exception thrown by the coroutine ends the wait
// and is rethrown to the caller instead of leaving the loop running forever.

#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace ballotra {

namespace detail {

struct WaitState {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> *task, WaitState *state, std::optional<T> *result) {
    try {
        result->emplace(co_await *task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

inline QCoro::Task<> runToEnd(QCoro::Task<> *task, WaitState *state) {
    try {
        co_await *task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

} // namespace detail

template <typename T>
T blockingWait(QCoro::Task<T> &task) {
    detail::WaitState state;
    if constexpr (std::is_void_v<T>) {
        detail::runToEnd(&task, &state);
        if (!state.done) {
            state.loop.exec();
        }
        if (state.error) {
            std::rethrow_exception(state.error);
        }
    } else {
        std::optional<T> result;
        detail::runToEnd(&task, &state, &result);
        if (!state.done) {
            state.loop.exec();
        }
        if (state.error) {
            std::rethrow_exception(state.error);
        }
        return std::move(*result);
    }
}

template <typename T>
T blockingWait(QCoro::Task<T> &&task) {
    return blockingWait(task);
}

} // namespace ballotra
