#pragma once
// The identity step behind the account store: restoring a previous session, signing in
// with one of the sign-in providers, and signing out. `AuthStore` runs these steps and
// keeps the state; it does not know how a provider signs the user in.
//
// Outcomes of a step
// - A value: the signed-in user. None from `signIn`: the user cancelled (no error text).
//   None from `restore`: there was no previous session.
// - `AuthServiceError`: the authentication service (or the provider) refused; its message
//   is meant for the user and is shown as it is.
// - Any other exception: a failure of the connection or of the program; the store shows
//   its generic text.
// Secrets (tokens, keys) never appear in a message of either kind.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ballotra {

// The signed-in user of the authentication service.
struct AuthUser {
    QString uid;
    QString displayName;
    QString email;
    QString photoUrl;   // empty when there is none
    QString providerId; // the service's id of the sign-in provider, e.g. "google.com"

    bool operator==(const AuthUser &) const = default;
};

// The service's provider ids.
inline constexpr const char *kGoogleProviderId = "google.com";
inline constexpr const char *kAppleProviderId = "apple.com";

enum class SignInProvider { Google, Apple };

// An error of the authentication service: a short code and a message for the user.
class AuthServiceError : public std::runtime_error {
public:
    AuthServiceError(QString code, QString message)
        : std::runtime_error(QString(code + QStringLiteral(" ") + message).toStdString()), code_(std::move(code)),
          message_(std::move(message)) {}
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }

private:
    QString code_;
    QString message_;
};

class IdentityProvider {
public:
    virtual ~IdentityProvider() = default;

    // One-time preparation of a provider (for Google: reading and checking its set-up).
    // The store runs it once and shares the result among its callers.
    virtual QCoro::Task<> initialize(SignInProvider provider) = 0;
    // The user of the previous session, when one was kept; none when there is none.
    virtual QCoro::Task<std::optional<AuthUser>> restore() = 0;
    // Signs in interactively with `provider` and exchanges the provider's credential for a
    // session of the authentication service. None when the user cancelled.
    virtual QCoro::Task<std::optional<AuthUser>> signIn(SignInProvider provider) = 0;
    // Signs out of the sign-in provider itself (not of the service); may fail.
    virtual QCoro::Task<> signOutOfProvider(SignInProvider provider) = 0;
    // Ends the session of the authentication service and forgets what was kept for it.
    virtual QCoro::Task<> signOut() = 0;
};

} // namespace ballotra
