#pragma once
// The desktop wiring of accounts: an account store exists only when sign-in is set up in
// the program settings (a Google client id and a Firebase API key, in the preferences or
// as BALLOTRA_GOOGLE_CLIENT_ID / BALLOTRA_FIREBASE_API_KEY). Without them the program has
// no account store and looks and works as it does without accounts.

#include <memory>

class QSettings;

namespace ballotra {

class AuthStore;

// The account store for this run, or null when sign-in is not set up. Google sign-in
// opens the system browser through the program's URL handler.
std::unique_ptr<AuthStore> createDesktopAccountStore(QSettings *preferences);

} // namespace ballotra
