/*
 * Tracks the signed-in user and the state around it (restoring, busy, error text, sign-in skipped)
 * on top of an IdentityProvider, using QCoro coroutines for each provider call. The constructor
 * starts restoring a saved session; user actions go through run(), which lets only one step run at
 * a time and brackets it with notify() calls that clear and then set the error text. Each
 * coroutine holds a QPointer and stops touching members once the store was destroyed during an
 * await. Google initialisation starts at most once per store and is awaited through the
 * googleInitFinished signal by every step that needs it.
 */
#include "providers/auth_store.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>

namespace ballotra {

namespace {

void logLine(const QString &line) { qDebug().noquote() << line; }

} // namespace

AuthStore::AuthStore(std::unique_ptr<IdentityProvider> provider, QSettings *preferences, QObject *parent)
    : QObject(parent), provider_(std::move(provider)), preferences_(preferences) {
    if (preferences_ != nullptr) {
        // A missing key reads as not skipped.
        signInSkipped_ = preferences_->value(QLatin1String(kSignInSkippedKey), false).toBool();
    }
    // Set before the restore starts, so listeners see the restoring state until restoreSession
    // clears it.
    isRestoring_ = true;
    restoreSession();
}

AuthStore::~AuthStore() = default;

QString AuthStore::displayName() const {
    // A missing user or a blank display name both give "Account".
    if (!user_ || user_->displayName.trimmed().isEmpty()) {
        return QStringLiteral("Account");
    }
    return user_->displayName;
}

QString AuthStore::initialsOf(const QString &name) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Runs of whitespace split the words and only the first two count: "  jo   van dyke" gives
    // "JV"; an empty name gives an empty text.
    const QStringList words = name.split(blanks, Qt::SkipEmptyParts);
    QString initials;
    for (int i = 0; i < words.size() && i < 2; ++i) {
        initials += words[i].left(1);
    }
    return initials.toUpper();
}

QString AuthStore::initials() const { return initialsOf(displayName()); }

QString AuthStore::photoUrl() const { return user_ ? user_->photoUrl : QString(); }

// A provider id other than the two known ones, or no user at all, gives the fallback name.
QString AuthStore::providerName() const {
    if (user_) {
        if (user_->providerId == QLatin1String(kGoogleProviderId)) {
            return QStringLiteral("Google");
        }
        if (user_->providerId == QLatin1String(kAppleProviderId)) {
            return QStringLiteral("Apple");
        }
    }
    return QStringLiteral("Firebase");
}

void AuthStore::writeSkipped(bool skipped) {
    if (preferences_ == nullptr) {
        return;
    }
    // Skipping stores true; un-skipping removes the key instead of writing false, which reads the
    // same in the constructor.
    if (skipped) {
        preferences_->setValue(QLatin1String(kSignInSkippedKey), true);
    } else if (preferences_->contains(QLatin1String(kSignInSkippedKey))) {
        preferences_->remove(QLatin1String(kSignInSkippedKey));
    }
    preferences_->sync();
}

void AuthStore::continueWithoutSigningIn() {
    if (isAuthBusy_) {
        return; // the button is disabled while a step runs; a stray call changes nothing
    }
    // Memory and listeners change first; the preferences write follows.
    signInSkipped_ = true;
    errorText_.reset();
    notify();
    writeSkipped(true);
}

void AuthStore::showSignIn() {
    if (isAuthBusy_) {
        return;
    }
    signInSkipped_ = false;
    errorText_.reset();
    notify();
    writeSkipped(false);
}

// Each action discards the task run() returns; results reach the UI only through notify().
void AuthStore::signInWithGoogle() { run(Step::Google); }
void AuthStore::signInWithApple() { run(Step::Apple); }
void AuthStore::signOut() { run(Step::SignOut); }

QCoro::Task<> AuthStore::restoreSession() {
    QPointer<AuthStore> self(this);
    std::optional<AuthUser> restored;
    std::optional<QString> error;
    try {
        // An AuthServiceError shows its own message; any other std::exception shows the generic
        // text. Both are logged.
        QCoro::Task<std::optional<AuthUser>> restoring = provider_->restore();
        restored = co_await restoring;
    } catch (const AuthServiceError &e) {
        logLine(QStringLiteral("AuthStore: ") + e.code() + QStringLiteral(" ") + e.message());
        error = e.message();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("AuthStore: ") + QString::fromUtf8(e.what()));
        error = QString::fromLatin1(kGenericError);
    }
    if (!self) {
        co_return;
    }
    // On failure `restored` is still empty, so the user is cleared along with the error being set.
    user_ = restored;
    errorText_ = error;
    isRestoring_ = false;
    notify();
}

QCoro::Task<> AuthStore::run(Step step) {
    // A call while another step runs returns at once, without a notification.
    if (isAuthBusy_) {
        co_return;
    }
    QPointer<AuthStore> self(this);
    isAuthBusy_ = true;
    errorText_.reset();
    notify();
    std::optional<QString> error;
    try {
        QCoro::Task<> running = runStep(step);
        co_await running;
    } catch (const AuthServiceError &e) {
        logLine(QStringLiteral("AuthStore: ") + e.code() + QStringLiteral(" ") + e.message());
        error = e.message();
    } catch (const std::exception &e) {
        // A C++ exception carries no stack trace; its own text is logged.
        logLine(QStringLiteral("AuthStore: ") + QString::fromUtf8(e.what()));
        error = QString::fromLatin1(kGenericError);
    }
    // If the store was destroyed during the step, no member is touched.
    if (!self) {
        co_return;
    }
    // On success `error` is empty, which clears any previous error text.
    errorText_ = error;
    isAuthBusy_ = false;
    notify();
}

QCoro::Task<> AuthStore::runStep(Step step) {
    switch (step) {
    case Step::Google: {
        // A failed initialisation rethrows here, so the sign-in is not attempted and run() reports
        // the error.
        QCoro::Task<> init = ensureGoogleInitialized();
        co_await init;
        QCoro::Task<> signingIn = signInStep(SignInProvider::Google);
        co_await signingIn;
        break;
    }
    case Step::Apple: {
        QCoro::Task<> signingIn = signInStep(SignInProvider::Apple);
        co_await signingIn;
        break;
    }
    case Step::SignOut: {
        QCoro::Task<> signingOut = signOutStep();
        co_await signingOut;
        break;
    }
    }
}

QCoro::Task<> AuthStore::signInStep(SignInProvider provider) {
    QPointer<AuthStore> self(this);
    QCoro::Task<std::optional<AuthUser>> signingIn = provider_->signIn(provider);
    std::optional<AuthUser> signedIn = co_await signingIn;
    // A cancelled sign-in leaves the current user as it was and sets no error.
    if (!self || !signedIn) {
        co_return; // cancelled: no credential, no error
    }
    user_ = std::move(signedIn);
}

QCoro::Task<> AuthStore::signOutStep() {
    QPointer<AuthStore> self(this);
    // Sign-out also clears the skip flag, in memory and in the preferences.
    signInSkipped_ = false;
    writeSkipped(false);
    // Any failure of the Google part, including a failed initialisation, is logged and swallowed
    // so the general sign-out still runs.
    try {
        QCoro::Task<> init = ensureGoogleInitialized();
        co_await init;
        QCoro::Task<> providerSignOut = provider_->signOutOfProvider(SignInProvider::Google);
        co_await providerSignOut;
    } catch (const std::exception &e) {
        // An AuthServiceError's message is logged in place of what().
        const QString text = dynamic_cast<const AuthServiceError *>(&e) != nullptr
                                 ? static_cast<const AuthServiceError &>(e).message()
                                 : QString::fromUtf8(e.what());
        logLine(QStringLiteral("AuthStore: Google sign-out skipped: ") + text);
    }
    if (!self) {
        co_return;
    }
    // Errors from this call are not caught here and reach run(), which shows them; the user is
    // then left signed in.
    QCoro::Task<> ending = provider_->signOut();
    co_await ending;
    if (self) {
        user_.reset();
    }
}

QCoro::Task<> AuthStore::ensureGoogleInitialized() {
    QPointer<AuthStore> self(this);
    if (googleInit_ == InitState::NotStarted) {
        googleInit_ = InitState::Running;
        startGoogleInit();
    }
    // The state is checked again after each signal, and a finished or never-started initialisation
    // skips the wait entirely.
    while (self && googleInit_ == InitState::Running) {
        co_await qCoro(this, &AuthStore::googleInitFinished);
    }
    // A failed initialisation is never retried: each later Google step rethrows the same stored
    // exception.
    if (self && googleInit_ == InitState::Failed && googleInitError_) {
        std::rethrow_exception(googleInitError_);
    }
}

QCoro::Task<> AuthStore::startGoogleInit() {
    QPointer<AuthStore> self(this);
    std::exception_ptr error;
    try {
        QCoro::Task<> init = provider_->initialize(SignInProvider::Google);
        co_await init;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    googleInitError_ = error;
    // The state is set before the signal, so waiters wake to the final value.
    googleInit_ = error ? InitState::Failed : InitState::Done;
    emit googleInitFinished();
}

int AuthStore::addListener(Listener listener) {
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void AuthStore::removeListener(int id) { listeners_.erase(id); }

void AuthStore::notify() {
    // A copy, as in AppSettingsStore: listeners removed during the round are skipped and added
    // ones wait for the next change.
    const auto listeners = listeners_;
    for (const auto &[id, listener] : listeners) {
        if (listeners_.count(id) != 0) {
            listener();
        }
    }
    emit changed();
}

} // namespace ballotra
