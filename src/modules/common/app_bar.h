#pragma once
// A flat bar on the surface colour with a centred title, as at the top of each tab.

#include <QWidget>

namespace ballotra {

class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString &title, QWidget *parent = nullptr);
};

// A one-pixel horizontal divider; `inset` leaves that much space on the left.
QWidget *makeDivider(QWidget *parent = nullptr, int inset = 0);

} // namespace ballotra
