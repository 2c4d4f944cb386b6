#pragma once
// Find a region by name: a search field with a type-ahead list at the top right of the map.
//
// The list holds the regions of every layer of the map — counties, congressional districts,
// precincts and the groups of the shown custom layer (the national map: its states) — whose
// names contain the typed text, case-insensitively: names that start with it first, then the
// others, each part in alphabetical order; at most kMaxMatches. Each entry says its layer
// ("Kent · County"). Up and Down move in the list, Enter (or a click) shows the region's
// layer, makes it the interactive layer, zooms the map to the region and selects it; Esc
// closes the box and gives the focus back to the map.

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
        LayerType layer = LayerType::county;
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
    // The regions the box searches now (every layer's).
    QList<Match> regions() const;
    // The text of a match in the list: "<name> · <layer>" (the id for a region without name).
    static QString entryText(const Match &match);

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
