/*
 * Paints the account glyphs and the progress indicator straight from the current palette and
 * theme. paintGlyph draws each glyph on a 24×24 design grid scaled into the caller's box, and
 * GlyphView calls it with a palette colour looked up on every paint. Spinner reads the theme's
 * primary colour on each paint and animates only while shown, driven by a timer that its show and
 * hide events start and stop.
 */
#include "modules/auth/auth_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace ballotra::auth {

AppTheme currentTheme() {
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark: a
    // lightness of 30 gives Dark, 240 gives Light.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return AppTheme::forBrightness(dark ? Brightness::Dark : Brightness::Light);
}

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color) {
    // save and restore bracket every change to pen, brush, hints and transform, so the caller's
    // painter comes back as it was.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // Coordinates below use the 24-unit grid; in a 20×20 box each is scaled by 20/24, so the point
    // (12, 8) lands at about (10, 6.7) from the box corner and the 1.8 pen becomes 1.5 pixels
    // wide.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::Person: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 8), 4, 4);
        QPainterPath body;
        body.moveTo(4, 20);
        body.cubicTo(4, 14.5, 20, 14.5, 20, 20);
        body.lineTo(20, 21);
        body.lineTo(4, 21);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case Glyph::Login:
    case Glyph::Logout: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Door frame on the right for sign-in, on the left for sign-out.
        if (glyph == Glyph::Login) {
            p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(19, 4), QPointF(19, 20), QPointF(14, 20)}));
            p.drawLine(QPointF(4, 12), QPointF(14, 12));
            p.drawPolyline(QPolygonF({QPointF(10.5, 8.5), QPointF(14, 12), QPointF(10.5, 15.5)}));
        } else {
            p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(5, 4), QPointF(5, 20), QPointF(10, 20)}));
            p.drawLine(QPointF(10, 12), QPointF(20, 12));
            p.drawPolyline(QPolygonF({QPointF(16.5, 8.5), QPointF(20, 12), QPointF(16.5, 15.5)}));
        }
        break;
    }
    case Glyph::GoogleG: {
        // The four-colour "G": arcs of a ring and the bar.
        const QRectF ring(4, 4, 16, 16);
        const double w = 3.2;
        auto arc = [&](const QColor &c, int startDeg, int spanDeg) {
            QPen arcPen(c, w, Qt::SolidLine, Qt::FlatCap);
            p.setPen(arcPen);
            // drawArc takes angles in sixteenths of a degree, counter-clockwise from three
            // o'clock; the four spans add up to 315 degrees running from 45 to 360, leaving the
            // opening between 0 and 45 just above the bar.
            p.drawArc(ring, startDeg * 16, spanDeg * 16);
        };
        arc(QColor(0xEA, 0x43, 0x35), 45, 95);  // red, top
        arc(QColor(0xFB, 0xBC, 0x05), 140, 80); // yellow, left
        arc(QColor(0x34, 0xA8, 0x53), 220, 95); // green, bottom
        arc(QColor(0x42, 0x85, 0xF4), 315, 45); // blue, right
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x42, 0x85, 0xF4));
        p.drawRect(QRectF(12, 10.4, 9.6, 3.2));
        break;
    }
    case Glyph::AppleLogo: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath apple;
        apple.moveTo(12, 7.5);
        apple.cubicTo(9.5, 6.2, 5, 6.8, 5, 12.5);
        apple.cubicTo(5, 17, 8, 21.5, 10, 21.5);
        apple.cubicTo(11, 21.5, 11.3, 21, 12, 21);
        apple.cubicTo(12.7, 21, 13, 21.5, 14, 21.5);
        apple.cubicTo(16, 21.5, 18.2, 18, 19, 15.8);
        apple.cubicTo(16.6, 14.8, 16.2, 11, 18.6, 9.4);
        apple.cubicTo(17.3, 7.2, 14.4, 6.3, 12, 7.5);
        apple.closeSubpath();
        p.drawPath(apple);
        QPainterPath leaf;
        leaf.moveTo(12.2, 6.6);
        leaf.cubicTo(12, 4.6, 13.6, 2.8, 15.6, 2.6);
        leaf.cubicTo(15.8, 4.6, 14.2, 6.5, 12.2, 6.6);
        p.drawPath(leaf);
        break;
    }
    }
    p.restore();
}

GlyphView::GlyphView(Glyph glyph, int size, QPalette::ColorRole role, QWidget *parent)
    : QWidget(parent), glyph_(glyph), role_(role) {
    setFixedSize(size, size);
    // Mouse events pass through to the widget underneath, so a glyph placed on a button does not
    // swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintGlyph(p, glyph_, rect(), palette().color(role_));
}

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    setObjectName(QStringLiteral("spinner"));
    // Each 16 ms tick advances the arc 6 degrees, one full turn in 60 ticks, just under a second.
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the side, at least 2: a 24-pixel spinner draws 2.4 wide, a 20-pixel
    // one 2. Insetting the rectangle by that width keeps the stroke inside the widget.
    const double w = std::max(2.0, width() / 10.0);
    p.setPen(QPen(currentTheme().colors().primary, w, Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    // The negative start angle makes the 270-degree arc turn clockwise as angle_ grows, leaving a
    // 90-degree gap.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

// The timer runs only while the spinner is shown, so a spinner on a stack page that is not current
// causes no repaints.
void Spinner::showEvent(QShowEvent *event) {
    timer_->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

} // namespace ballotra::auth
