/*
 * Draws ProgressRing: a faint full circle as the track and a highlighted arc over it. While the
 * fraction is 0 or less, a quarter arc turns, driven by a 50 ms timer that setFraction starts and
 * stops. Otherwise, an arc runs clockwise from the top in proportion to the fraction. percentText
 * formats the same fraction for the accessible description and for labels.
 */
#include "modules/elections/progress_ring.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ballotra {

QString percentText(double fraction) {
    // The negated test also sends NaN to "0%", because NaN > 0 is false.
    if (!(fraction > 0.0)) {
        return QStringLiteral("0%");
    }
    // Clamped at 1 and rounded down, so 0.999 gives "99%" and 1.7 gives "100%"; the ring never
    // reads 100% before the end.
    return QString::number(static_cast<int>(std::floor(std::min(fraction, 1.0) * 100.0))) + QLatin1Char('%');
}

ProgressRing::ProgressRing(int diameter, QWidget *parent) : QWidget(parent), diameter_(diameter) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    spin_ = new QTimer(this);
    spin_->setInterval(50);
    connect(spin_, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms is one full turn per 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    // The ring starts turning because fraction_ starts at 0, which is indeterminate.
    spin_->start();
    setAccessibleName(QStringLiteral("Progress"));
}

void ProgressRing::setFraction(double fraction) {
    fraction_ = fraction;
    if (isIndeterminate()) {
        if (!spin_->isActive()) {
            spin_->start();
        }
    } else {
        spin_->stop();
    }
    setAccessibleDescription(percentText(fraction));
    update();
}

void ProgressRing::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the diameter, at least 2: 2 for 16, 4 for 32.
    const qreal pen = std::max(2.0, diameter_ / 8.0);
    // Insetting by half the pen keeps the whole stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlpha(50);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
    if (isIndeterminate()) {
        // Angles are in sixteenths of a degree and count counter-clockwise, so a growing angle_
        // with a negated start moves the arc clockwise.
        painter.drawArc(box, -angle_ * 16, 90 * 16);
    } else {
        // Starts at 12 o'clock; the negative span goes clockwise, e.g. 0.25 gives −1440, a
        // quarter.
        painter.drawArc(box, 90 * 16, -static_cast<int>(std::min(fraction_, 1.0) * 360.0 * 16));
    }
}

} // namespace ballotra
