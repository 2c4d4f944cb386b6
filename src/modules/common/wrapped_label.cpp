/*
 * Lays out and paints a label with QTextLayout, wrapping at word boundaries or inside words that
 * do not fit, so heightForWidth can report the height a given width needs. setText keeps the full
 * text and a cut copy. Sizing, painting and the accessible name all use the cut copy.
 */
#include "modules/common/wrapped_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {

// Lays `text` out in lines of at most `width` pixels; returns the height used.
qreal layOut(QTextLayout &layout, int width, Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // A width of at least 1 keeps the layout valid when margins leave zero or negative room.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

QString cutForDisplay(const QString &text, int maxChars) {
    if (text.size() <= maxChars) {
        return text;
    }
    // One character is given up for the ellipsis, and a high surrogate at the cut is dropped too
    // so that no pair is split. For example, maxChars 5 keeps 4 characters, or 3 when the fourth
    // is a high surrogate. A limit of 1 or less yields the ellipsis alone.
    qsizetype keep = std::max(0, maxChars - 1);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return text.left(keep) + QChar(0x2026);
}

WrappedLabel::WrappedLabel(const QString &text, QWidget *parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

void WrappedLabel::setText(const QString &text) {
    text_ = text;
    shown_ = cutForDisplay(text, kMaxChars);
    setAccessibleName(shown_);
    updateGeometry();
    update();
}

void WrappedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

int WrappedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    QTextLayout layout(shown_, font());
    // Margins come off the width before layout and are added back to the rounded-up text height.
    return static_cast<int>(std::ceil(layOut(layout, width - m.left() - m.right(), alignment_))) + m.top() + m.bottom();
}

QSize WrappedLabel::sizeHint() const {
    // As wide as the text on one line up to a moderate width; the layout narrows it.
    const QMargins m = contentsMargins();
    const int oneLine = fontMetrics().horizontalAdvance(shown_) + 1;
    // For example, text 400 px wide on one line asks for 260 px plus margins, while 120 px text
    // asks for 121.
    const int width = std::min(oneLine, 260) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    // The minimum is one wide letter plus an ellipsis across, and one line high.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")) + m.left() + m.right();
    return {width, fontMetrics().height() + m.top() + m.bottom()};
}

void WrappedLabel::paintEvent(QPaintEvent *) {
    const QRect box = contentsRect();
    QTextLayout layout(shown_, font());
    const qreal height = layOut(layout, box.width(), alignment_);
    qreal top = box.top();
    // Only vertical centring is applied here; horizontal alignment is handled by the text option
    // in layOut.
    if (alignment_ & Qt::AlignVCenter) {
        top += std::max<qreal>(0, (box.height() - height) / 2);
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(box.left(), top));
}

void WrappedLabel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A font change alters line widths and heights, so the layout is asked to query the sizes
        // again.
        updateGeometry();
    }
}

} // namespace ballotra
