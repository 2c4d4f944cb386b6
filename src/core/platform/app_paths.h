#pragma once
// Where the program keeps its files.
//
// `<support>` is the per-user application support directory that the platform reports
// (QStandardPaths::GenericDataLocation: ~/.local/share on Linux, %APPDATA% on Windows),
// unless the command line (--data-dir DIR) or the environment (BALLOTRA_DATA_DIR) names
// another one; the program's own folder is then `<support>/Ballotra/`.

#include <QString>

namespace ballotra {

class AppPaths {
public:
    // Replaces the support directory for the rest of the run; an empty text restores the
    // platform's. Call before the first store is created.
    static void setSupportDirOverride(const QString &dir);
    // The override from BALLOTRA_DATA_DIR, when set and no override exists yet.
    static void applyEnvironmentOverride();
    static bool hasOverride();

    // `<support>`: the override or the platform's directory. Never empty.
    static QString supportDir();
    // `<support>/Ballotra`, created with missing parents when it does not exist.
    static QString appDir();
    // The preferences file used when the support directory is overridden
    // (`<support>/Ballotra/preferences.ini`); empty when the platform's store is used.
    static QString preferencesFile();
};

} // namespace ballotra
