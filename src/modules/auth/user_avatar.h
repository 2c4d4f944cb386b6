#pragma once
// A round avatar of a given radius in the secondary container colour, showing the account
// store's initials in semi-bold text of 0.8 × radius. Follows the store.

#include <QWidget>

namespace ballotra {

class AuthStore;

class UserAvatar : public QWidget {
    Q_OBJECT
public:
    UserAvatar(AuthStore &store, int radius, QWidget *parent = nullptr);
    ~UserAvatar() override;

    QString initials() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AuthStore &store_;
    int radius_;
    int listenerId_ = 0;
};

} // namespace ballotra
