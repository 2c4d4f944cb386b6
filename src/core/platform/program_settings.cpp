/*
 * Resolves program values in a fixed order: an environment variable derived from the key, then the
 * preferences store, then the caller's fallback. Writes go only to the store. Each read or write
 * opens the store anew through preferences(), so a value saved by setStoredValue() is seen by the
 * next read in the same run.
 */
#include "core/platform/program_settings.h"

#include "core/platform/app_paths.h"

#include <QSettings>

#include <memory>

namespace ballotra {

namespace {
// Puts an underscore before each upper-case letter and upper-cases everything, so "catalogBaseUrl"
// gives BALLOTRA_CATALOG_BASE_URL and "caFile" gives BALLOTRA_CA_FILE.
QString envNameFor(const QString &key) {
    QString name = QStringLiteral("BALLOTRA_");
    for (const QChar c : key) {
        if (c.isUpper()) {
            name += QLatin1Char('_');
        }
        name += c.toUpper();
    }
    return name;
}
} // namespace

// Uses the INI file AppPaths names when it names one, otherwise the platform's native store under
// the organisation and application name.
static std::unique_ptr<QSettings> preferences() {
    const QString file = AppPaths::preferencesFile();
    return file.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("Ballotra"), QStringLiteral("Ballotra"))
                          : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QString ProgramSettings::value(const QString &key, const QString &fallback) {
    const QString fromEnv = qEnvironmentVariable(envNameFor(key).toLatin1().constData());
    // A variable that is set but empty counts as absent, so it cannot blank out a stored value; an
    // empty stored value likewise falls through to the fallback.
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    const QString stored = preferences()->value(key).toString();
    return stored.isEmpty() ? fallback : stored;
}

void ProgramSettings::setStoredValue(const QString &key, const QString &value) {
    const std::unique_ptr<QSettings> settings = preferences();
    if (value.isEmpty()) {
        settings->remove(key);
    } else {
        settings->setValue(key, value);
    }
    // sync() writes the change out before the QSettings object is dropped.
    settings->sync();
}

bool ProgramSettings::isOverridden(const QString &key) {
    return !qEnvironmentVariable(envNameFor(key).toLatin1().constData()).isEmpty();
}

QString ProgramSettings::caFile() { return value(QStringLiteral("caFile"), QString()); }

QString ProgramSettings::feedbackEmail() {
    return value(QStringLiteral("feedbackEmail"), QStringLiteral("feedback@ballotra.app"));
}

QString ProgramSettings::privacyPolicyUrl() {
    return value(QStringLiteral("privacyPolicyUrl"), QStringLiteral("https://ballotra.app/privacy"));
}

// No built-in catalog: a default naming a host the project does not run would let whoever
// registers that name serve databases to every user. The user (or an administrator, through
// the environment) names the catalog to trust.
QString ProgramSettings::catalogBaseUrl() { return value(QStringLiteral("catalogBaseUrl"), QString()); }

QString ProgramSettings::legacyBaseUrl1() { return value(QStringLiteral("legacyBaseUrl1"), QString()); }

QString ProgramSettings::legacyBaseUrl2() { return value(QStringLiteral("legacyBaseUrl2"), QString()); }

} // namespace ballotra
