#pragma once
// Holds a newer release of the application when one is known, and the version the user
// dismissed last. Nothing in the program sets `availableRelease` by itself yet; a release
// check would, comparing `versionLookup()` with `dismissedVersion`.

#include "core/reactive/reactive.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace ballotra {

struct AppRelease {
    QString version;
    std::optional<QString> url;   // where the release can be fetched
    std::optional<QString> notes; // release notes
    bool operator==(const AppRelease &) const = default;
};

class AppUpdateStore {
public:
    AppUpdateStore();

    reactive::Observable<std::optional<AppRelease>> availableRelease;
    std::optional<QString> dismissedVersion;

    // Asks the platform for the running application's version text. The future fails
    // (holds an exception) when the platform cannot tell.
    std::function<QFuture<QString>()> versionLookup;

    // Remembers the release's version as dismissed and clears `availableRelease` when it
    // still holds that version.
    void dismiss(const AppRelease &release);

    // The platform's answer: the application version set at start-up.
    static QFuture<QString> platformVersion();
};

} // namespace ballotra
