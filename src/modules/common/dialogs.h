#pragma once
// Small modal questions. The answer arrives through a callback on the UI thread; the
// callback runs only while `context` still exists, so a view that went away in the
// meantime never acts on a stale answer.

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QObject;
class QWidget;

namespace ballotra {

struct Question {
    QString title;
    QString text;
    // A further paragraph under the text, 12 px below it; none for no paragraph.
    std::optional<QString> detail;
    QString noText = QStringLiteral("Cancel");
    // Empty: the dialog has only the no button.
    QString yesText = QStringLiteral("Delete");
    bool destructive = true; // the yes button is drawn in the error colour
};

// Opens the dialog (window-modal, not blocking) and returns it. `answer` gets true for the
// yes button, false for the no button or a dismissal.
QDialog *ask(QWidget *parent, const Question &question, QObject *context, std::function<void(bool)> answer);

} // namespace ballotra
