#pragma once
// Find a region by name: a search field with a type-ahead list at the top right of the map.
//
// The list holds the regions of the interactive layer (for the custom layer, its groups)
// whose names contain the typed text, case-insensitively: names that start with it first,
// then the others, each part in alphabetical order; at most kMaxMatches. Up and Down move in
// the list, Enter (or a click) zooms the map to the chosen region and selects it, Esc closes
// the box and gives the focus back to the map.

#include "models/layer_type.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QLineEdit;
class QListWidget;

namespace ballotra {

class MapCanvas;
class MapDataStore;
class MapStateStore;

class MapFindBox : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxMatches = 50;

    struct Match {
        qint64 id = 0;
        QString name;
        friend bool operator==(const Match &, const Match &) = default;
    };
    // The matches of `text` among `regions` by the rule above; empty text matches every region.
    static QList<Match> matches(const QList<Match> &regions, const QString &text);

    MapFindBox(MapDataStore &mapData, MapStateStore &mapState, MapCanvas *canvas);

    // Shows the box over the map with an empty field and the focus in it.
    void open();
    void close();

    QLineEdit *field() const { return field_; }
    QListWidget *list() const { return list_; }
    // The regions the box searches now (the interactive layer's).
    QList<Match> regions() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refill();
    void choose(int row);
    void place();

    MapDataStore &data_;
    MapStateStore &mapState_;
    MapCanvas *canvas_;
    QLineEdit *field_ = nullptr;
    QListWidget *list_ = nullptr;
};

} // namespace ballotra
