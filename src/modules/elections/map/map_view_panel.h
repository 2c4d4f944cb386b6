#pragma once
// The centre of the elections tab: a column with room for a notice strip at the top (the
// comparison notice goes there) above the map canvas, which takes all remaining space.

#include <QWidget>

class QVBoxLayout;

namespace ballotra {

class Stores;
class MapCanvas;

class MapViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit MapViewPanel(Stores &stores, QWidget *parent = nullptr);

    MapCanvas *canvas() const { return canvas_; }
    // Places a strip above the map (owned by the panel from then on); replaces a previous one.
    void setNotice(QWidget *notice);

private:
    QVBoxLayout *layout_ = nullptr;
    QWidget *notice_ = nullptr;
    MapCanvas *canvas_ = nullptr;
};

} // namespace ballotra
