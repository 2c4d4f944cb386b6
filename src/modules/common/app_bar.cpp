/*
 * Builds the app bar, a row of fixed 48-pixel height holding one centred title label, and the
 * divider, a one-pixel line inside a holder whose left margin is the inset. The object names let a
 * style sheet colour each part.
 */
#include "modules/common/app_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace ballotra {

AppBar::AppBar(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appBar"));
    // Without WA_StyledBackground, a plain QWidget would not paint the background that the style
    // sheet sets for its object name.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(48);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("appBarTitle"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

QWidget *makeDivider(QWidget *parent, int inset) {
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(inset, 0, 0, 0);
    auto *line = new QFrame(holder);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    layout->addWidget(line);
    return holder;
}

} // namespace ballotra
