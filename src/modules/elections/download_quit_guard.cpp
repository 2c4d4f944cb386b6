/*
 * Guards the closing of a window it watches as an event filter. On each Close event it calls
 * question(), which counts the downloads and upgrades the store reports as running. Only when that
 * text is nonempty does it ask through ask_, and a false answer ignores the event so the window
 * stays open.
 */
#include "modules/elections/download_quit_guard.h"

#include "providers/election_store.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QWidget>

namespace ballotra {

DownloadQuitGuard::DownloadQuitGuard(ElectionStore &elections, QObject *parent,
                                     std::function<bool(QWidget *, const QString &)> ask)
    : QObject(parent), elections_(elections), ask_(std::move(ask)) {
    if (!ask_) {
        // Used when no ask was given: a Yes/Cancel box whose default button is Cancel, so pressing
        // Enter keeps the window open.
        ask_ = [](QWidget *window, const QString &text) {
            return QMessageBox::question(window, QStringLiteral("Quit Ballotra?"), text,
                                         QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
        };
    }
}

QString DownloadQuitGuard::question() const {
    // Whole-election downloads and single-database downloads are added together; for example, one
    // election and two databases give 3.
    const qsizetype downloads = elections_.downloadingElections().peek().size() + elections_.dbDownloadProgress().peek().size();
    const qsizetype upgrades = elections_.upgradeProgress().peek().size();
    if (downloads == 0 && upgrades == 0) {
        return QString();
    }
    // The upgrade wording is used only when upgrades run and no download does. When both run, the
    // download wording is used.
    QString text = upgrades > 0 && downloads == 0 ? QStringLiteral("An upgrade is still running.")
                                                 : QStringLiteral("A download is still running.");
    text += QStringLiteral(" Quit anyway? What has arrived is kept, and the next download continues from there.");
    return text;
}

bool DownloadQuitGuard::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close) {
        const QString text = question();
        if (!text.isEmpty() && !ask_(qobject_cast<QWidget *>(watched), text)) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ballotra
