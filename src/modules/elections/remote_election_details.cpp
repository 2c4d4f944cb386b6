/*
 * Shows the selected catalog election and rebuilds the whole pane whenever the reaction fires. The
 * reaction's first lambda reads the store values with get(); its second calls rebuild. rebuild
 * throws away the previous content widget and fills a new one inside the fixed outer column. It
 * shows either a hint, when no catalog item has the selected name, or the title, description,
 * states, file count and size, catalog dates and a scrollable grid with one row per file. Inside
 * rebuild the values are read with peek().
 */
#include "modules/elections/remote_election_details.h"

#include "modules/common/view_reaction.h"
#include "providers/election_store.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// Sizes use powers of 1000, with one decimal.
QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

// Catalog names and descriptions go in as plain text, so markup in them is shown rather than
// rendered. The labels can be selected for copying. The object name is set only when one is given.
QLabel *plain(const QString &text, QWidget *parent, const QString &objectName = QString()) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!objectName.isEmpty()) {
        label->setObjectName(objectName);
    }
    return label;
}

} // namespace

RemoteElectionDetails::RemoteElectionDetails(ElectionStore &elections, QWidget *parent)
    : QWidget(parent), elections_(elections) {
    setObjectName(QStringLiteral("remoteElectionDetails"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 20, 24, 20);
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)elections_.selectedRemoteElection().get();
            (void)elections_.remoteElections().get();
            (void)elections_.localElections().get();
            (void)elections_.subItemsByElection().get();
            (void)elections_.downloadErrors().get();
            (void)elections_.downloadingElections().get();
            (void)elections_.catalogFetchedAt().get();
            (void)elections_.catalogPublishedAt().get();
        },
        [this] { rebuild(); });
    // Without this first flush the pane would be empty until something in the store changed.
    reaction_->flush();
}

RemoteElectionDetails::~RemoteElectionDetails() = default;

void RemoteElectionDetails::flush() { reaction_->flush(); }

void RemoteElectionDetails::rebuild() {
    // Deleting the old content also removes its widgets from the layout. On the first call
    // content_ is null, and deleting null does nothing.
    delete content_;
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column_->addWidget(content_);

    // With nothing selected, or a name that the catalog no longer lists, no item matches and the
    // hint is shown. With duplicate names, the first item wins.
    const std::optional<QString> selected = elections_.selectedRemoteElection().peek();
    const QList<RemoteElectionItem> &remote = elections_.remoteElections().peek();
    const auto found = std::find_if(remote.cbegin(), remote.cend(),
                                    [&](const RemoteElectionItem &item) { return selected && item.name == *selected; });
    if (found == remote.cend()) {
        // The wording depends on whether the catalog has any elections to pick.
        QLabel *hint = plain(remote.isEmpty() ? QStringLiteral("The catalog's elections appear in the list on the left.")
                                              : QStringLiteral("Select an election in the list to see what it holds."),
                             content_, QStringLiteral("rowSubtitle"));
        hint->setAlignment(Qt::AlignCenter);
        // Stretches of 1 above and 2 below put the hint about a third of the way down.
        column->addStretch(1);
        column->addWidget(hint);
        column->addStretch(2);
        return;
    }
    const RemoteElectionItem &item = *found;
    QLabel *title = plain(item.name, content_, QStringLiteral("remoteDetailsTitle"));
    QFont big = title->font();
    // A font set in pixels reports a point size of −1, so the pixel size is scaled instead. Either
    // way the title is 1.4 times larger, e.g. 10 pt becomes 14 pt.
    if (big.pointSizeF() > 0) {
        big.setPointSizeF(big.pointSizeF() * 1.4);
    } else {
        big.setPixelSize(qRound(big.pixelSize() * 1.4));
    }
    big.setWeight(QFont::Bold);
    title->setFont(big);
    column->addWidget(title);
    if (!item.description.isEmpty()) {
        column->addWidget(plain(item.description, content_, QStringLiteral("remoteDetailsDescription")));
    }
    QStringList states;
    qint64 total = 0;
    bool sizesKnown = true;
    // The file named National is not a state, so it is left out of the states line but still
    // counted in the files and the size.
    for (const RemoteDbItem &db : item.dbs) {
        if (db.name != QLatin1String("National")) {
            states << db.name;
        }
        // Missing sizes add 0 but clear sizesKnown, so a partial total is never shown.
        total += db.size.value_or(0);
        sizesKnown = sizesKnown && db.size.has_value();
    }
    if (!states.isEmpty()) {
        column->addWidget(plain(QStringLiteral("States: ") + states.join(QStringLiteral(", ")), content_,
                                QStringLiteral("remoteDetailsStates")));
    }
    QString summary = item.dbs.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(item.dbs.size());
    // For example, files of 10 MB, 20 MB and an unpublished size give just "3 files". No files
    // gives "0 files" with no size.
    if (sizesKnown && !item.dbs.isEmpty()) {
        summary += QStringLiteral(", ") + sizeText(total);
    }
    column->addWidget(plain(summary, content_, QStringLiteral("remoteDetailsSummary")));
    // When the catalog holding it was published (the server's date of the manifest) and fetched.
    QStringList dates;
    // The publication time is converted to local time before formatting; the fetch time is
    // formatted as it is stored.
    if (const QDateTime published = elections_.catalogPublishedAt().peek(); published.isValid()) {
        dates << QStringLiteral("Published ") + QLocale().toString(published.toLocalTime(), QLocale::ShortFormat);
    }
    if (const QDateTime fetched = elections_.catalogFetchedAt().peek(); fetched.isValid()) {
        dates << QStringLiteral("catalog fetched at ") + QLocale().toString(fetched, QLocale::ShortFormat);
    }
    if (!dates.isEmpty()) {
        QString text = dates.join(QStringLiteral(" · "));
        // With no publication date the text starts with "catalog fetched", which needs a capital.
        // dates is not empty here, so text[0] exists.
        text[0] = text[0].toUpper();
        column->addWidget(plain(text, content_, QStringLiteral("remoteDetailsDates")));
    }

    // One line per file: its label, file name, size and whether it is here.
    auto *files = new QWidget(content_);
    files->setObjectName(QStringLiteral("remoteDetailsFiles"));
    auto *grid = new QGridLayout(files);
    grid->setContentsMargins(0, 8, 0, 0);
    grid->setHorizontalSpacing(16);
    // File errors are keyed by ElectionStore::downloadKey of the election name and the file URL,
    // the same key used for each row below.
    const QMap<QString, QString> &errors = elections_.downloadErrors().peek();
    int row = 0;
    for (const RemoteDbItem &db : item.dbs) {
        grid->addWidget(plain(db.name, files), row, 0);
        grid->addWidget(plain(db.localFileName(), files), row, 1);
        grid->addWidget(plain(db.size ? sizeText(*db.size) : QStringLiteral("size not published"), files), row, 2);
        const QString error = errors.value(ElectionStore::downloadKey(item.name, db.url));
        QString status = elections_.isDbFileDownloaded(item.name, db.url) ? QStringLiteral("Downloaded")
                                                                          : QStringLiteral("Not downloaded");
        // An error replaces the Downloaded or Not downloaded status and is drawn in the error
        // colour.
        QLabel *state = plain(error.isEmpty() ? status : QStringLiteral("Failed: ") + error, files);
        if (!error.isEmpty()) {
            state->setStyleSheet(QStringLiteral("color: #C62828;"));
        }
        grid->addWidget(state, row, 3);
        ++row;
    }
    // The status column takes the spare width, so long error texts have room.
    grid->setColumnStretch(3, 1);
    // The rows stay at the top however tall the pane is.
    grid->setRowStretch(row, 1);
    // The grid sits in a scroll area that takes all the remaining height, so a long file list
    // scrolls while the title and summary stay in place.
    auto *scroll = new QScrollArea(content_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(files);
    column->addWidget(scroll, 1);
}

} // namespace ballotra
