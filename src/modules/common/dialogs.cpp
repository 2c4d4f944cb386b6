#include "modules/common/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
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
    layout->addSpacing(12);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *no = buttons->addButton(question.noText, QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("noButton"));
    auto *yes = buttons->addButton(question.yesText, QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("yesButton"));
    if (question.destructive) {
        QPalette red = yes->palette();
        red.setColor(QPalette::ButtonText, QColor(0xBA, 0x1A, 0x1A));
        yes->setPalette(red);
        yes->setStyleSheet(QStringLiteral("color: #BA1A1A; font-weight: 600;"));
    }
    no->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, answer = std::move(answer)](int result) {
        if (guard && answer) {
            answer(result == QDialog::Accepted);
        }
    });
    dialog->open();
    return dialog;
}

} // namespace ballotra
