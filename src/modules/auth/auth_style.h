#pragma once
// Shared drawing of the account views: the theme in force, the account glyphs (person,
// sign-in, sign-out, Google's "G", Apple's logo) and a small circular progress indicator.
// Everything is painted at paint time from the current palette, so a theme change needs no
// rebuild.

#include "core/theme/app_theme.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;
class QTimer;

namespace ballotra::auth {

// The theme that the application palette currently shows.
AppTheme currentTheme();

enum class Glyph { Person, Login, Logout, GoogleG, AppleLogo };

// Draws `glyph` into `box` (square). Google's "G" keeps its own colours; the others use `color`.
void paintGlyph(QPainter &painter, Glyph glyph, const QRectF &box, const QColor &color);

// A square widget showing one glyph in a palette role colour.
class GlyphView : public QWidget {
public:
    GlyphView(Glyph glyph, int size, QPalette::ColorRole role = QPalette::PlaceholderText, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph glyph_;
    QPalette::ColorRole role_;
};

// A small indeterminate circular progress indicator in the primary colour.
class Spinner : public QWidget {
public:
    explicit Spinner(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *timer_;
    int angle_ = 0;
};

} // namespace ballotra::auth
