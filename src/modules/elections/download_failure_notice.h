#pragma once
// Tells the user, in a notice over the window, that a download failed and why. The election
// list says so on the item as well, but only in the Remote list, which may not be shown when
// a long download ends. One notice per failure: a whole election's download gives one notice
// (not one per file); a single file's download gives its own.

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QString>

#include <memory>

class QWidget;

namespace ballotra {

class ElectionStore;
class ViewReaction;

class DownloadFailureNotice {
public:
    // Shows the notices over `anchor`'s window while both live.
    DownloadFailureNotice(ElectionStore &elections, QWidget *anchor);
    ~DownloadFailureNotice();
    DownloadFailureNotice(const DownloadFailureNotice &) = delete;
    DownloadFailureNotice &operator=(const DownloadFailureNotice &) = delete;

    // The notice texts for the failures in `now` that `before` did not hold (or held with
    // another reason), given the elections still downloading as a whole.
    static QStringList noticesFor(const QMap<QString, QString> &before, const QMap<QString, QString> &now,
                                  const QSet<QString> &downloading);

private:
    ElectionStore &elections_;
    QWidget *anchor_;
    QMap<QString, QString> shown_;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
