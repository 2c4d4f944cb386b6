/*
 * Builds the desktop account store: without a Google sign-in configuration in the program settings
 * it returns null; otherwise it wraps a Google identity provider using the default credential
 * store and the program's URL opener.
 */
#include "modules/auth/desktop_account_store.h"

#include "modules/common/url_opener.h"
#include "providers/auth_store.h"
#include "providers/google_identity_provider.h"

namespace ballotra {

std::unique_ptr<AuthStore> createDesktopAccountStore(QSettings *preferences) {
    std::optional<GoogleSignInConfig> config = GoogleSignInConfig::fromProgramSettings();
    if (!config) {
        return nullptr;
    }
    auto provider = std::make_unique<GoogleIdentityProvider>(*config, GoogleIdentityProvider::defaultCredentialStore(),
                                                             [](const QUrl &url) { return openUrl(url); });
    return std::make_unique<AuthStore>(std::move(provider), preferences);
}

} // namespace ballotra
