/*
 * Paints a label's text cut with an ellipsis at the right when the widget is narrower than the
 * text, while text() keeps the full string. shownText computes the cut from the contents width
 * less the margin on both sides. paintEvent draws that cut text, and hands painting back to QLabel
 * when nothing is cut. Resize and font changes call updateToolTip, which sets or clears a tool tip
 * that it marks with the elidedTip property.
 */
#include "modules/common/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace ballotra {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // An ignored horizontal policy lets a layout give the label less than the width of its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
    const int available = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, available));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // The hint width is the smaller of QLabel's own hint and an ellipsis plus margins, so a short
    // text never claims more room than it needs.
    return {std::min(full.width(), ellipsis + m.left() + m.right() + 2 * margin()), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, box, static_cast<int>(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateToolTip();
    }
}

void ElidedLabel::updateToolTip() {
    // Only a tip this label set itself is replaced; one given by the owner stays.
    const bool cut = shownText() != text();
    if (cut && toolTip().isEmpty()) {
        setToolTip(text());
        setProperty("elidedTip", true);
    } else if (!cut && property("elidedTip").toBool()) {
        setToolTip(QString());
        setProperty("elidedTip", false);
    }
}

} // namespace ballotra
