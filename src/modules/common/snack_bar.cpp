/*
 * Shows a temporary word-wrapped label at the bottom centre of the anchor's top-level window and
 * deletes it after the given time. A null anchor shows nothing.
 */
#include "modules/common/snack_bar.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ballotra {

void showSnackBar(QWidget *anchor, const QString &text, int milliseconds) {
    if (anchor == nullptr) {
        return;
    }
    QWidget *host = anchor->window();
    auto *label = new QLabel(text, host);
    label->setObjectName(QStringLiteral("snackBar"));
    label->setAccessibleName(text);
    label->setWordWrap(true);
    // Leaves 24 px on each side but never goes under 200 px wide; an 800 px window allows 752.
    label->setMaximumWidth(qMax(200, host->width() - 48));
    label->adjustSize();
    label->move((host->width() - label->width()) / 2, host->height() - label->height() - 24);
    label->show();
    label->raise();
    QPointer<QLabel> guard(label);
    QTimer::singleShot(milliseconds, label, [guard] {
        if (guard) {
            guard->deleteLater();
        }
    });
}

} // namespace ballotra
