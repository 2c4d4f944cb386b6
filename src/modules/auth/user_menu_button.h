#pragma once
// The account button at the foot of the navigation rail.
// - No user: a person avatar over "Sign in" (tooltip "Sign in with Apple or Google");
//   a click leads back to the sign-in screen (disabled while a step runs).
// - Signed in: the user's avatar over "Account" (tooltip "Account"); a click opens or
//   closes a menu beside the button with the account header and "Sign out", which asks
//   for confirmation first.
// Without an account store the rail has no such button (the shell does not create one).

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QDialog;
class QLabel;
class QMenu;

namespace ballotra {

class AuthStore;

class UserMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit UserMenuButton(AuthStore &store, QWidget *parent = nullptr);
    ~UserMenuButton() override;

    // The button of the current state (the sign-in button or the account button).
    QAbstractButton *button() const { return button_; }
    QMenu *menu() const { return menu_; }

private:
    void rebuild();
    void toggleMenu();

    AuthStore &store_;
    QAbstractButton *button_ = nullptr;
    QPointer<QMenu> menu_;
    bool signedIn_ = false;
    bool built_ = false;
    int listenerId_ = 0;
};

// The header of the account menu: avatar (radius 20), the name on one line, and
// "Signed in with <provider>". 260 pixels wide.
class AccountHeader : public QWidget {
    Q_OBJECT
public:
    explicit AccountHeader(AuthStore &store, QWidget *parent = nullptr);
};

// Asks "Sign out?"; on yes awaits the store's sign-out. Returns the (window-modal) dialog.
QDialog *confirmSignOut(QWidget *parent, AuthStore &store);

} // namespace ballotra
