/*
 * Paints the account store's initials on a filled circle and repaints on every store notification;
 * the constructor registers the listener and the destructor removes it, so the store never calls
 * back into a deleted avatar.
 */
#include "modules/auth/user_avatar.h"

#include "modules/auth/auth_style.h"
#include "providers/auth_store.h"

#include <QPainter>

namespace ballotra {

UserAvatar::UserAvatar(AuthStore &store, int radius, QWidget *parent)
    : QWidget(parent), store_(store), radius_(radius) {
    setObjectName(QStringLiteral("userAvatar"));
    setFixedSize(2 * radius, 2 * radius);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    listenerId_ = store_.addListener([this] { update(); });
}

UserAvatar::~UserAvatar() { store_.removeListener(listenerId_); }

QString UserAvatar::initials() const { return store_.initials(); }

void UserAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme theme = auth::currentTheme();
    p.setPen(Qt::NoPen);
    p.setBrush(theme.colors().secondaryContainer);
    p.drawEllipse(rect());
    QFont font = p.font();
    // 0.8 × radius rounded to the nearest pixel, at least 1: radius 16 gives 13 px, radius 20
    // gives 16.
    font.setPixelSize(std::max(1, int(0.8 * radius_ + 0.5)));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(theme.colors().onSecondaryContainer);
    p.drawText(rect(), Qt::AlignCenter, store_.initials());
}

} // namespace ballotra
