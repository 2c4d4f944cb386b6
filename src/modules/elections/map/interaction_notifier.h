#pragma once
// The hovered and the selected region of one map canvas. For every interactive layer but
// custom the ids are region ids of that layer; for custom they are custom cell ids.
//
// Setting a property to the value it holds does nothing; a different value is stored and
// changed() is emitted. The canvas repaints its highlight on every change.

#include <QObject>

#include <optional>

namespace ballotra {

class InteractionNotifier : public QObject {
    Q_OBJECT
public:
    explicit InteractionNotifier(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<qint64> &hoveredCellId() const { return hovered_; }
    const std::optional<qint64> &selectedCellId() const { return selected_; }

    void setHoveredCellId(std::optional<qint64> id) {
        if (id != hovered_) {
            hovered_ = id;
            emit changed();
        }
    }
    void setSelectedCellId(std::optional<qint64> id) {
        if (id != selected_) {
            selected_ = id;
            emit changed();
        }
    }

signals:
    void changed();

private:
    std::optional<qint64> hovered_;
    std::optional<qint64> selected_;
};

} // namespace ballotra
