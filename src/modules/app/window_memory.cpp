/*
 * Saves and restores the main window's geometry and on/off toggles in QSettings. restoreGeometry
 * passes the saved rectangle and the screens' available areas (primary first) to placeOnScreens,
 * then applies the result, grown to the window's minimum size. saveGeometry stores the normal
 * geometry when the window is maximised or full screen, so the next run gets the size it
 * un-maximises to. Each writer syncs at once.
 */
#include "modules/app/window_memory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace ballotra {

namespace {

// The area is computed in 64 bits, because width times height of two large ints can overflow int.
qint64 overlapArea(const QRect &a, const QRect &b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// A window narrower than kMinimumVisible needs only its own width visible. For example, a
// 40-pixel-wide window needs 40 pixels of overlap, while a 500-pixel-wide one needs 64.
bool reachable(const QRect &window, const QRect &screen) {
    const QRect common = window.intersected(screen);
    return common.width() >= std::min(WindowMemory::kMinimumVisible, window.width()) &&
           common.height() >= std::min(WindowMemory::kMinimumVisible, window.height());
}

QList<QRect> availableScreens() {
    QList<QRect> areas;
    // The primary comes first, so placeOnScreens falls back to it; the other screens follow in
    // Qt's order.
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        areas.append(primary->availableGeometry());
    }
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary) {
            areas.append(screen->availableGeometry());
        }
    }
    return areas;
}

} // namespace

std::optional<QRect> WindowMemory::placeOnScreens(const QRect &saved, const QList<QRect> &screens) {
    if (saved.isEmpty()) {
        return std::nullopt;
    }
    if (screens.isEmpty()) {
        return saved;
    }
    // The title bar sits at the top: the window's top edge must lie on a screen too.
    for (const QRect &screen : screens) {
        // A window at (100, -20) that overlaps a screen at (0, 0) well beyond 64 pixels still
        // fails here, because its top is above the screen's top. It is then recentred.
        if (reachable(saved, screen) && saved.top() >= screen.top()) {
            return saved;
        }
    }
    // The search starts from the primary with best at 0, so a window that touches no screen lands
    // on the primary, and ties keep the earlier screen.
    const QRect *target = &screens.first();
    qint64 best = 0;
    for (const QRect &screen : screens) {
        const qint64 area = overlapArea(saved, screen);
        if (area > best) {
            best = area;
            target = &screen;
        }
    }
    // For example, a 1600 × 1000 window whose best screen is 1280 × 800 becomes 1280 × 800,
    // centred on that screen.
    QRect placed(QPoint(0, 0), saved.size().boundedTo(target->size()));
    placed.moveCenter(target->center());
    return placed;
}

bool WindowMemory::restoreGeometry(QWidget &window, QSettings *preferences) {
    if (preferences == nullptr) {
        return false;
    }
    const QRect saved = preferences->value(QLatin1String(kGeometryKey)).toRect();
    if (const std::optional<QRect> placed = placeOnScreens(saved, availableScreens())) {
        // Never below the minimum the content needs.
        window.setGeometry(QRect(placed->topLeft(), placed->size().expandedTo(window.minimumSize())));
    }
    // The maximised flag is read even when no geometry was saved, and it defaults to false.
    return preferences->value(QLatin1String(kMaximizedKey), false).toBool();
}

void WindowMemory::saveGeometry(const QWidget &window, QSettings *preferences) {
    if (preferences == nullptr) {
        return;
    }
    const bool maximized = window.isMaximized() || window.isFullScreen();
    const QRect normal = maximized ? window.normalGeometry() : window.geometry();
    // An empty rectangle is not stored, so the geometry saved earlier stays.
    if (!normal.isEmpty()) {
        preferences->setValue(QLatin1String(kGeometryKey), normal);
    }
    preferences->setValue(QLatin1String(kMaximizedKey), maximized);
    preferences->sync();
}

std::optional<bool> WindowMemory::readToggle(QSettings *preferences, const char *key) {
    if (preferences == nullptr) {
        return std::nullopt;
    }
    const QVariant value = preferences->value(QLatin1String(key));
    // An invalid QVariant means the key was never written, which is told apart from a saved false.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toBool();
}

void WindowMemory::writeToggle(QSettings *preferences, const char *key, bool value) {
    if (preferences == nullptr) {
        return;
    }
    preferences->setValue(QLatin1String(key), value);
    preferences->sync();
}

} // namespace ballotra
