/*
 * Resolves the per-user support directory, with an override stored in a function-local static that
 * replaces the platform location. setSupportDirOverride and applyEnvironmentOverride write it;
 * supportDir, appDir and preferencesFile read it, so overrides must be set before paths are taken.
 */
#include "core/platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace ballotra {

namespace {
QString &overrideDir() {
    static QString dir;
    return dir;
}
} // namespace

void AppPaths::setSupportDirOverride(const QString &dir) {
    // A relative path is made absolute against the current directory at call time; empty clears
    // the override.
    overrideDir() = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

void AppPaths::applyEnvironmentOverride() {
    // An override already set, such as one from the command line, wins over the environment.
    if (!hasOverride()) {
        const QString fromEnv = qEnvironmentVariable("BALLOTRA_DATA_DIR");
        if (!fromEnv.isEmpty()) {
            setSupportDirOverride(fromEnv);
        }
    }
}

bool AppPaths::hasOverride() { return !overrideDir().isEmpty(); }

QString AppPaths::supportDir() {
    if (hasOverride()) {
        return overrideDir();
    }
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Falls back to the home directory when the platform reports no writable location.
    if (dir.isEmpty()) {
        dir = QDir::homePath();
    }
    return dir;
}

QString AppPaths::appDir() {
    const QString dir = QDir(supportDir()).filePath(QStringLiteral("Ballotra"));
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
}

QString AppPaths::preferencesFile() {
    if (!hasOverride()) {
        return {};
    }
    return QDir(appDir()).filePath(QStringLiteral("preferences.ini"));
}

} // namespace ballotra
