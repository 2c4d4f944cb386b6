/*
 * Turns changes in the store's download-error map into snack-bar notices. The constructor takes
 * the errors already present as shown_, so only failures that appear later are told. Each time the
 * reaction runs, noticesFor compares shown_ with the current map and with the elections still
 * downloading as a whole. Each resulting text is shown over anchor_ for ten seconds, and then
 * shown_ becomes the current map. noticesFor is static and reads only its arguments, so it can be
 * called without a store.
 */
#include "modules/elections/download_failure_notice.h"

#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "providers/election_store.h"

#include <QSet>
#include <QUrl>
#include <QWidget>

namespace ballotra {

namespace {

constexpr int kNoticeMilliseconds = 10000;

// Download keys are "<election>/<address>"; an election name holds no '/'.
bool isFileKey(const QString &key) { return key.contains(QLatin1Char('/')); }

QString electionOf(const QString &key) { return key.section(QLatin1Char('/'), 0, 0); }

// The file name at the end of the address that follows the first '/'. When the address has no file
// name, as when it ends in '/', the whole address is used.
QString fileOf(const QString &key) {
    const QString name = QUrl(key.section(QLatin1Char('/'), 1)).fileName();
    return name.isEmpty() ? key.section(QLatin1Char('/'), 1) : name;
}

} // namespace

DownloadFailureNotice::DownloadFailureNotice(ElectionStore &elections, QWidget *anchor)
    : elections_(elections), anchor_(anchor), shown_(elections.downloadErrors().peek()) {
    reaction_ = std::make_unique<ViewReaction>(
        anchor,
        [this] {
            (void)elections_.downloadErrors().get();
            (void)elections_.downloadingElections().get();
        },
        [this] {
            const QMap<QString, QString> now = elections_.downloadErrors().peek();
            for (const QString &text : noticesFor(shown_, now, elections_.downloadingElections().peek())) {
                showSnackBar(anchor_, text, kNoticeMilliseconds);
            }
            // Updated after the notices are shown, so a reason is told once and told again only
            // when it changes.
            shown_ = now;
        });
}

DownloadFailureNotice::~DownloadFailureNotice() = default;

QStringList DownloadFailureNotice::noticesFor(const QMap<QString, QString> &before, const QMap<QString, QString> &now,
                                              const QSet<QString> &downloading) {
    QStringList notices;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key missing from before reads as an empty reason, so a new nonempty reason always
        // differs from it. An unchanged reason is never told twice, and an empty reason is never
        // told.
        if (it.value().isEmpty() || before.value(it.key()) == it.value()) {
            continue;
        }
        if (!isFileKey(it.key())) {
            // One line per failed file: the first is shown, the others counted.
            const QStringList lines = it.value().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QString text = QStringLiteral("Could not download %1: %2").arg(it.key(), lines.value(0));
            // Example: a reason of three nonempty lines gives its first line plus " (and 2 more
            // files)"; two lines give " (and 1 more file)".
            if (lines.size() > 1) {
                text += QStringLiteral(" (and %1 more %2)").arg(lines.size() - 1).arg(lines.size() == 2 ? QStringLiteral("file")
                                                                                                     : QStringLiteral("files"));
            }
            notices << text;
            continue;
        }
        // A file of a whole-election download is told with its election.
        const QString election = electionOf(it.key());
        // The file is left out while its election still downloads as a whole, and also when the
        // election's own reason changed in this same update.
        if (downloading.contains(election) || (now.contains(election) && before.value(election) != now.value(election))) {
            continue;
        }
        notices << QStringLiteral("Could not download %1 of %2: %3").arg(fileOf(it.key()), election, it.value());
    }
    return notices;
}

} // namespace ballotra
