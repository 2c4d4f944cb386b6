/*
 * Picks one of three full-window screens from the account store and keeps it in a zero-margin
 * layout. The constructor records the first choice and builds it, then registers a store listener
 * that reruns sync on every notification. sync asks choose for the wanted screen and swaps widgets
 * only when that differs from the one shown, so repeated notifications leave the current screen
 * and its state alone.
 */
#include "modules/auth/auth_gate.h"

#include "modules/auth/auth_style.h"
#include "modules/auth/sign_in_page.h"
#include "modules/main_shell/main_shell.h"
#include "providers/auth_store.h"
#include "providers/stores.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// While the previous session is restored: the product name, centred, over a small
// progress indicator.
class RestoringSession : public QWidget {
public:
    explicit RestoringSession(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("page"));
        setAttribute(Qt::WA_StyledBackground);
        setAccessibleName(QStringLiteral("Restoring session"));
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        auto *title = new QLabel(QStringLiteral("Ballotra"), this);
        title->setObjectName(QStringLiteral("restoringTitle"));
        QFont font = title->font();
        font.setPixelSize(22);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        layout->addSpacing(16);
        layout->addWidget(new auth::Spinner(24, this), 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
};

} // namespace

AuthGate::AuthGate(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("authGate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = choose();
    sync();
    // Without an account store no listener is added and listenerId_ stays 0; the destructor tests
    // the same condition before removing it.
    if (AuthStore *auth = stores_.auth()) {
        listenerId_ = auth->addListener([this] { sync(); });
    }
}

AuthGate::~AuthGate() {
    if (AuthStore *auth = stores_.auth()) {
        auth->removeListener(listenerId_);
    }
}

AuthGate::Screen AuthGate::choose() const {
    const AuthStore *auth = stores_.auth();
    if (auth == nullptr) {
        return Screen::Main;
    }
    // Restoring is checked before canEnter, so a session still being restored shows the progress
    // screen even when entry would already be allowed.
    if (auth->isRestoring()) {
        return Screen::Restoring;
    }
    return auth->canEnter() ? Screen::Main : Screen::SignIn;
}

void AuthGate::sync() {
    const Screen next = choose();
    // On the first call current_ is null, so the screen recorded in the constructor is still built
    // even though it equals next.
    if (current_ != nullptr && next == screen_) {
        return;
    }
    screen_ = next;
    QWidget *old = current_;
    switch (next) {
    case Screen::Restoring:
        current_ = new RestoringSession(this);
        break;
    case Screen::SignIn:
        // Dereferencing is sound here because choose returns SignIn only when the store exists.
        current_ = new SignInPage(*stores_.auth(), this);
        break;
    case Screen::Main:
        current_ = new MainShell(stores_, this);
        break;
    }
    layout()->addWidget(current_);
    if (old != nullptr) {
        layout()->removeWidget(old);
        old->hide();
        // deleteLater defers deletion to the event loop, so code of the old screen still running
        // further up the stack, such as a handler whose store call led here, does not find its
        // object gone.
        old->deleteLater();
    }
    current_->show();
    current_->setFocus();
}

} // namespace ballotra
