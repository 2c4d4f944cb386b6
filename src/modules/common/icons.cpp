/*
 * Draws each glyph as vector shapes on a 24-unit grid through a QIconEngine, so an icon made by
 * icon() repaints at any size and takes its colour from the application palette at paint time.
 * GlyphEngine holds the glyph, the fill form and the tone. Its paint picks the colour, renders
 * paintGlyph onto a transparent pixmap layer scaled to the rect, then copies that layer onto the
 * target. IconView keeps one outlined icon and paints it on every repaint.
 */
#include "modules/common/icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace ballotra::icons {

namespace {

// Maps a tone to a palette role, read at each call; Normal falls through to WindowText.
QColor toneColor(Tone tone) {
    const QPalette palette = QGuiApplication::palette();
    switch (tone) {
    case Tone::Muted:
        return palette.color(QPalette::PlaceholderText);
    case Tone::Accent:
        return palette.color(QPalette::Highlight);
    case Tone::Normal:
        break;
    }
    return palette.color(QPalette::WindowText);
}

// Builds 32 points around the centre (12, 12), alternating radius every two points: for i = 0 and
// 1, (i/2)%2 is 0, so they sit on the outer radius 10.5; i = 2 and 3 sit on the inner radius 8.
// This gives 8 flat-topped teeth. The start angle is shifted back by π/16, which is one point
// step.
QPainterPath gearPath() {
    QPainterPath path;
    const int teeth = 8;
    const double outer = 10.5;
    const double inner = 8.0;
    QPolygonF poly;
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = (i / double(teeth * 4)) * 2 * M_PI - M_PI / (teeth * 2.0);
        const double r = ((i / 2) % 2 == 0) ? outer : inner;
        poly << QPointF(12 + r * qCos(angle), 12 + r * qSin(angle));
    }
    poly << poly.first();
    path.addPolygon(poly);
    path.addEllipse(QPointF(12, 12), 3.2, 3.2);
    // Odd-even fill keeps the central 3.2-radius circle as a hole when the gear is filled.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// Draws the glyph on a 24 × 24 design grid.
void paintGlyph(QPainter &p, Glyph glyph, bool filled, const QColor &color) {
    // Every glyph starts from this 1.8-unit round-capped pen; a case changes brush, pen or
    // composition only for its own shapes.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QBrush fill(color);
    switch (glyph) {
    case Glyph::Ballot: {
        // Ballot paper entering the box's slot.
        QPainterPath paper;
        paper.addRect(QRectF(8, 3, 8, 9));
        // In the filled form only the box takes the brush; the paper is then drawn as an outline
        // over it.
        if (filled) {
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(3.5, 11, 17, 10), 1.5, 1.5);
            p.setBrush(Qt::NoBrush);
            p.drawPath(paper);
        } else {
            p.drawRoundedRect(QRectF(3.5, 11, 17, 10), 1.5, 1.5);
            p.drawPath(paper);
        }
        // The slot line and the check mark are drawn in both forms; the check uses a thinner 1.5
        // pen.
        p.drawLine(QPointF(6, 13.5), QPointF(18, 13.5));
        QPen check = pen;
        check.setWidthF(1.5);
        p.setPen(check);
        p.drawPolyline(QPolygonF({QPointF(10, 7.5), QPointF(11.5, 9), QPointF(14, 6)}));
        break;
    }
    case Glyph::Help:
    case Glyph::Info: {
        // The filled form is a solid disc with no outline.
        if (filled) {
            p.setBrush(fill);
            p.setPen(Qt::NoPen);
        }
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        if (filled) {
            // Clear composition makes the mark drawn next erase the disc's pixels, leaving a
            // see-through mark; this is why paint draws on a separate layer.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
        }
        QPen mark = pen;
        mark.setWidthF(2.0);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        if (glyph == Glyph::Help) {
            QPainterPath hook;
            hook.moveTo(9.2, 9.5);
            hook.cubicTo(9.2, 6.0, 14.8, 6.0, 14.8, 9.3);
            hook.cubicTo(14.8, 11.5, 12, 11.5, 12, 13.8);
            p.drawPath(hook);
            p.drawPoint(QPointF(12, 17.2));
        } else {
            p.drawLine(QPointF(12, 11), QPointF(12, 17));
            p.drawPoint(QPointF(12, 7.6));
        }
        // Restored so that later drawing with this painter blends normally again.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case Glyph::Settings: {
        if (filled) {
            p.setBrush(fill);
        }
        p.drawPath(gearPath());
        break;
    }
    case Glyph::Mail: {
        if (filled) {
            p.setBrush(fill);
        }
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        // On a filled envelope the flap line takes the palette's window colour so that it stands
        // out against the fill.
        if (filled) {
            p.setPen(QPen(QGuiApplication::palette().color(QPalette::Window), 1.6));
        }
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 13), QPointF(20, 7)}));
        break;
    }
    case Glyph::Privacy: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(19.5, 5.5);
        shield.lineTo(19.5, 11);
        shield.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
        shield.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
        shield.lineTo(4.5, 5.5);
        shield.closeSubpath();
        if (filled) {
            p.setBrush(fill);
        }
        p.drawPath(shield);
        break;
    }
    case Glyph::OpenExternal: {
        p.drawPolyline(QPolygonF({QPointF(11, 4.5), QPointF(5, 4.5), QPointF(5, 19), QPointF(19.5, 19),
                                  QPointF(19.5, 13)}));
        p.drawLine(QPointF(11, 13), QPointF(19.5, 4.5));
        p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 10)}));
        break;
    }
    case Glyph::Menu:
    case Glyph::MenuOpen: {
        if (glyph == Glyph::Menu) {
            for (double y : {7.0, 12.0, 17.0}) {
                p.drawLine(QPointF(4, y), QPointF(20, y));
            }
        } else {
            p.drawLine(QPointF(4, 7), QPointF(15, 7));
            p.drawLine(QPointF(4, 12), QPointF(12, 12));
            p.drawLine(QPointF(4, 17), QPointF(15, 17));
            p.drawPolyline(QPolygonF({QPointF(20, 8.5), QPointF(16.5, 12), QPointF(20, 15.5)}));
        }
        break;
    }
    case Glyph::Refresh: {
        // Qt arc angles are in sixteenths of a degree: the arc starts at 60° and sweeps 280°,
        // leaving an 80° gap. The filled triangle drawn next appears in both forms.
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(14.5, 2.8), QPointF(19.5, 6.2), QPointF(14.2, 9.0)}));
        break;
    }
    case Glyph::Inspector: {
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        // The filled form fills the right-hand panel; the outlined form draws only its divider.
        if (filled) {
            p.setBrush(fill);
            p.drawRect(QRectF(14, 4.5, 6.5, 15));
        } else {
            p.drawLine(QPointF(14, 4.5), QPointF(14, 19.5));
        }
        break;
    }
    case Glyph::Delete: {
        p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
        p.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)}));
        if (filled) {
            p.setBrush(fill);
        }
        p.drawPolygon(QPolygonF({QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)}));
        break;
    }
    case Glyph::Upgrade: {
        p.drawLine(QPointF(12, 19), QPointF(12, 7));
        p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(12, 7), QPointF(17, 12)}));
        p.drawLine(QPointF(5, 4), QPointF(19, 4));
        break;
    }
    case Glyph::Export: {
        p.drawLine(QPointF(12, 15), QPointF(12, 4));
        p.drawPolyline(QPolygonF({QPointF(7.5, 8.5), QPointF(12, 4), QPointF(16.5, 8.5)}));
        p.drawPolyline(QPolygonF({QPointF(5, 13), QPointF(5, 19), QPointF(19, 19), QPointF(19, 13)}));
        break;
    }
    case Glyph::Close: {
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
    case Glyph::DropDown: {
        // Always a solid triangle, whichever form is asked for.
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
        break;
    }
    case Glyph::Layers: {
        QPolygonF top({QPointF(12, 3.5), QPointF(21, 8.5), QPointF(12, 13.5), QPointF(3, 8.5)});
        if (filled) {
            p.setBrush(fill);
        }
        p.drawPolygon(top);
        // Only the top sheet takes the fill; the two lower chevrons stay as lines.
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(3, 12.5), QPointF(12, 17.5), QPointF(21, 12.5)}));
        p.drawPolyline(QPolygonF({QPointF(3, 16.5), QPointF(12, 21.5), QPointF(21, 16.5)}));
        break;
    }
    case Glyph::DarkMode: {
        QPainterPath moon;
        moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath bite;
        bite.addEllipse(QPointF(16.5, 8), 7, 7);
        // The crescent is the disc minus an offset disc, so its fill and outline cover only the
        // remaining sliver.
        const QPainterPath crescent = moon.subtracted(bite);
        if (filled) {
            p.setBrush(fill);
        }
        p.drawPath(crescent);
        break;
    }
    }
}

class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(Glyph glyph, bool filled, Tone tone) : glyph_(glyph), filled_(filled), tone_(tone) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = toneColor(tone_);
        // Disabled mode keeps the tone's colour but draws at 38% opacity.
        if (mode == QIcon::Disabled) {
            color.setAlphaF(0.38);
        }
        // Draw on a layer of its own so the "cut-out" glyphs clear only themselves.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The layer is sized in physical pixels for the target's device pixel ratio. For example,
        // a 24×24 rect at ratio 2 gives a 48×48 layer, so the glyph stays sharp. With no device
        // the ratio is 1.
        QPixmap layer(rect.size() * dpr);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing);
            // The glyph is drawn square and centred: a 40×24 rect gives side 24, an 8-unit left
            // offset and scale 1.
            const qreal side = qMin(rect.width(), rect.height());
            p.translate((rect.width() - side) / 2.0, (rect.height() - side) / 2.0);
            p.scale(side / 24.0, side / 24.0);
            paintGlyph(p, glyph_, filled_, color);
        }
        painter->drawPixmap(rect.topLeft(), layer);
    }

    // Renders through paint into a transparent pixmap of exactly the requested size, so paint and
    // pixmap draw the same shapes.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // The copy carries all three fields, so a cloned icon draws the same glyph, form and tone.
    QIconEngine *clone() const override { return new GlyphEngine(glyph_, filled_, tone_); }

private:
    Glyph glyph_;
    bool filled_;
    Tone tone_;
};

} // namespace

// QIcon takes ownership of the engine.
QIcon icon(Glyph glyph, bool filled, Tone tone) { return QIcon(new GlyphEngine(glyph, filled, tone)); }

IconView::IconView(Glyph glyph, int size, Tone tone, QWidget *parent)
    : QWidget(parent), icon_(icon(glyph, false, tone)) {
    setFixedSize(size, size);
    // A translucent background leaves only the glyph covering what lies behind the widget.
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    icon_.paint(&p, rect());
}

} // namespace ballotra::icons
