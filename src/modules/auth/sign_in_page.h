#pragma once
// The sign-in screen: a centred card (at most 380 pixels wide) with the product, "Sign in
// with Google", "Sign in with Apple", a status line (a progress indicator while a step
// runs, else the last error), "Continue without signing in" and a "Privacy Policy" link.
// Follows the account store; outside text (error messages) is shown as plain text.

#include <QWidget>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace ballotra {

class AuthStore;

class SignInPage : public QWidget {
    Q_OBJECT
public:
    explicit SignInPage(AuthStore &store, QWidget *parent = nullptr);
    ~SignInPage() override;

    QPushButton *googleButton() const { return google_; }
    QAbstractButton *appleButton() const { return apple_; }
    QPushButton *continueButton() const { return continue_; }
    QPushButton *privacyButton() const { return privacy_; }
    // The status line's error text ("" when none is shown) and whether its indicator shows.
    QString statusText() const;
    bool busyShown() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void sync();
    void applyStyle();

    AuthStore &store_;
    QWidget *card_ = nullptr;
    QPushButton *google_ = nullptr;
    QAbstractButton *apple_ = nullptr;
    QWidget *spinner_ = nullptr;
    QLabel *error_ = nullptr;
    QPushButton *continue_ = nullptr;
    QPushButton *privacy_ = nullptr;
    int listenerId_ = 0;
    bool styling_ = false;
};

} // namespace ballotra
