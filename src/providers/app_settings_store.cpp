/*
 * Keeps the theme mode and map palette in memory, reads them from a QSettings store in load(), and
 * writes each change back with an immediate sync. The setters update memory and call every
 * listener before writing, so listeners see the new value even when no preferences store exists.
 * notify() serves both setters and emits changed() after the listeners.
 */
#include "providers/app_settings_store.h"

#include "core/platform/app_paths.h"

namespace ballotra {

AppSettingsStore::AppSettingsStore(QObject *parent) : QObject(parent) {}
AppSettingsStore::~AppSettingsStore() = default;

std::unique_ptr<QSettings> AppSettingsStore::openPreferences() {
    const QString file = AppPaths::preferencesFile();
    // A non-empty preferences file is opened in INI format; otherwise the platform's native store
    // under the organisation and application names is used.
    if (!file.isEmpty()) {
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QStringLiteral("Ballotra"), QStringLiteral("Ballotra"));
}

void AppSettingsStore::load() { load(openPreferences()); }

void AppSettingsStore::load(std::unique_ptr<QSettings> preferences) {
    preferences_ = std::move(preferences);
    if (!preferences_) {
        return;
    }
    const QVariant stored = preferences_->value(QLatin1String(kThemeModeKey));
    bool ok = false;
    const int index = stored.toInt(&ok);
    // Stored 2 gives Dark; 7 or a non-numeric text keeps the current mode, which is System unless
    // set earlier.
    if (stored.isValid() && ok && index >= 0 && index < 3) {
        themeMode_ = static_cast<ThemeMode>(index);
    }
    const QString palette = preferences_->value(QLatin1String(kMapPaletteKey)).toString();
    // Unlike the theme mode, the palette falls back to standard when the stored text is missing or
    // unknown.
    mapPalette_ = mapPaletteNamed(palette).value_or(MapPalette::standard);
}

void AppSettingsStore::setMapPalette(MapPalette palette) {
    if (palette == mapPalette_) {
        return;
    }
    mapPalette_ = palette;
    notify();
    if (preferences_) {
        preferences_->setValue(QLatin1String(kMapPaletteKey), mapPaletteName(palette));
        preferences_->sync();
    }
}

void AppSettingsStore::setThemeMode(ThemeMode mode) {
    if (mode == themeMode_) {
        return;
    }
    themeMode_ = mode;
    notify();
    if (preferences_) {
        preferences_->setValue(QLatin1String(kThemeModeKey), static_cast<int>(mode));
        preferences_->sync();
    }
}

int AppSettingsStore::addListener(Listener listener) {
    // Ids start at 1 and are never reused, so removing a stale id cannot drop a newer listener.
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void AppSettingsStore::removeListener(int id) { listeners_.erase(id); }

void AppSettingsStore::notify() {
    // Copy: a listener may remove itself or others.
    const auto listeners = listeners_;
    for (const auto &[id, listener] : listeners) {
        // Skips listeners removed by an earlier listener in this round; listeners added during the
        // round are first called on the next change.
        if (listeners_.count(id) != 0) {
            listener();
        }
    }
    emit changed();
}

} // namespace ballotra
