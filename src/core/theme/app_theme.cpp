/*
 * Turns a brightness into a colour scheme, and the scheme into Qt fonts, a QPalette and one style
 * sheet string. The constructor fills the scheme from scheme_colors.inc; palette() and
 * styleSheet() only read it, and both draw tooltip colours from the same three helpers so the two
 * stay in agreement. The style sheet targets widgets by object name (page, card, segment, chip and
 * so on), so a widget gets these looks only when its objectName matches. Colours go into the CSS
 * through rgba(), and font family lists through familyList().
 */
#include "core/theme/app_theme.h"

namespace ballotra {

namespace {

// Maps CSS numeric weights onto four Qt weights by threshold: 650 gives DemiBold, 700 or 900 give
// Bold, 450 and anything lighter give Normal.
QFont::Weight qtWeight(int cssWeight) {
    if (cssWeight >= 700) return QFont::Bold;
    if (cssWeight >= 600) return QFont::DemiBold;
    if (cssWeight >= 500) return QFont::Medium;
    return QFont::Normal;
}

// Writes all four channels as integers from 0 to 255, so opaque white becomes "rgba(255, 255, 255,
// 255)".
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// Quotes every name so that names with spaces stay one family: {"Menlo", "DejaVu Sans Mono"} gives
// "Menlo", "DejaVu Sans Mono" with each name in double quotes. The generic "monospace" is quoted
// as well.
QString familyList(const QStringList &families) {
    QStringList quoted;
    for (const QString &family : families) {
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    }
    return quoted.join(QStringLiteral(", "));
}

} // namespace

// Scales the colour's existing alpha instead of replacing it: an opaque colour at 0.38 ends with
// alpha 0.38 (about 97 of 255), and a colour already at alpha 0.5 at 0.3 ends at 0.15.
QColor withOpacity(const QColor &color, double opacity) {
    QColor c = color;
    c.setAlphaF(color.alphaF() * opacity);
    return c;
}

// Listed in order of preference; Qt tries the families in turn and falls back to the style hint
// set in font().
QStringList AppTheme::textFamilies() {
    return {QStringLiteral("SF Pro Text"), QStringLiteral("Inter"), QStringLiteral("Segoe UI"),
            QStringLiteral("Cantarell"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("sans-serif")};
}

QStringList AppTheme::monospaceFamilies() {
    return {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")};
}

// The size is set in pixels, not points, so the same TextStyle renders at the same pixel height on
// every platform.
QFont TextStyle::font() const {
    QFont font;
    font.setFamilies(monospace ? AppTheme::monospaceFamilies() : AppTheme::textFamilies());
    font.setStyleHint(monospace ? QFont::Monospace : QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(qtWeight(weight));
    return font;
}

// An X-macro: each BALLOTRA_SCHEME_ROLE(role, light, dark) line in the include becomes an
// assignment to colors_.role, using the dark or the light ARGB value as an integer for
// QColor::fromRgba. A new role therefore needs both a line in the include and a field of that name
// in ColorScheme.
AppTheme::AppTheme(Brightness brightness) : brightness_(brightness) {
    const bool dark = brightness == Brightness::Dark;
#define BALLOTRA_SCHEME_ROLE(role, lightArgb, darkArgb)                                            \
    colors_.role = QColor::fromRgba(dark ? (darkArgb) : (lightArgb));
#include "core/theme/scheme_colors.inc"
#undef BALLOTRA_SCHEME_ROLE
}

AppTheme AppTheme::light() { return AppTheme(Brightness::Light); }
AppTheme AppTheme::dark() { return AppTheme(Brightness::Dark); }
AppTheme AppTheme::forBrightness(Brightness brightness) { return AppTheme(brightness); }

// Muted text uses the variant colour; all other text uses the main on-surface colour.
QColor AppTheme::textColor(const TextStyle &style) const {
    return style.muted ? colors_.onSurfaceVariant : colors_.onSurface;
}

QColor AppTheme::tooltipBackground() const { return colors_.surfaceContainerHighest; }

QColor AppTheme::tooltipText() const { return colors_.onSurface; }

QColor AppTheme::tooltipBorder() const {
    // The dark theme's faint outline would vanish against the dark map background.
    return brightness_ == Brightness::Dark ? colors_.outline : colors_.outlineVariant;
}

// Only the three text roles get a Disabled colour (on-surface at 38%); every other role keeps the
// same colour in all groups.
QPalette AppTheme::palette() const {
    const ColorScheme &c = colors_;
    QPalette p;
    p.setColor(QPalette::Window, c.surface);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainer);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.tertiary);
    p.setColor(QPalette::ToolTipBase, tooltipBackground());
    p.setColor(QPalette::ToolTipText, tooltipText());
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Light, c.surfaceBright);
    p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, withOpacity(c.onSurface, 0.38));
    }
    return p;
}

// Builds the sheet as one string, one block per widget kind. Divider and card outlines are the
// outline-variant colour at 30% and 50% opacity. Where a string repeats a marker such as %1,
// QString::arg fills every occurrence: in the menu block %1 to %4 each colour both the combo-box
// list and the menus, and %5 colours disabled menu items at 38%. The filled button's hover colour
// is primary made 10% lighter with lighter(110), and the tile and segment hover colours are
// on-surface at 6% and 8%.
QString AppTheme::styleSheet() const {
    const ColorScheme &c = colors_;
    const QColor divider = withOpacity(c.outlineVariant, 0.3);
    const QColor cardOutline = withOpacity(c.outlineVariant, 0.5);
    QString css;
    // The text family and size come from the application font (body medium), so widgets
    // that set their own font keep it; colours come from the palette.
    css += QStringLiteral("QWidget#page, QScrollArea#page > QWidget > QWidget { background: %1; }\n")
               .arg(rgba(c.surface));
    // App bar: flat, surface colour, centred 13/600 title.
    css += QStringLiteral("QWidget#appBar { background: %1; }\n"
                          "QLabel#appBarTitle { font-size: 13px; font-weight: 600; }\n")
               .arg(rgba(c.surface));
    // Navigation rail.
    css += QStringLiteral("QWidget#navigationRail { background: %1; }\n"
                          "QToolButton#railDestination { border: none; background: transparent;"
                          " font-size: 11px; color: %2; padding: 4px 0px; }\n"
                          "QToolButton#railDestination:checked { font-weight: 600; color: %3; }\n")
               .arg(rgba(c.surfaceContainerLow), rgba(c.onSurfaceVariant), rgba(c.onSurface));
    // Cards: flat, radius 12, faint outline.
    css += QStringLiteral("QFrame#card { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
                          "QFrame#card QLabel { background: transparent; }\n")
               .arg(rgba(c.surfaceContainerLow), rgba(cardOutline));
    // Dividers.
    css += QStringLiteral("QFrame#divider { background: %1; border: none; max-height: 1px; min-height: 1px; }\n"
                          "QFrame#verticalDivider { background: %1; border: none; max-width: 1px; min-width: 1px; }\n")
               .arg(rgba(divider));
    // Section titles: upper case label medium, muted.
    css += QStringLiteral("QLabel#sectionTitle { font-size: 11px; font-weight: 500; color: %1; }\n")
               .arg(rgba(c.onSurfaceVariant));
    // %1 appears twice here, so the subtitle and the version text share the muted colour; the
    // version text also takes the quoted monospace family list.
    css += QStringLiteral("QLabel#rowTitle { font-size: 14px; }\n"
                          "QLabel#rowSubtitle { font-size: 13px; color: %1; }\n"
                          "QLabel#versionText { font-size: 11px; color: %1; font-family: %2; }\n")
               .arg(rgba(c.onSurfaceVariant), familyList(monospaceFamilies()));
    // Input fields: filled, no outline, radius 8.
    css += QStringLiteral("QLineEdit, QComboBox, QSpinBox { background: %1; border: none; border-radius: 8px;"
                          " padding: 6px 10px; }\n")
               .arg(rgba(c.surfaceContainerHighest));
    // Drop-down lists and menus: the highlighted item in the theme's container colours, so
    // its text stays readable in both themes (the platform's highlight can be light grey
    // under white text).
    css += QStringLiteral("QComboBox QAbstractItemView { background: %1; color: %2; outline: none;"
                          " selection-background-color: %3; selection-color: %4; }\n"
                          "QMenu { background: %1; color: %2; }\n"
                          "QMenu::item { padding: 5px 24px 5px 24px; background: transparent; }\n"
                          "QMenu::item:selected { background: %3; color: %4; }\n"
                          "QMenu::item:disabled { color: %5; }\n")
               .arg(rgba(c.surfaceContainerHigh), rgba(c.onSurface), rgba(c.secondaryContainer),
                    rgba(c.onSecondaryContainer), rgba(withOpacity(c.onSurface, 0.38)));
    // Segmented buttons: 12/500.
    css += QStringLiteral(
               "QPushButton#segment { font-size: 12px; font-weight: 500; border: 1px solid %1;"
               " padding: 6px 14px; background: transparent; }\n"
               "QPushButton#segment[position=\"first\"] { border-top-left-radius: 12px; border-bottom-left-radius: 12px; }\n"
               "QPushButton#segment[position=\"last\"] { border-top-right-radius: 12px; border-bottom-right-radius: 12px; }\n"
               "QPushButton#segment:checked { background: %2; color: %3; }\n"
               "QPushButton#segment:hover:!checked { background: %4; }\n")
               .arg(rgba(c.outline), rgba(c.secondaryContainer), rgba(c.onSecondaryContainer),
                    rgba(withOpacity(c.onSurface, 0.08)));
    // Filter chips.
    css += QStringLiteral("QPushButton#chip { font-size: 12px; border: 1px solid %1; border-radius: 8px;"
                          " padding: 3px 10px; background: transparent; }\n"
                          "QPushButton#chip:checked { background: %2; color: %3; border-color: %2; }\n")
               .arg(rgba(c.outline), rgba(c.secondaryContainer), rgba(c.onSecondaryContainer));
    // Filled buttons: 13/600.
    css += QStringLiteral("QPushButton#filled { font-size: 13px; font-weight: 600; background: %1; color: %2;"
                          " border: none; border-radius: 18px; padding: 8px 20px; }\n"
                          "QPushButton#filled:hover { background: %3; }\n")
               .arg(rgba(c.primary), rgba(c.onPrimary), rgba(c.primary.lighter(110)));
    // List tiles: square corners.
    css += QStringLiteral("QWidget#tile { border-radius: 0px; background: transparent; }\n"
                          "QWidget#tile:hover { background: %1; }\n")
               .arg(rgba(withOpacity(c.onSurface, 0.06)));
    // Scroll bars: 4 px.
    css += QStringLiteral("QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }\n"
                          "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }\n"
                          "QScrollBar::handle { background: %1; border-radius: 2px; min-height: 24px; min-width: 24px; }\n"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
               .arg(rgba(c.outline));
    // Takes the same helpers as palette(), so tooltips styled by this sheet match the palette's
    // ToolTipBase and ToolTipText.
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 3px 7px; }\n")
               .arg(rgba(tooltipBackground()), rgba(tooltipText()), rgba(tooltipBorder()));
    // Inverse surface colours make the snack bar contrast with the page in both themes.
    css += QStringLiteral("QLabel#snackBar { background: %1; color: %2; border-radius: 4px; padding: 12px 16px; font-size: 13px; }\n")
               .arg(rgba(c.inverseSurface), rgba(c.inverseOnSurface));
    css += QStringLiteral("QTextBrowser { background: %1; border: none; }\n").arg(rgba(c.surface));
    // Dialogs sit on the higher container colour rather than the page surface.
    css += QStringLiteral("QDialog { background: %1; }\n").arg(rgba(c.surfaceContainerHigh));
    return css;
}

} // namespace ballotra
