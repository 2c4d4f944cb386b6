#pragma once
// Sign-in with Google as a native desktop program does it, exchanged for a Firebase
// Authentication session:
//
// 1. OAuth 2.0 authorization code with PKCE (S256) and a loopback redirect: Qt NetworkAuth
//    listens on 127.0.0.1 on a free port, builds the authorization address with a fresh
//    `state`, and the system browser (the `openBrowser` function) shows Google's page. The
//    browser comes back to the loopback address with the code (or an error).
// 2. The answer is checked: an error from Google (access_denied when the user refused),
//    a `state` that is not the one sent, or no code fail the step with a clear message.
//    No answer within `browserTimeout` counts as a cancellation.
// 3. The code and the PKCE verifier are exchanged at the token endpoint for Google's ID token.
// 4. The ID token is exchanged through the Firebase Authentication REST API
//    (accounts:signInWithIdp) for the Firebase user and its refresh token. The refresh
//    token is kept in the credential store; nothing is kept when any step fails.
//
// Restore at start: the kept refresh token is exchanged at the secure-token endpoint for a
// fresh ID token (the refresh token may be rotated), and accounts:lookup gives the user. A
// refresh token that the service refuses (expired, revoked, user gone) is forgotten.
//
// Sign in with Apple has no desktop provider: it fails with "Sign in with Apple is not
// available on this system."
//
// Every address and identifier is a setting (see GoogleSignInConfig); there is no built-in
// client id or key. Addresses must be HTTPS, except loopback addresses (tests, local
// emulators). Tokens never appear in a log line or a message.

#include "providers/credential_store.h"
#include "providers/identity_provider.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ballotra {

struct GoogleSignInConfig {
    QUrl authorizationUrl;   // googleAuthorizationUrl
    QUrl tokenUrl;           // googleTokenUrl
    QString clientId;        // googleClientId
    QString clientSecret;    // googleClientSecret (Google issues one to desktop clients; may be empty)
    QString apiKey;          // firebaseApiKey
    QUrl firebaseAuthBaseUrl; // firebaseAuthBaseUrl, ending in "/": "<base>accounts:signInWithIdp"
    QUrl firebaseTokenUrl;   // firebaseTokenUrl: the secure-token endpoint
    std::chrono::milliseconds browserTimeout{std::chrono::minutes(5)};

    // From the program settings (preferences or BALLOTRA_* variables), with Google's and
    // Firebase's public addresses as defaults. None when the client id or the API key is
    // not set: sign-in is then not configured and the program has no account store.
    static std::optional<GoogleSignInConfig> fromProgramSettings();
    // Empty when usable; otherwise what is wrong (no secrets in it).
    QString problem() const;
};

// True for https addresses and for http addresses on a loopback host.
bool isAllowedEndpoint(const QUrl &url);

class GoogleIdentityProvider : public IdentityProvider {
public:
    using BrowserOpener = std::function<bool(const QUrl &)>;

    GoogleIdentityProvider(GoogleSignInConfig config, std::unique_ptr<CredentialStore> credentials,
                           BrowserOpener openBrowser);
    ~GoogleIdentityProvider() override;

    // The credential store of a desktop run: the platform's, else an owner-only file under the
    // program's own folder (sessionFilePath).
    static std::unique_ptr<CredentialStore> defaultCredentialStore();
    // `<support>/Ballotra/account/session`; a file left at `<support>/account/session` by an
    // earlier version is moved there first.
    static QString sessionFilePath();

    QCoro::Task<> initialize(SignInProvider provider) override;
    QCoro::Task<std::optional<AuthUser>> restore() override;
    QCoro::Task<std::optional<AuthUser>> signIn(SignInProvider provider) override;
    QCoro::Task<> signOutOfProvider(SignInProvider provider) override;
    QCoro::Task<> signOut() override;

    static constexpr const char *kAppleUnavailable = "Sign in with Apple is not available on this system.";

private:
    QCoro::Task<std::optional<AuthUser>> signInWithGoogle();

    GoogleSignInConfig config_;
    std::unique_ptr<CredentialStore> credentials_;
    BrowserOpener openBrowser_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

} // namespace ballotra
