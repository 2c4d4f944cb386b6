#pragma once
// The program's icons, drawn as vector shapes so they stay sharp at any scale. Each icon
// has an outlined and a filled form and is painted in a colour of the current application
// palette at paint time, so icons follow a change of theme without being rebuilt.

#include <QIcon>
#include <QPalette>
#include <QWidget>

namespace ballotra::icons {

enum class Glyph {
    Ballot,       // ballot box
    Help,         // question mark in a circle
    Settings,     // gear
    Mail,
    Privacy,      // shield
    Info,         // "i" in a circle
    OpenExternal, // square with an arrow leaving it
    DarkMode,     // crescent
    Menu,         // three lines (closed menu)
    MenuOpen,     // three lines with an arrow pointing left (open menu)
    Refresh,      // circular arrow
    Inspector,    // panel on the right side of a window
    Delete,       // bin
    Upgrade,      // arrow up into a line
    Close,        // cross
    DropDown,     // small triangle pointing down
    Layers,       // stacked sheets
    Export,       // arrow rising out of an open tray
};

enum class Tone {
    Normal, // on-surface
    Muted,  // on-surface-variant
    Accent, // primary
};

QIcon icon(Glyph glyph, bool filled = false, Tone tone = Tone::Normal);

// A fixed-size widget that paints an icon at every repaint, so it follows a theme change.
class IconView : public QWidget {
public:
    IconView(Glyph glyph, int size, Tone tone = Tone::Muted, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon icon_;
};

} // namespace ballotra::icons
