#pragma once
// What the main window remembers between runs: its size and position, whether it was
// maximised, and the election list and inspector toggles of the Elections tab. Kept in the
// program's preferences store (the QSettings that AppSettingsStore opened) under "window/...".
//
// A saved position can be off every screen of this run (a monitor unplugged, a resolution
// lowered): `placeOnScreens` then moves the window onto the screen it overlapped most, or the
// first screen, and shrinks it to fit. Without a preferences store nothing is read or written.

#include <QList>
#include <QRect>

#include <optional>

class QSettings;
class QWidget;

namespace ballotra {

class WindowMemory {
public:
    // Preferences keys.
    static constexpr const char *kGeometryKey = "window/geometry";
    static constexpr const char *kMaximizedKey = "window/maximized";
    static constexpr const char *kElectionListKey = "window/showElectionList";
    static constexpr const char *kInspectorKey = "window/showInspector";

    // A visible part smaller than this (in pixels, each way) counts as off the screen: the
    // title bar must be reachable with the mouse.
    static constexpr int kMinimumVisible = 64;

    // Where a window saved at `saved` goes when the screens' available areas are `screens`
    // (the first is the primary). A rectangle that shows at least kMinimumVisible pixels each
    // way on some screen stays as it is; otherwise it keeps its size (shrunk to the screen)
    // and is centred on the screen it overlapped most, or on the first. With no screens the
    // saved rectangle is returned unchanged; an empty saved rectangle gives none.
    static std::optional<QRect> placeOnScreens(const QRect &saved, const QList<QRect> &screens);

    // Restores the window's geometry and maximised state from `preferences`; a window without
    // a saved geometry keeps the one it has. Call before the window is shown; returns whether
    // it should be shown maximised.
    static bool restoreGeometry(QWidget &window, QSettings *preferences);
    // Writes the window's normal geometry (the one it returns to from maximised) and state.
    static void saveGeometry(const QWidget &window, QSettings *preferences);

    // A saved toggle, or none when it was never saved.
    static std::optional<bool> readToggle(QSettings *preferences, const char *key);
    static void writeToggle(QSettings *preferences, const char *key, bool value);
};

} // namespace ballotra
