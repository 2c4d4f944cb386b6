/*
 * Builds and opens a modal question dialog with a bold title, the question's text, an optional
 * detail and a button box, and passes the reply to a callback. The dialog deletes itself on close,
 * so the returned pointer is valid only until then. When the dialog finishes, the callback
 * receives true only if it was accepted. The callback is skipped if it is empty or if context has
 * already been destroyed.
 */
#include "modules/common/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ballotra {

QDialog *ask(QWidget *parent, const Question &question, QObject *context, std::function<void(bool)> answer) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("question"));
    dialog->setWindowTitle(question.title);
    dialog->setModal(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    auto *title = new QLabel(question.title, dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addSpacing(12);
    auto *text = new QLabel(question.text, dialog);
    text->setObjectName(QStringLiteral("questionText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    if (question.detail) {
        layout->addSpacing(12);
        auto *detail = new QLabel(*question.detail, dialog);
        detail->setObjectName(QStringLiteral("questionDetail"));
        detail->setWordWrap(true);
        layout->addWidget(detail);
    }
    layout->addSpacing(12);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *no = buttons->addButton(question.noText, QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("noButton"));
    // The no button is the default, so pressing Enter declines unless a non-destructive yes button
    // takes the default below.
    no->setDefault(true);
    // An empty yesText shows only the no button, so that dialog can only answer false.
    if (!question.yesText.isEmpty()) {
        auto *yes = buttons->addButton(question.yesText, QDialogButtonBox::AcceptRole);
        yes->setObjectName(QStringLiteral("yesButton"));
        // A destructive yes button is coloured red and never made the default, so pressing Enter
        // still picks no.
        if (question.destructive) {
            yes->setStyleSheet(QStringLiteral("color: #BA1A1A; font-weight: 600;"));
        } else {
            yes->setDefault(true);
        }
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The QPointer becomes null when context is destroyed, so the callback is not run after its
    // owner is gone.
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, answer = std::move(answer)](int result) {
        if (guard && answer) {
            answer(result == QDialog::Accepted);
        }
    });
    // open() shows the dialog and returns at once, so the answer arrives later through finished
    // rather than as a return value.
    dialog->open();
    return dialog;
}

} // namespace ballotra
