/*
 * Inline helpers for the editor's files: quoting text, making a bold label of a given pixel size,
 * and emptying a layout together with its nested layouts.
 */
#pragma once
// Small pieces shared by the files of the custom layer editor and its bar.

#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QWidget>

namespace ballotra::editor_parts {

inline QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

inline QLabel *boldLabel(const QString &text, QWidget *parent, int pixelSize = 13) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

inline void clearLayout(QLayout *layout) {
    // Widgets are hidden now but deleted later by the event loop, so a widget still handling a
    // signal is not destroyed under it.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace ballotra::editor_parts
