/*
 * Builds the Remote list: a catalog status strip, then one header per catalog election with its
 * download controls, which expands into one row per file. A spinner replaces everything while the
 * catalog loads, and a Retry note appears when the catalog is empty. Two reactions drive it.
 * structure_ rebuilds only when shapeOf's string changes and otherwise just refreshes progress.
 * progress_ moves the rings in place through rings_, which maps an election name or a file's
 * download key to its ring and percent label. Open groups live in expanded_, held by reference.
 * Cancelling and discarding go through a confirmation question first.
 */
#include "modules/elections/remote_election_list.h"

#include "modules/common/dialogs.h"
#include "modules/common/icons.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/progress_ring.h"
#include "core/platform/program_settings.h"
#include "modules/main_shell/main_shell.h"
#include "providers/election_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ballotra {

namespace {

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// "24.5 MB", "812 KB", "90 bytes".
QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

// "3 files · 24.5 MB" (the size only when every file publishes one).
QString filesSummary(const RemoteElectionItem &item) {
    // known starts false for an item with no files, so "0 files" never carries a size. For
    // example, 1 MB and 2 MB give "2 files · 3 MB".
    qint64 total = 0;
    bool known = !item.dbs.isEmpty();
    for (const RemoteDbItem &db : item.dbs) {
        if (db.size) {
            total += *db.size;
        } else {
            known = false;
        }
    }
    QString text = item.dbs.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(item.dbs.size());
    if (known) {
        text += QStringLiteral(" · ") + sizeText(total);
    }
    return text;
}

QLabel *smallLabel(const QString &text, const QString &objectName, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // An ignored horizontal size policy stops long text from widening the list; the text wraps or
    // is clipped instead.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLabel *errorLabel(const QString &text, QWidget *parent) {
    QLabel *label = smallLabel(text, QStringLiteral("downloadError"), parent);
    label->setStyleSheet(QStringLiteral("color: #C62828;"));
    // The tooltip shows the whole message when the label is too narrow for it.
    label->setToolTip(text);
    return label;
}

QLabel *downloadedLabel(QWidget *parent) {
    auto *label = new QLabel(QStringLiteral("Downloaded"), parent);
    label->setObjectName(QStringLiteral("downloadedLabel"));
    label->setStyleSheet(QStringLiteral("color: #2E7D32; font-weight: bold;"));
    return label;
}

QPushButton *compactButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("compactButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; }"));
    return button;
}

// A group header that toggles its group on a click.
class GroupHeader : public QWidget {
public:
    GroupHeader(std::function<void()> onClick, QWidget *parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setObjectName(QStringLiteral("remoteElectionHeader"));
        // A plain QWidget paints a stylesheet background only with this attribute set.
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        // Strong focus lets the keyboard reach headers, so the key handler below can toggle them.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The click counts only if the button is released over the header, so dragging off it
        // cancels.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onClick_();
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
        // Return, Enter and Space toggle the group like a click; other keys go to QWidget.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            onClick_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onClick_;
};

// What decides the shape of the list (not the fractions).
QString shapeOf(const ElectionStore &elections) {
    // Everything that decides which widgets exist goes into the string; progress fractions are
    // left out, so a fraction tick only updates the rings.
    QStringList parts;
    parts << (elections.isLoadingRemote().peek() ? QStringLiteral("loading") : QStringLiteral("idle"));
    // The downloading names are sorted so that two equal sets give the same string whatever their
    // iteration order.
    QStringList downloading(elections.downloadingElections().peek().cbegin(), elections.downloadingElections().peek().cend());
    downloading.sort();
    parts << downloading.join(QLatin1Char('\n'));
    // Only the keys count here: a file starting or finishing changes the rows, but its fraction
    // does not.
    parts << elections.dbDownloadProgress().peek().keys().join(QLatin1Char('\n'));
    parts << elections.localElections().peek().join(QLatin1Char('\n'));
    // The number is part of the shape, so any change to it rebuilds, e.g. when Resume and Discard
    // must appear or go.
    parts << QString::number(elections.partialFilesChanged().peek());
    // The catalog's error and fetch time feed the status strip.
    parts << elections.catalogFetchError().peek() << elections.catalogFetchedAt().peek().toString(Qt::ISODate);
    const QMap<QString, QString> &errors = elections.downloadErrors().peek();
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        // Each download error adds a key=value part, so a new, changed or cleared error rebuilds
        // the list.
        parts << it.key() + QLatin1Char('=') + it.value();
    }
    return parts.join(QStringLiteral("\n--\n"));
}

} // namespace

RemoteElectionList::RemoteElectionList(ElectionStore &elections, QHash<QString, bool> &expanded, QWidget *parent)
    : QWidget(parent), elections_(elections), expanded_(expanded) {
    setObjectName(QStringLiteral("remoteElectionList"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The shape is kept in a shared string captured by the lambda. It starts empty and is compared
    // on every run.
    auto lastShape = std::make_shared<QString>();
    structure_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)elections_.remoteElections().get();
            (void)elections_.isLoadingRemote().get();
            (void)elections_.downloadingElections().get();
            (void)elections_.dbDownloadProgress().get();
            (void)elections_.localElections().get();
            (void)elections_.subItemsByElection().get();
            (void)elections_.catalogFetchError().get();
            (void)elections_.catalogFetchedAt().get();
            (void)elections_.downloadErrors().get();
            (void)elections_.partialFilesChanged().get();
        },
        [this, lastShape] {
            const QString shape = shapeOf(elections_);
            // Forces a build on the first run, when there is no content yet, whatever the shape.
            if (content_ == nullptr || shape != *lastShape) {
                *lastShape = shape;
                rebuild();
            } else {
                updateProgress();
            }
        });
    // Redraws fractions without a rebuild, so open groups, focus and scroll position are not
    // disturbed while files download.
    progress_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)elections_.electionDownloadProgress().get();
            (void)elections_.dbDownloadProgress().get();
        },
        [this] { updateProgress(); });
    // Builds the initial content; the rings it creates already carry the current fractions.
    structure_->flush();
}

RemoteElectionList::~RemoteElectionList() = default;

void RemoteElectionList::flush() {
    structure_->flush();
    progress_->flush();
}

QWidget *RemoteElectionList::progressBox(const QString &key, double fraction, std::function<void()> onCancel,
                                         QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *ring = new ProgressRing(16, box);
    ring->setFraction(fraction);
    // The percentage sits next to the ring; its minimum width fits "100%", so the row does not
    // shift as the digits change.
    auto *percent = new QLabel(percentText(fraction), box);
    percent->setObjectName(QStringLiteral("progressPercent"));
    percent->setMinimumWidth(percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    auto *cancel = new QToolButton(box);
    cancel->setObjectName(QStringLiteral("cancelDownload"));
    cancel->setIcon(icons::icon(icons::Glyph::Close, false, icons::Tone::Muted));
    cancel->setIconSize(QSize(16, 16));
    cancel->setAutoRaise(true);
    cancel->setToolTip(QStringLiteral("Cancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QToolButton::clicked, this, std::move(onCancel));
    layout->addWidget(ring);
    layout->addWidget(percent);
    layout->addWidget(cancel);
    // Registering the ring and label under the key lets updateProgress find them later. rebuild
    // clears the map before those widgets are deleted.
    rings_.insert(key, {ring, percent});
    return box;
}

void RemoteElectionList::rebuild() {
    // Clearing first matters: the registered rings are children of content_, which is deleted on
    // the next line.
    rings_.clear();
    delete content_;
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column_->addWidget(content_);

    // While the catalog loads only the spinner shows. The spinner's fraction is 0, so it turns.
    if (elections_.isLoadingRemote().peek()) {
        auto *spinner = new ProgressRing(32, content_);
        spinner->setObjectName(QStringLiteral("remoteLoading"));
        column->addSpacing(24);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }
    const QList<RemoteElectionItem> &remote = elections_.remoteElections().peek();
    // The strip is given whether a list follows, so it can say how old that list is.
    column->addWidget(statusStrip(!remote.isEmpty()));
    if (remote.isEmpty()) {
        auto *note = new QLabel(QStringLiteral("No remote elections found."), content_);
        note->setObjectName(QStringLiteral("rowSubtitle"));
        note->setAlignment(Qt::AlignCenter);
        auto *retry = compactButton(QStringLiteral("Retry"), content_);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QPushButton::clicked, this, [this] { elections_.fetchRemoteElections(); });
        column->addSpacing(24);
        column->addWidget(note);
        column->addSpacing(8);
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }

    // A guarded pointer lets the header's callback and the deferred rebuild notice that the list
    // has been destroyed.
    const QPointer<RemoteElectionList> self(this);
    for (const RemoteElectionItem &item : remote) {
        const QString name = item.name;
        const bool open = expanded_.value(name, false);
        auto *header = new GroupHeader(
            [self, name] {
                if (!self) {
                    return;
                }
                // This toggles the group and selects the election for the details pane. The
                // rebuild waits for the next turn of the event loop, because rebuilding now would
                // delete the header whose click handler is still running.
                self->expanded_[name] = !self->expanded_.value(name, false);
                self->elections_.selectRemoteElection(name);
                QTimer::singleShot(0, self, [self] {
                    if (self) {
                        self->rebuild();
                    }
                });
            },
            content_);
        header->setAccessibleName(name);
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(8, 6, 8, 6);
        // One glyph marks an open group and another a closed one.
        auto *arrow = new QLabel(open ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"), header);
        arrow->setFixedWidth(14);
        headerLayout->addWidget(arrow);
        auto *title = new QLabel(name, header);
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setWeight(QFont::Bold);
        title->setFont(bold);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The tooltip shows the description, or the name when there is none, since a long title is
        // clipped.
        title->setToolTip(item.description.isEmpty() ? name : item.description);
        // The name, then what the election holds and, after a failed download, why it failed.
        auto *titles = new QVBoxLayout;
        titles->setContentsMargins(0, 0, 0, 0);
        titles->setSpacing(0);
        titles->addWidget(title);
        const QString summary = item.description.isEmpty() ? filesSummary(item)
                                                           : item.description + QStringLiteral(" · ") + filesSummary(item);
        QLabel *details = smallLabel(summary, QStringLiteral("rowSubtitle"), header);
        details->setWordWrap(false);
        details->setToolTip(summary);
        titles->addWidget(details);
        // An election-level error is keyed by the plain name. It is hidden while that election
        // downloads again.
        const QString failed = elections_.downloadErrors().peek().value(name);
        if (!failed.isEmpty() && !elections_.downloadingElections().peek().contains(name)) {
            titles->addWidget(errorLabel(QStringLiteral("Download failed: ") + failed, header));
        }
        headerLayout->addLayout(titles, 1);
        if (elections_.downloadingElections().peek().contains(name)) {
            // The election's fraction defaults to 0, so the ring turns until the first progress
            // arrives.
            headerLayout->addWidget(progressBox(name, elections_.electionDownloadProgress().peek().value(name, 0.0),
                                                [this, name] { confirmCancelElection(name); }, header));
        } else if (elections_.isElectionDownloaded(item)) {
            headerLayout->addWidget(downloadedLabel(header));
        } else {
            // A download stopped part-way continues where it stopped, or its parts go.
            const bool partial = elections_.hasPartialDownloads(name);
            auto *all = compactButton(partial ? QStringLiteral("Resume") : QStringLiteral("Download All"), header);
            all->setObjectName(partial ? QStringLiteral("resumeDownload") : QStringLiteral("downloadAll"));
            // The item is captured by value, so the button keeps its own copy of it.
            connect(all, &QPushButton::clicked, this, [this, item] { elections_.downloadElection(item); });
            headerLayout->addWidget(all);
            if (partial) {
                auto *discard = compactButton(QStringLiteral("Discard"), header);
                discard->setObjectName(QStringLiteral("discardDownload"));
                discard->setToolTip(QStringLiteral("Delete the partly downloaded files"));
                connect(discard, &QPushButton::clicked, this, [this, name] { confirmDiscard(name); });
                headerLayout->addWidget(discard);
            }
        }
        column->addWidget(header);
        // A closed group shows only its header.
        if (!open) {
            continue;
        }
        for (const RemoteDbItem &db : item.dbs) {
            auto *row = new QWidget(content_);
            row->setObjectName(QStringLiteral("remoteDbRow"));
            row->setAccessibleName(db.name);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(30, 4, 8, 4);
            auto *label = new QLabel(db.size ? db.name + QStringLiteral("  ·  ") + sizeText(*db.size) : db.name, row);
            label->setTextFormat(Qt::PlainText);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setToolTip(db.localFileName());
            // The same key finds this file's error, progress entry and ring.
            const QString key = ElectionStore::downloadKey(name, db.url);
            const QString fileError = elections_.downloadErrors().peek().value(key);
            if (fileError.isEmpty()) {
                rowLayout->addWidget(label, 1);
            } else {
                auto *texts = new QVBoxLayout;
                texts->setContentsMargins(0, 0, 0, 0);
                texts->addWidget(label);
                // A file's error is shown under its label rather than replacing its controls.
                texts->addWidget(errorLabel(fileError, row));
                rowLayout->addLayout(texts, 1);
            }
            const QMap<QString, double> &progress = elections_.dbDownloadProgress().peek();
            // A progress entry means the file is downloading. Otherwise it shows Downloaded if the
            // file is here, else a Download button.
            if (progress.contains(key)) {
                rowLayout->addWidget(progressBox(key, progress.value(key), [this, name, db] { confirmCancelDb(name, db); }, row));
            } else if (elections_.isDbFileDownloaded(name, db.url)) {
                rowLayout->addWidget(downloadedLabel(row));
            } else {
                auto *one = compactButton(QStringLiteral("Download"), row);
                connect(one, &QPushButton::clicked, this, [this, name, db] { elections_.downloadSingleDb(name, db); });
                rowLayout->addWidget(one);
            }
            column->addWidget(row);
        }
    }
    column->addStretch(1);
}

QWidget *RemoteElectionList::statusStrip(bool listShown) {
    auto *strip = new QWidget(content_);
    strip->setObjectName(QStringLiteral("catalogStatus"));
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(8, 4, 8, 6);
    const QString error = elections_.catalogFetchError().peek();
    const QDateTime fetched = elections_.catalogFetchedAt().peek();
    QString text;
    QPushButton *action = nullptr;
    // Only one message shows, checked in this order: no catalog address set, a fetch error, a
    // known fetch time, then a list from an earlier session. In any other case the text stays
    // empty.
    if (ProgramSettings::catalogBaseUrl().trimmed().isEmpty()) {
        text = QStringLiteral("No catalog is set. Enter the address of a catalog you trust in Settings to download elections.");
        action = compactButton(QStringLiteral("Open Settings"), strip);
        action->setObjectName(QStringLiteral("openCatalogSettings"));
        connect(action, &QPushButton::clicked, this, [this] {
            // The button walks up the parents to the MainShell and switches it to the Settings
            // tab. Without a MainShell above it, the click does nothing.
            for (QWidget *widget = parentWidget(); widget != nullptr; widget = widget->parentWidget()) {
                if (auto *shell = qobject_cast<MainShell *>(widget)) {
                    shell->selectTab(MainShell::SettingsTab);
                    return;
                }
            }
        });
    } else if (!error.isEmpty()) {
        text = QStringLiteral("Could not reach the catalog: ") + error + QLatin1Char('.');
        if (listShown) {
            // The staleness note is added only when a list is shown below the strip.
            text += fetched.isValid() ? QStringLiteral(" The list below was fetched at %1 and may be out of date.")
                                            .arg(QLocale().toString(fetched, QLocale::ShortFormat))
                                      : QStringLiteral(" The list below was fetched in an earlier session and may be out of date.");
        }
        action = compactButton(QStringLiteral("Retry"), strip);
        action->setObjectName(QStringLiteral("retryCatalog"));
        connect(action, &QPushButton::clicked, this, [this] { elections_.fetchRemoteElections(); });
    } else if (fetched.isValid()) {
        text = QStringLiteral("Catalog fetched at %1.").arg(QLocale().toString(fetched, QLocale::ShortFormat));
    } else if (listShown) {
        text = QStringLiteral("Catalog fetched in an earlier session; not checked yet.");
    }
    QLabel *label = smallLabel(text, QStringLiteral("catalogStatusText"), strip);
    if (!error.isEmpty()) {
        label->setStyleSheet(QStringLiteral("color: #C62828;"));
    }
    layout->addWidget(label, 1);
    if (action != nullptr) {
        layout->addWidget(action, 0, Qt::AlignTop);
    }
    // Without text the strip is hidden entirely, e.g. with no error, no fetch time and an empty
    // catalog.
    strip->setVisible(!text.isEmpty());
    return strip;
}

void RemoteElectionList::updateProgress() {
    const QMap<QString, double> &elections = elections_.electionDownloadProgress().peek();
    const QMap<QString, double> &files = elections_.dbDownloadProgress().peek();
    for (auto it = rings_.begin(); it != rings_.end(); ++it) {
        // Election-level entries take precedence over file ones. A key found in neither map gets
        // 0, so a ring whose download has just ended turns until the next rebuild replaces it.
        const double fraction = elections.contains(it.key()) ? elections.value(it.key()) : files.value(it.key(), 0.0);
        it->first->setFraction(fraction);
        it->second->setText(percentText(fraction));
    }
}

void RemoteElectionList::confirmCancelElection(const QString &election) {
    Question question;
    question.title = QStringLiteral("Cancel Download");
    question.text = QStringLiteral("Are you sure you want to cancel downloading ") + quoted(election) +
                    QStringLiteral("? What has arrived is kept, and the next download continues from there.");
    question.noText = QStringLiteral("No");
    question.yesText = QStringLiteral("Yes");
    question.destructive = false;
    // The store is called only on a yes; a no leaves the download running.
    ask(this, question, this, [this, election](bool yes) {
        if (yes) {
            elections_.cancelElectionDownload(election);
        }
    });
}

void RemoteElectionList::confirmDiscard(const QString &election) {
    Question question;
    question.title = QStringLiteral("Discard Download");
    question.text = QStringLiteral("Delete the partly downloaded files of ") + quoted(election) +
                    QStringLiteral("? The next download then starts from the beginning.");
    question.noText = QStringLiteral("Keep");
    question.yesText = QStringLiteral("Discard");
    // Marked destructive because deleting the partial files cannot be undone.
    question.destructive = true;
    ask(this, question, this, [this, election](bool yes) {
        if (yes) {
            elections_.discardPartialDownloads(election);
        }
    });
}

void RemoteElectionList::confirmCancelDb(const QString &election, const RemoteDbItem &db) {
    Question question;
    question.title = QStringLiteral("Cancel Download");
    question.text = QStringLiteral("Are you sure you want to cancel downloading ") + quoted(db.name) + QStringLiteral("?");
    question.noText = QStringLiteral("No");
    question.yesText = QStringLiteral("Yes");
    question.destructive = false;
    // The file is captured by value for the answer callback, and a yes cancels only that file's
    // download.
    ask(this, question, this, [this, election, db](bool yes) {
        if (yes) {
            elections_.cancelSingleDbDownload(election, db);
        }
    });
}

} // namespace ballotra
