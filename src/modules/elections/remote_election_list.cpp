#include "modules/elections/remote_election_list.h"

#include "modules/common/dialogs.h"
#include "modules/common/icons.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/progress_ring.h"
#include "providers/election_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ballotra {

namespace {

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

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
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onClick_();
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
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
    QStringList parts;
    parts << (elections.isLoadingRemote().peek() ? QStringLiteral("loading") : QStringLiteral("idle"));
    QStringList downloading(elections.downloadingElections().peek().cbegin(), elections.downloadingElections().peek().cend());
    downloading.sort();
    parts << downloading.join(QLatin1Char('\n'));
    parts << elections.dbDownloadProgress().peek().keys().join(QLatin1Char('\n'));
    parts << elections.localElections().peek().join(QLatin1Char('\n'));
    return parts.join(QStringLiteral("\n--\n"));
}

} // namespace

RemoteElectionList::RemoteElectionList(ElectionStore &elections, QHash<QString, bool> &expanded, QWidget *parent)
    : QWidget(parent), elections_(elections), expanded_(expanded) {
    setObjectName(QStringLiteral("remoteElectionList"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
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
        },
        [this, lastShape] {
            const QString shape = shapeOf(elections_);
            if (content_ == nullptr || shape != *lastShape) {
                *lastShape = shape;
                rebuild();
            } else {
                updateProgress();
            }
        });
    progress_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)elections_.electionDownloadProgress().get();
            (void)elections_.dbDownloadProgress().get();
        },
        [this] { updateProgress(); });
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
    rings_.insert(key, {ring, percent});
    return box;
}

void RemoteElectionList::rebuild() {
    rings_.clear();
    delete content_;
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column_->addWidget(content_);

    if (elections_.isLoadingRemote().peek()) {
        auto *spinner = new ProgressRing(32, content_);
        spinner->setObjectName(QStringLiteral("remoteLoading"));
        column->addSpacing(24);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }
    const QList<RemoteElectionItem> &remote = elections_.remoteElections().peek();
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

    const QPointer<RemoteElectionList> self(this);
    for (const RemoteElectionItem &item : remote) {
        const QString name = item.name;
        const bool open = expanded_.value(name, false);
        auto *header = new GroupHeader(
            [self, name] {
                if (!self) {
                    return;
                }
                self->expanded_[name] = !self->expanded_.value(name, false);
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
        auto *arrow = new QLabel(open ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"), header);
        arrow->setFixedWidth(14);
        headerLayout->addWidget(arrow);
        auto *title = new QLabel(name, header);
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setWeight(QFont::Bold);
        title->setFont(bold);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setToolTip(item.description.isEmpty() ? name : item.description);
        headerLayout->addWidget(title, 1);
        if (elections_.downloadingElections().peek().contains(name)) {
            headerLayout->addWidget(progressBox(name, elections_.electionDownloadProgress().peek().value(name, 0.0),
                                                [this, name] { confirmCancelElection(name); }, header));
        } else if (elections_.isElectionDownloaded(item)) {
            headerLayout->addWidget(downloadedLabel(header));
        } else {
            auto *all = compactButton(QStringLiteral("Download All"), header);
            connect(all, &QPushButton::clicked, this, [this, item] { elections_.downloadElection(item); });
            headerLayout->addWidget(all);
        }
        column->addWidget(header);
        if (!open) {
            continue;
        }
        for (const RemoteDbItem &db : item.dbs) {
            auto *row = new QWidget(content_);
            row->setObjectName(QStringLiteral("remoteDbRow"));
            row->setAccessibleName(db.name);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(30, 4, 8, 4);
            auto *label = new QLabel(db.name, row);
            label->setTextFormat(Qt::PlainText);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setToolTip(db.localFileName());
            rowLayout->addWidget(label, 1);
            const QString key = ElectionStore::downloadKey(name, db.url);
            const QMap<QString, double> &progress = elections_.dbDownloadProgress().peek();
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

void RemoteElectionList::updateProgress() {
    const QMap<QString, double> &elections = elections_.electionDownloadProgress().peek();
    const QMap<QString, double> &files = elections_.dbDownloadProgress().peek();
    for (auto it = rings_.begin(); it != rings_.end(); ++it) {
        const double fraction = elections.contains(it.key()) ? elections.value(it.key()) : files.value(it.key(), 0.0);
        it->first->setFraction(fraction);
        it->second->setText(percentText(fraction));
    }
}

void RemoteElectionList::confirmCancelElection(const QString &election) {
    Question question;
    question.title = QStringLiteral("Cancel Download");
    question.text = QStringLiteral("Are you sure you want to cancel downloading ") + quoted(election) + QStringLiteral("?");
    question.noText = QStringLiteral("No");
    question.yesText = QStringLiteral("Yes");
    question.destructive = false;
    ask(this, question, this, [this, election](bool yes) {
        if (yes) {
            elections_.cancelElectionDownload(election);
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
    ask(this, question, this, [this, election, db](bool yes) {
        if (yes) {
            elections_.cancelSingleDbDownload(election, db);
        }
    });
}

} // namespace ballotra
