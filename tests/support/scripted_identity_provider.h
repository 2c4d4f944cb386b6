#pragma once
// An identity provider whose every answer is scripted by the test. A held answer waits
// until the test calls `release()`, so a test can look at a step while it runs.

#include "providers/identity_provider.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ballotra::test {

// How one scripted call ends.
struct Outcome {
    std::optional<AuthUser> user;
    std::exception_ptr error;
    bool hold = false; // wait until the test releases it
};

inline Outcome gives(AuthUser user) { return Outcome{std::move(user), nullptr, false}; }
inline Outcome cancelled() { return Outcome{}; }
inline Outcome serviceError(const QString &code, const QString &message) {
    return Outcome{std::nullopt, std::make_exception_ptr(AuthServiceError(code, message)), false};
}
inline Outcome otherError(const char *what) {
    return Outcome{std::nullopt, std::make_exception_ptr(std::runtime_error(what)), false};
}
inline Outcome held(Outcome outcome) {
    outcome.hold = true;
    return outcome;
}

inline AuthUser ada(const QString &provider = QStringLiteral("google.com")) {
    return AuthUser{QStringLiteral("uid-1"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"),
                    QString(), provider};
}

// Opens for every held call waiting at the time, on the next turn of the event loop. Its signal
// is a public one: awaiting QTimer::timeout would bind its private-signal tag to a null reference.
class ReleaseGate : public QObject {
    Q_OBJECT
public:
    void open() {
        QTimer::singleShot(0, this, [this] { emit opened(); });
    }
signals:
    void opened();
};

// A provider whose every answer is scripted by the test; a held answer waits for release().
class ScriptedProvider : public IdentityProvider {
public:
    struct Script {
        std::deque<Outcome> restores, signIns, providerSignOuts, signOuts, inits;
        std::vector<SignInProvider> signInCalls;
        int initCalls = 0;
        int providerSignOutCalls = 0;
        int signOutCalls = 0;
        ReleaseGate gate;
        void release() { gate.open(); }
    };

    explicit ScriptedProvider(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    QCoro::Task<> initialize(SignInProvider) override {
        ++script_->initCalls;
        Outcome o = next(script_->inits);
        QCoro::Task<std::optional<AuthUser>> waiting = settle(o);
        co_await waiting;
    }
    QCoro::Task<std::optional<AuthUser>> restore() override {
        Outcome o = next(script_->restores);
        QCoro::Task<std::optional<AuthUser>> waiting = settle(o);
        co_return co_await waiting;
    }
    QCoro::Task<std::optional<AuthUser>> signIn(SignInProvider provider) override {
        script_->signInCalls.push_back(provider);
        Outcome o = next(script_->signIns);
        QCoro::Task<std::optional<AuthUser>> waiting = settle(o);
        co_return co_await waiting;
    }
    QCoro::Task<> signOutOfProvider(SignInProvider) override {
        ++script_->providerSignOutCalls;
        Outcome o = next(script_->providerSignOuts);
        QCoro::Task<std::optional<AuthUser>> waiting = settle(o);
        co_await waiting;
    }
    QCoro::Task<> signOut() override {
        ++script_->signOutCalls;
        Outcome o = next(script_->signOuts);
        QCoro::Task<std::optional<AuthUser>> waiting = settle(o);
        co_await waiting;
    }

private:
    static Outcome next(std::deque<Outcome> &queue) {
        if (queue.empty()) {
            return Outcome{};
        }
        Outcome o = queue.front();
        queue.pop_front();
        return o;
    }
    QCoro::Task<std::optional<AuthUser>> settle(Outcome o) {
        if (o.hold) {
            co_await qCoro(&script_->gate, &ReleaseGate::opened);
        }
        if (o.error) {
            std::rethrow_exception(o.error);
        }
        co_return o.user;
    }
    std::shared_ptr<Script> script_;
};


} // namespace ballotra::test
