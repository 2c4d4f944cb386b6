#pragma once
// The pan-and-zoom matrix of a map view, held so that the view and the wheel handler share it.
//
// setTransform() stores the matrix and emits transformChanged() when it differs from the held
// one; setting an equal matrix emits nothing.

#include <QObject>
#include <QTransform>

namespace ballotra::geometry {

class ViewTransform : public QObject {
    Q_OBJECT
public:
    explicit ViewTransform(QObject *parent = nullptr) : QObject(parent) {}

    const QTransform &transform() const { return transform_; }
    void setTransform(const QTransform &transform);

signals:
    void transformChanged(const QTransform &transform);

private:
    QTransform transform_;
};

} // namespace ballotra::geometry
