/*
 * Provides the rail's account control and what hangs off it. UserMenuButton holds one
 * RailAccountButton and, through rebuild, replaces it only when the store's signed-in state flips:
 * signed out it shows a person avatar and asks the store to show sign-in; signed in it shows the
 * user's avatar and toggles a menu, built on first open, with an AccountHeader and a "Sign out"
 * item. That item opens confirmSignOut, which signs out only on a yes. rebuild runs on every store
 * notification to refresh enabled states.
 */
#include "modules/auth/user_menu_button.h"

#include "modules/auth/auth_style.h"
#include "modules/auth/user_avatar.h"
#include "modules/common/dialogs.h"
#include "providers/auth_store.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace ballotra {

namespace {

constexpr int kTooltipDelayMs = 600;

// Avatar over a small label, the size of a rail destination. Shows its tooltip after
// 600 ms of hover (the platform's own delay differs).
class RailAccountButton : public QAbstractButton {
public:
    RailAccountButton(QWidget *avatar, const QString &label, const QString &tip, QWidget *parent)
        : QAbstractButton(parent), tip_(tip), tipTimer_(new QTimer(this)) {
        setText(label);
        setAccessibleName(label);
        setAccessibleDescription(tip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(80, 60);
        avatar->setParent(this);
        // The avatar becomes a child placed 4 pixels from the top and centred: a 32-pixel avatar
        // in the 80-pixel button goes to x = (80 − 32) / 2 = 24, ending at y = 36, above the label
        // drawn from y = 40.
        avatar->move((width() - avatar->width()) / 2, 4);
        tipTimer_->setSingleShot(true);
        tipTimer_->setInterval(kTooltipDelayMs);
        connect(tipTimer_, &QTimer::timeout, this, [this] {
            // The check keeps a tip from appearing when the pointer is no longer over the button
            // as the delay runs out.
            if (underMouse()) {
                QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), tip_, this);
            }
        });
    }
    const QString &tip() const { return tip_; }
    bool tipPending() const { return tipTimer_->isActive(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        if (underMouse() && isEnabled()) {
            QColor hover = pal.color(QPalette::WindowText);
            hover.setAlphaF(0.06);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            // The hover fill is the text colour at 6% opacity, inset 8 pixels on each side, so it
            // covers a 64-pixel-wide rounded block.
            p.drawRoundedRect(QRectF(8, 0, width() - 16, height()), 12, 12);
        }
        if (hasFocus()) {
            p.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(8, 0.75, width() - 16, height() - 1.5), 12, 12);
        }
        QFont font = p.font();
        font.setPixelSize(11);
        p.setFont(font);
        p.setPen(isEnabled() ? pal.color(QPalette::PlaceholderText)
                             : pal.color(QPalette::Disabled, QPalette::WindowText));
        p.drawText(QRectF(0, 40, width(), 16), Qt::AlignHCenter | Qt::AlignTop, text());
    }
    bool event(QEvent *event) override {
        // Swallowing the platform's tooltip event keeps it from showing the same tip again on its
        // own delay.
        if (event->type() == QEvent::ToolTip) {
            return true; // shown by our own timer
        }
        return QAbstractButton::event(event);
    }
    void enterEvent(QEnterEvent *event) override {
        // Entering restarts the delay and repaints for the hover fill; leaving cancels a pending
        // tip, hides one already shown and repaints to drop the fill.
        tipTimer_->start();
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        tipTimer_->stop();
        QToolTip::hideText();
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QString tip_;
    QTimer *tipTimer_;
};

// A round person avatar for the signed-out button.
class PersonAvatar : public QWidget {
public:
    PersonAvatar(int radius, QWidget *parent) : QWidget(parent) {
        setFixedSize(2 * radius, 2 * radius);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme theme = auth::currentTheme();
        p.setPen(Qt::NoPen);
        p.setBrush(theme.colors().secondaryContainer);
        p.drawEllipse(rect());
        // The glyph is inset by a fifth of the width on each side: a radius of 16 gives a 32-pixel
        // circle holding a 19.2-pixel glyph box.
        const double inset = width() * 0.2;
        auth::paintGlyph(p, auth::Glyph::Person, QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                         theme.colors().onSecondaryContainer);
    }
};

QIcon glyphIcon(auth::Glyph glyph) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    auth::paintGlyph(p, glyph, QRectF(0, 0, 48, 48), auth::currentTheme().colors().onSurfaceVariant);
    p.end();
    return QIcon(pixmap);
}

} // namespace

UserMenuButton::UserMenuButton(AuthStore &store, QWidget *parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("userMenuButton"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // rebuild runs before the listener is registered, so the first button exists before any
    // notification arrives.
    rebuild();
    listenerId_ = store_.addListener([this] { rebuild(); });
}

UserMenuButton::~UserMenuButton() {
    store_.removeListener(listenerId_);
    if (menu_) {
        menu_->close();
        delete menu_;
    }
}

void UserMenuButton::rebuild() {
    const bool signedIn = store_.user().has_value();
    // The first call always builds; later calls rebuild only when a user appears or disappears. A
    // notification that changes only the busy state, as during a sign-out, keeps the same button
    // and menu and goes straight to the enabled-state updates below.
    if (!built_ || signedIn != signedIn_) {
        built_ = true;
        signedIn_ = signedIn;
        if (menu_) {
            menu_->close();
            // The menu made for the previous state is closed and dropped, and toggleMenu builds a
            // new one on the next open; both old widgets are deleted later, so a handler of the
            // old button that led here can finish first.
            menu_->deleteLater();
        }
        if (button_ != nullptr) {
            layout()->removeWidget(button_);
            button_->deleteLater();
        }
        if (signedIn) {
            auto *button = new RailAccountButton(new UserAvatar(store_, 16), QStringLiteral("Account"),
                                                 QStringLiteral("Account"), this);
            button->setObjectName(QStringLiteral("accountButton"));
            connect(button, &QAbstractButton::clicked, this, &UserMenuButton::toggleMenu);
            button_ = button;
        } else {
            auto *button = new RailAccountButton(new PersonAvatar(16, nullptr), QStringLiteral("Sign in"),
                                                 QStringLiteral("Sign in with Apple or Google"), this);
            button->setObjectName(QStringLiteral("signInButton"));
            connect(button, &QAbstractButton::clicked, this, [this] { store_.showSignIn(); });
            button_ = button;
        }
        layout()->addWidget(button_);
        button_->show();
    }
    // The sign-in button is disabled while a step runs; the account button stays usable
    // (its "Sign out" item is disabled instead).
    button_->setEnabled(signedIn_ || !store_.isAuthBusy());
    // The same refresh runs in toggleMenu on every open, so the "Sign out" item is current whether
    // the notification arrives with the menu open or closed.
    if (menu_) {
        for (QAction *action : menu_->actions()) {
            if (action->objectName() == QLatin1String("signOutAction")) {
                action->setEnabled(!store_.isAuthBusy());
            }
        }
    }
}

void UserMenuButton::toggleMenu() {
    // A click while the menu is open closes it; otherwise the menu is built on the first open and
    // reused until rebuild drops it.
    if (menu_ && menu_->isVisible()) {
        menu_->close();
        return;
    }
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("accountMenu"));
        auto *header = new QWidgetAction(menu_);
        header->setDefaultWidget(new AccountHeader(store_, menu_));
        menu_->addAction(header);
        menu_->addSeparator();
        QAction *signOut = menu_->addAction(glyphIcon(auth::Glyph::Logout), QStringLiteral("Sign out"));
        signOut->setObjectName(QStringLiteral("signOutAction"));
        // The confirmation is parented to the top-level window rather than the menu, which closes
        // once the item is triggered.
        connect(signOut, &QAction::triggered, this, [this] { confirmSignOut(window(), store_); });
    }
    for (QAction *action : menu_->actions()) {
        if (action->objectName() == QLatin1String("signOutAction")) {
            action->setEnabled(!store_.isAuthBusy());
        }
    }
    // Beside the button: its top right corner, six pixels further right.
    menu_->popup(button_->mapToGlobal(QPoint(button_->width() + 6, 0)));
}

AccountHeader::AccountHeader(AuthStore &store, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accountHeader"));
    setFixedWidth(260);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    layout->addWidget(new UserAvatar(store, 20, this));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(this);
    name->setObjectName(QStringLiteral("accountName"));
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = name->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    // One line with an ellipsis: 260 minus margins, avatar and spacing.
    const int room = 260 - 24 - 40 - 12;
    name->setText(name->fontMetrics().elidedText(store.displayName(), Qt::ElideRight, room));
    name->setToolTip(store.displayName());
    auto *provider = new QLabel(QStringLiteral("Signed in with ") + store.providerName(), this);
    provider->setObjectName(QStringLiteral("accountProvider"));
    provider->setTextFormat(Qt::PlainText);
    provider->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(name);
    texts->addWidget(provider);
    layout->addLayout(texts, 1);
}

QDialog *confirmSignOut(QWidget *parent, AuthStore &store) {
    Question question;
    question.title = QStringLiteral("Sign out?");
    question.text = QStringLiteral("Ballotra returns to the sign-in screen, where you can sign in again or continue "
                                   "without an account. Nothing on this Mac is removed.");
    question.noText = QStringLiteral("Cancel");
    question.yesText = QStringLiteral("Sign out");
    question.destructive = false;
    // The QPointer lets the answer callback notice that the store was destroyed while the question
    // was open, and then do nothing.
    QPointer<AuthStore> target(&store);
    return ask(parent, question, &store, [target](bool yes) {
        if (yes && target) {
            target->signOut();
        }
    });
}

} // namespace ballotra
