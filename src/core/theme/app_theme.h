#pragma once
// The application's two themes, built by one routine from the brightness.
//
// Colours are the Material 3 scheme derived from the seed 0xFF1A6B5A by the tonal-palette
// algorithm (see scheme_colors.inc for where the numbers come from). Text uses "SF Pro Text",
// the small body style "Menlo"; where those are not installed the nearest installed sans-serif
// and monospace families stand in (the family lists below are tried in order).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace ballotra {

enum class Brightness { Light, Dark };

struct ColorScheme {
#define BALLOTRA_SCHEME_ROLE(role, light, dark) QColor role;
#include "core/theme/scheme_colors.inc"
#undef BALLOTRA_SCHEME_ROLE
};

struct TextStyle {
    int pixelSize = 13;
    int weight = 400; // CSS-style weight: 400 normal, 600 semi-bold, 700 bold
    bool monospace = false;
    bool muted = false; // drawn in the scheme's on-surface-variant colour

    QFont font() const;
};

struct TextTheme {
    TextStyle headlineLarge{28, 700};
    TextStyle headlineMedium{22, 600};
    TextStyle titleLarge{18, 600};
    TextStyle titleMedium{14, 600};
    TextStyle titleSmall{12, 600};
    TextStyle bodyLarge{14, 400};
    TextStyle bodyMedium{13, 400};
    TextStyle bodySmall{11, 400, true, true};
    TextStyle labelLarge{13, 600};
    TextStyle labelMedium{11, 500, false, true};
    TextStyle labelSmall{10, 400, false, true};
};

class AppTheme {
public:
    static AppTheme light();
    static AppTheme dark();
    static AppTheme forBrightness(Brightness brightness);

    Brightness brightness() const { return brightness_; }
    const ColorScheme &colors() const { return colors_; }
    const TextTheme &text() const { return text_; }

    // The colour of a text style in this theme.
    QColor textColor(const TextStyle &style) const;

    // Hover tooltips (the map's among them) follow the theme: the raised surface with the
    // surface's text colour (light with dark text in the light theme, dark with light text in
    // the dark one) inside an outline that sets them apart from the map's dark background.
    QColor tooltipBackground() const;
    QColor tooltipText() const;
    QColor tooltipBorder() const;

    // A widget palette with the scheme's roles (window = surface; the tooltip roles above).
    QPalette palette() const;
    // The component styles as a Qt style sheet (app bars, rail, cards, inputs, segmented
    // and filled buttons, dividers, scroll bars, list tiles).
    QString styleSheet() const;

    // Font families tried in order for text and for the monospace small body style.
    static QStringList textFamilies();
    static QStringList monospaceFamilies();

private:
    explicit AppTheme(Brightness brightness);
    Brightness brightness_;
    ColorScheme colors_;
    TextTheme text_;
};

// `color` with its alpha multiplied by `opacity` (0..1).
QColor withOpacity(const QColor &color, double opacity);

} // namespace ballotra
