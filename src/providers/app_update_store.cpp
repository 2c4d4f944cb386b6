/*
 * Sets versionLookup to platformVersion by default; platformVersion wraps
 * QCoreApplication::applicationVersion() in an already finished QFuture. dismiss() clears the
 * observable release when it holds the dismissed version.
 */
#include "providers/app_update_store.h"

#include <QCoreApplication>
#include <QPromise>

#include <stdexcept>

namespace ballotra {

AppUpdateStore::AppUpdateStore() : versionLookup(&AppUpdateStore::platformVersion) {}

void AppUpdateStore::dismiss(const AppRelease &release) {
    // The version counts as dismissed even when a different release is currently shown.
    dismissedVersion = release.version;
    const auto &current = availableRelease.peek();
    if (current && current->version == release.version) {
        availableRelease.set(std::nullopt);
    }
}

QFuture<QString> AppUpdateStore::platformVersion() {
    QPromise<QString> promise;
    QFuture<QString> future = promise.future();
    promise.start();
    const QString version = QCoreApplication::applicationVersion();
    // An empty version becomes a failed future; AppVersion::get turns that failure into an empty
    // text.
    if (version.isEmpty()) {
        promise.setException(std::make_exception_ptr(
            std::runtime_error("the application has no version information")));
    } else {
        promise.addResult(version);
    }
    promise.finish();
    return future;
}

} // namespace ballotra
