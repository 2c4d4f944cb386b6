#pragma once
// The user's settings: the theme mode and the map palette. Unlike the other stores it notifies by plain
// change notification: listeners are called after each change.

#include "providers/map_palette.h"

#include <QObject>
#include <QSettings>

#include <functional>
#include <map>
#include <memory>

namespace ballotra {

enum class ThemeMode { System = 0, Light = 1, Dark = 2 };

class AppSettingsStore : public QObject {
    Q_OBJECT
public:
    // Preferences key of the theme mode: an integer, system = 0, light = 1, dark = 2.
    static constexpr const char *kThemeModeKey = "themeMode";
    // Preferences key of the map palette: "standard" or "colorBlindSafe".
    static constexpr const char *kMapPaletteKey = "mapPalette";

    explicit AppSettingsStore(QObject *parent = nullptr);
    ~AppSettingsStore() override;

    ThemeMode themeMode() const { return themeMode_; }
    MapPalette mapPalette() const { return mapPalette_; }
    bool hasPreferences() const { return preferences_ != nullptr; }
    // The preferences store obtained by `load`, shared with the account store; null when none.
    QSettings *preferences() const { return preferences_.get(); }

    // Obtains the platform's preferences store (or the file under the overridden support
    // directory) and reads "themeMode". A value outside 0..2 leaves the default.
    void load();
    // Same, with a given preferences store; nullptr stands for "could not be obtained".
    void load(std::unique_ptr<QSettings> preferences);

    // Sets the mode when it differs: listeners are told at once, then the index is written
    // under "themeMode" (only when a preferences store exists) and flushed.
    void setThemeMode(ThemeMode mode);
    // The same for the map palette, under "mapPalette". An unknown stored text leaves standard.
    void setMapPalette(MapPalette palette);

    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

    // Opens the preferences store that `load()` uses.
    static std::unique_ptr<QSettings> openPreferences();

signals:
    void changed();

private:
    void notify();

    ThemeMode themeMode_ = ThemeMode::System;
    MapPalette mapPalette_ = MapPalette::standard;
    std::unique_ptr<QSettings> preferences_;
    std::map<int, Listener> listeners_;
    int nextListenerId_ = 1;
};

} // namespace ballotra
