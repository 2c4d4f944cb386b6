#pragma once
// The account state: who is signed in, whether the user chose to go on without an
// account, and the sign-in and sign-out steps. Optional: a run without sign-in set up has
// no account store at all, and every view that shows the account then shows nothing.
//
// Notification: plain change notification, like the settings store. Listeners (and the
// `changed` signal) are called after each change of the state described below.
//
// States (from the fields)
//   Restoring   isRestoring                      -> the restoring screen
//   Signed in   user present                     -> main shell
//   Guest       no user, signInSkipped           -> main shell
//   Signed out  no user, not signInSkipped       -> sign-in screen
// `isAuthBusy` overlays any state while a step runs.
//
// Construction reads "signInSkipped" from the preferences, then restores the previous
// session through the identity provider while `isRestoring` is true. A failed restore
// leaves no user and its error text on the sign-in screen.
//
// Steps (`signInWithGoogle`, `signInWithApple`, `signOut`) run one at a time: a request
// while one runs is ignored. A step that fails with an `AuthServiceError` shows the
// service's message; any other failure shows kGenericError. Both are logged with the
// prefix "AuthStore: ". A cancelled sign-in ends quietly with no error text. Signing out
// removes "signInSkipped", signs out of Google (a failure there is logged and skipped) and
// ends the service's session.
//
// Lifetime: the store owns the provider. A step keeps a guarded pointer to the store
// across its waits; the store must outlive the preferences store it was given.

#include "providers/identity_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSettings;

namespace ballotra {

class AuthStore : public QObject {
    Q_OBJECT
public:
    // Preferences key: present (true) when the user chose to continue without an account.
    static constexpr const char *kSignInSkippedKey = "signInSkipped";
    static constexpr const char *kGenericError = "Sign-in failed. Please check your connection and try again.";

    // `preferences` may be null: then nothing is persisted.
    AuthStore(std::unique_ptr<IdentityProvider> provider, QSettings *preferences, QObject *parent = nullptr);
    ~AuthStore() override;

    bool signInSkipped() const { return signInSkipped_; }
    const std::optional<AuthUser> &user() const { return user_; }
    bool isRestoring() const { return isRestoring_; }
    bool isAuthBusy() const { return isAuthBusy_; }
    const std::optional<QString> &errorText() const { return errorText_; }

    bool canEnter() const { return user_.has_value() || signInSkipped_; }
    bool isGuest() const { return !user_ && signInSkipped_; }
    // "Account" when there is no user (or the user has no name).
    QString displayName() const;
    // The first letters of the first two words of displayName, upper case ("A" for "Account").
    QString initials() const;
    static QString initialsOf(const QString &name);
    QString photoUrl() const;
    // "Google", "Apple", or "Firebase" for any other provider and for no user.
    QString providerName() const;

    void continueWithoutSigningIn();
    void showSignIn();
    void signInWithGoogle();
    void signInWithApple();
    void signOut();

    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

signals:
    void changed();
    // Internal: the one-time Google preparation finished (either way).
    void googleInitFinished();

private:
    enum class Step { Google, Apple, SignOut };
    enum class InitState { NotStarted, Running, Done, Failed };

    void notify();
    void writeSkipped(bool skipped);
    QCoro::Task<> restoreSession();
    QCoro::Task<> run(Step step);
    QCoro::Task<> runStep(Step step);
    QCoro::Task<> signInStep(SignInProvider provider);
    QCoro::Task<> signOutStep();
    QCoro::Task<> ensureGoogleInitialized();
    QCoro::Task<> startGoogleInit();

    std::unique_ptr<IdentityProvider> provider_;
    QSettings *preferences_ = nullptr;
    bool signInSkipped_ = false;
    std::optional<AuthUser> user_;
    bool isRestoring_ = false;
    bool isAuthBusy_ = false;
    std::optional<QString> errorText_;
    InitState googleInit_ = InitState::NotStarted;
    std::exception_ptr googleInitError_;
    std::map<int, Listener> listeners_;
    int nextListenerId_ = 1;
};

} // namespace ballotra
