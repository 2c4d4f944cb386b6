#pragma once
// The first screen of the window, chosen from the account store:
// - no account store: the main shell, at once;
// - restoring the previous session: "Ballotra" above a small progress indicator;
// - the user may enter (signed in, or chose to go on without an account): the main shell;
// - otherwise: the sign-in screen.
// The screen is replaced only when the choice changes, so the main shell (and its tab)
// survives notifications that do not send the user elsewhere.

#include <QWidget>

namespace ballotra {

class Stores;

class AuthGate : public QWidget {
    Q_OBJECT
public:
    enum class Screen { Restoring, SignIn, Main };

    explicit AuthGate(Stores &stores, QWidget *parent = nullptr);
    ~AuthGate() override;

    Screen screen() const { return screen_; }
    QWidget *current() const { return current_; }

private:
    Screen choose() const;
    void sync();

    Stores &stores_;
    Screen screen_ = Screen::Main;
    QWidget *current_ = nullptr;
    int listenerId_ = 0;
};

} // namespace ballotra
