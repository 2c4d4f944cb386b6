#pragma once
// The account section at the top of the Settings tab, following the account store:
// - no user: the heading "Account" over a card "Not signed in" with a "Sign in" button
//   that leads back to the sign-in screen (disabled while a step runs);
// - signed in: the heading over a card with the avatar, the name, "Signed in with
//   <provider>" and a "Sign out" button that asks for confirmation first.
// The Settings tab shows no such section without an account store.

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace ballotra {

class AuthStore;

class AccountSection : public QWidget {
    Q_OBJECT
public:
    explicit AccountSection(AuthStore &store, QWidget *parent = nullptr);
    ~AccountSection() override;

    // The card's button: "Sign in" without a user, "Sign out" with one.
    QPushButton *actionButton() const { return action_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void styleAction();

    AuthStore &store_;
    QWidget *card_ = nullptr;
    QPushButton *action_ = nullptr;
    bool signedIn_ = false;
    bool built_ = false;
    bool styling_ = false;
    int listenerId_ = 0;
};

} // namespace ballotra
