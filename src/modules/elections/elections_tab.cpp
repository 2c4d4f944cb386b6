#include "modules/elections/elections_tab.h"

#include "modules/common/app_bar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ballotra {

ElectionsTab::ElectionsTab(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QStringLiteral("Elections"), this));
    auto *placeholder = new QLabel(QStringLiteral("The election map is on its way."), this);
    placeholder->setObjectName(QStringLiteral("rowSubtitle"));
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder, 1);
}

} // namespace ballotra
