/*
 * Builds the election panel beside the map and keeps its list in step with the ElectionStore. The
 * constructor lays out the source picker, a scan progress bar, a scroll area and the import row,
 * then creates a DownloadFailureNotice and a reaction whose update is rebuild(). rebuild() throws
 * away the scrolled content and builds either the local groups or a RemoteElectionList, then
 * restores the scroll position. Which groups are open is kept in expanded_ and remoteExpanded_, so
 * it survives each rebuild. A delete goes from confirmDelete… through ask() to deleteElection,
 * which first awaits the optional hook, or to deleteSubItem; store errors are logged and shown in
 * a snack bar.
 */
#include "modules/elections/election_list_panel.h"

#include "modules/common/app_bar.h"
#include "modules/common/dialogs.h"
#include "modules/common/elided_label.h"
#include "modules/common/icons.h"
#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "modules/common/work_progress_bar.h"
#include "modules/elections/download_failure_notice.h"
#include "modules/elections/remote_election_list.h"
#include "modules/elections/upgrade_controls.h"
#include "providers/election_store.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace ballotra {

namespace {

// A flat, muted 18-pixel icon button. The tooltip doubles as its accessible name, because the
// button shows no text.
QToolButton *iconButton(icons::Glyph glyph, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(icons::icon(glyph, false, icons::Tone::Muted));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A row that reacts to a primary click and to a secondary click (context menu).
class ClickableRow : public QWidget {
public:
    ClickableRow(std::function<void()> onClick, std::function<void(const QPoint &)> onMenu, QWidget *parent)
        : QWidget(parent), onClick_(std::move(onClick)), onMenu_(std::move(onMenu)) {
        // The "tile" name and WA_StyledBackground let the style sheet paint a background on this
        // plain QWidget.
        setObjectName(QStringLiteral("tile"));
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        // StrongFocus lets the row take keyboard focus, so keyPressEvent can act on it.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The click fires only when the button is released inside the row, so dragging off the row
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) {
            onClick_();
        }
    }
    void contextMenuEvent(QContextMenuEvent *event) override {
        if (onMenu_) {
            onMenu_(event->globalPos());
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
            onClick_) {
            onClick_();
            return;
        }
        // Delete opens the same context menu at the row's center; it never deletes at once, so a
        // deletion still goes through the menu and its question.
        if (event->key() == Qt::Key_Delete && onMenu_) {
            onMenu_(mapToGlobal(rect().center()));
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onClick_;
    std::function<void(const QPoint &)> onMenu_;
};

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace

ElectionListPanel::ElectionListPanel(ElectionStore &elections, QWidget *parent)
    : QWidget(parent), elections_(elections) {
    setObjectName(QStringLiteral("electionListPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sourceRow = new QWidget(this);
    auto *sourceLayout = new QHBoxLayout(sourceRow);
    sourceLayout->setContentsMargins(12, 8, 12, 8);
    auto *sourceLabel = new QLabel(QStringLiteral("Source"), sourceRow);
    sourceLabel->setObjectName(QStringLiteral("sectionTitle"));
    source_ = new QComboBox(sourceRow);
    source_->setObjectName(QStringLiteral("sourcePicker"));
    source_->setAccessibleName(QStringLiteral("Source"));
    // Each item's data is the remote flag: false for Local, true for Remote.
    source_->addItem(QStringLiteral("Local"), false);
    source_->addItem(QStringLiteral("Remote"), true);
    sourceLabel->setBuddy(source_);
    sourceLayout->addWidget(sourceLabel);
    sourceLayout->addWidget(source_, 1);
    layout->addWidget(sourceRow);
    // activated is emitted only on a user's choice, so the setCurrentIndex call in rebuild() does
    // not write the mode back to the store.
    connect(source_, &QComboBox::activated, this,
            [this](int index) { elections_.setRemoteMode(source_->itemData(index).toBool()); });

    layout->addWidget(makeDivider(this));

    // A rescan of the local library, when it lasts: how many elections are read so far.
    auto *scanBar = new WorkProgressBar(
        [&elections]() -> std::optional<double> {
            // The progress is read before the mode check, so it is read on every call and not only
            // in local mode. In remote mode the bar gets no value.
            const std::optional<double> progress = elections.libraryScanProgress().get();
            return elections.isRemoteMode().get() ? std::nullopt : progress;
        },
        QStringLiteral("Scanning elections… %p%"), QStringLiteral("Library scan progress"), this);
    scanBar->setObjectName(QStringLiteral("libraryScanProgress"));
    scanBar->setFixedHeight(18);
    scanBar->setStyleSheet(QStringLiteral(
        "QProgressBar { margin: 2px 12px; background: palette(alternate-base); border: none; border-radius: 3px;"
        " color: palette(text); font-size: 10px; }"
        " QProgressBar::chunk { background: palette(highlight); border-radius: 3px; }"));
    layout->addWidget(scanBar);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Rows take the viewport's width, so long names are elided instead of scrolling sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);

    // The user's own data into the local library.
    importRow_ = new QWidget(this);
    auto *importLayout = new QHBoxLayout(importRow_);
    importLayout->setContentsMargins(12, 6, 12, 8);
    auto *importButton = new QPushButton(QStringLiteral("Import election…"), importRow_);
    importButton->setObjectName(QStringLiteral("importElectionButton"));
    importButton->setToolTip(QStringLiteral("Import precinct results from your own files (shapefile, GeoJSON, GeoPackage, CSV)"));
    importLayout->addWidget(importButton, 1);
    layout->addWidget(importRow_);
    connect(importButton, &QPushButton::clicked, this, &ElectionListPanel::importRequested);
    // Anchored to this panel, so failures are told whether the local or the remote list is shown.
    failureNotice_ = std::make_unique<DownloadFailureNotice>(elections_, this);

    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            (void)elections_.isRemoteMode().get();
            (void)elections_.localElections().get();
            (void)elections_.subItemsByElection().get();
            (void)elections_.selectedElection().get();
            (void)elections_.selectedSubItem().get();
            (void)elections_.upgradableDbs().get();
            (void)elections_.upgradeProgress().get();
            (void)elections_.remoteElections().get();
            (void)elections_.isLoadingRemote().get();
        },
        [this] { rebuild(); });
    // Builds the first content at once, before any store value changes.
    reaction_->flush();
}

ElectionListPanel::~ElectionListPanel() = default;

void ElectionListPanel::flush() { reaction_->flush(); }

void ElectionListPanel::rebuild() {
    // Follows the store's mode, so a mode changed elsewhere also shows in the picker.
    source_->setCurrentIndex(elections_.isRemoteMode().peek() ? 1 : 0);
    importRow_->setVisible(!elections_.isRemoteMode().peek());
    // The position is saved before the old content is removed, and restored after the new content
    // is set.
    const int scrollPosition = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("electionList"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    if (elections_.isRemoteMode().peek()) {
        buildRemoteList(column);
    } else {
        buildLocalList(column);
    }
    // Deleting the old content also deletes its rows and the callbacks they hold. This is why a
    // header click defers its rebuild instead of running it during its own event.
    delete scroll_->takeWidget();
    scroll_->setWidget(content);
    // setValue clamps to the new range, so a list that got shorter ends up scrolled to its end.
    scroll_->verticalScrollBar()->setValue(scrollPosition);
}

void ElectionListPanel::buildLocalList(QVBoxLayout *column) {
    // The layout's widget is the new content, which becomes the parent of every row.
    QWidget *content = column->parentWidget();
    const QStringList &names = elections_.localElections().peek();
    if (names.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("No local databases found."), content);
        empty->setObjectName(QStringLiteral("rowSubtitle"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1);
        return;
    }
    const auto &selectedElection = elections_.selectedElection().peek();
    const auto &selectedItem = elections_.selectedSubItem().peek();
    const auto &subItems = elections_.subItemsByElection().peek();
    for (const QString &election : names) {
        // An election that was never toggled counts as open, so the first click on its header
        // closes it.
        const bool open = expanded_.value(election, true);

        // Rows and menus keep these callbacks, and a menu action can run after the panel is gone,
        // so every callback checks self first.
        QPointer<ElectionListPanel> self(this);
        auto *header = new ClickableRow(
            [self, election] {
                if (!self) {
                    return;
                }
                self->expanded_[election] = !self->expanded_.value(election, true);
                // Rebuilt after this click, which is still being delivered to the header.
                QTimer::singleShot(0, self, [self] {
                    if (self) {
                        self->rebuild();
                    }
                });
            },
            [self, election](const QPoint &at) {
                if (!self) {
                    return;
                }
                // Parented to the panel and deleted once it closes, so each right-click makes its
                // own menu.
                auto *menu = new QMenu(self);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->addAction(QStringLiteral("Delete"), self, [self, election] {
                    if (self) {
                        self->confirmDeleteElection(election);
                    }
                });
                menu->popup(at);
            },
            content);
        header->setObjectName(QStringLiteral("electionHeader"));
        header->setAccessibleName(election);
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(8, 6, 4, 6);
        // The arrow shows whether the group is open or closed.
        auto *arrow = new QLabel(open ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"), header);
        arrow->setFixedWidth(14);
        headerLayout->addWidget(arrow);
        auto *title = new ElidedLabel(election, header);
        title->setObjectName(QStringLiteral("electionTitle"));
        QFont bold = title->font();
        bold.setWeight(QFont::Bold);
        title->setFont(bold);
        headerLayout->addWidget(title, 1);
        auto *deleteButton = iconButton(icons::Glyph::Delete, QStringLiteral("Delete Election"), header);
        connect(deleteButton, &QToolButton::clicked, this, [this, election] { confirmDeleteElection(election); });
        headerLayout->addWidget(deleteButton);
        column->addWidget(header);

        if (!open) {
            continue;
        }
        // An election with no entry gives an empty list, so only its header is shown.
        const QList<ElectionSubItem> items = subItems.value(election);
        for (const ElectionSubItem &item : items) {
            // The election and the item must both match, so an item with the same name in another
            // election is not marked as selected.
            const bool selected = selectedElection == election && selectedItem == item;
            auto *row = new ClickableRow(
                [self, election, item] {
                    if (self) {
                        self->elections_.selectSubItem(election, item);
                    }
                },
                [self, election, item](const QPoint &at) {
                    if (!self) {
                        return;
                    }
                    auto *menu = new QMenu(self);
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    // Upgrade is offered only when canUpgrade allows it; Delete is always offered.
                    if (canUpgrade(self->elections_, election, item)) {
                        menu->addAction(QStringLiteral("Upgrade"), self, [self, election, item] {
                            if (self) {
                                startUpgrade(self->elections_, self, election, item);
                            }
                        });
                    }
                    menu->addAction(QStringLiteral("Delete"), self, [self, election, item] {
                        if (self) {
                            self->confirmDeleteSubItem(election, item);
                        }
                    });
                    menu->popup(at);
                },
                content);
            row->setObjectName(QStringLiteral("subItemRow"));
            row->setAccessibleName(item.name);
            row->setProperty("selected", selected);
            if (selected) {
                const QColor tint = row->palette().color(QPalette::Highlight);
                // The palette's highlight color at alpha 40 of 255; a highlight of (0, 120, 215)
                // gives rgba(0, 120, 215, 40).
                row->setStyleSheet(QStringLiteral("QWidget#subItemRow { background: rgba(%1, %2, %3, 40); }")
                                       .arg(tint.red())
                                       .arg(tint.green())
                                       .arg(tint.blue()));
            }
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(30, 4, 4, 4);
            auto *text = new ElidedLabel(QString(), row);
            text->setObjectName(QStringLiteral("subItemName"));
            QFont font = text->font();
            font.setWeight(selected ? QFont::Bold : QFont::Normal);
            text->setFont(font);
            text->setText(item.name);
            // The small minimum width lets the name shrink and be elided, and the tooltip shows it
            // in full.
            text->setMinimumWidth(20);
            text->setToolTip(item.name);
            rowLayout->addWidget(text, 1);
            // The dot appears only for items with a database name whose dbKey is in the store's
            // upgradable set.
            if (item.dbName && elections_.upgradableDbs().peek().contains(ElectionStore::dbKey(election, *item.dbName))) {
                auto *dot = new QLabel(QStringLiteral("\u25CF"), row);
                dot->setStyleSheet(QStringLiteral("color: #BA1A1A; font-size: 9px;"));
                dot->setToolTip(QStringLiteral("A newer version is available"));
                rowLayout->addWidget(dot);
            }
            // makeUpgradeControl may return null, and then no control is added.
            if (QWidget *upgrade = makeUpgradeControl(elections_, election, item, row)) {
                rowLayout->addWidget(upgrade);
            }
            auto *deleteItem = iconButton(icons::Glyph::Delete, QStringLiteral("Delete ") + item.name, row);
            connect(deleteItem, &QToolButton::clicked, this,
                    [this, election, item] { confirmDeleteSubItem(election, item); });
            rowLayout->addWidget(deleteItem);
            column->addWidget(row);
        }
    }
    // The stretch keeps the rows at the top when they do not fill the view.
    column->addStretch(1);
}

void ElectionListPanel::buildRemoteList(QVBoxLayout *column) {
    // The panel owns remoteExpanded_ and hands it to each new remote list.
    column->addWidget(new RemoteElectionList(elections_, remoteExpanded_, column->parentWidget()), 1);
}

void ElectionListPanel::confirmDeleteElection(const QString &election) {
    Question question;
    question.title = QStringLiteral("Delete Election");
    question.text = QStringLiteral("Are you sure you want to delete ") + quoted(election) + QStringLiteral("?");
    // The answer arrives in a callback with this panel as its context; only yes deletes.
    ask(this, question, this, [this, election](bool yes) {
        if (yes) {
            deleteElection(election);
        }
    });
}

void ElectionListPanel::confirmDeleteSubItem(const QString &election, const ElectionSubItem &item) {
    Question question;
    question.title = QStringLiteral("Delete ") + item.name;
    question.text = QStringLiteral("Are you sure you want to delete ") + quoted(item.name) + QStringLiteral(" from ") +
                    quoted(election) + QStringLiteral("?");
    ask(this, question, this, [this, election, item](bool yes) {
        if (yes) {
            deleteSubItem(election, item);
        }
    });
}

void ElectionListPanel::deleteElection(const QString &election) {
    if (beforeElectionDeleted_) {
        // The election's custom layers go first; the files follow once that write is done.
        QPointer<ElectionListPanel> self(this);
        // The task's result is ignored. The files are deleted once it finishes, and only if the
        // panel still exists then.
        QCoro::Task<bool> removing = beforeElectionDeleted_(election);
        removing.then([self, election](bool) {
            if (self) {
                self->deleteElectionFiles(election);
            }
        });
        return;
    }
    deleteElectionFiles(election);
}

void ElectionListPanel::deleteElectionFiles(const QString &election) {
    // A store error is logged with its detail, and the user gets a short message instead.
    try {
        elections_.deleteLocalElection(election);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error deleting election ") + election + QStringLiteral(": ") +
                                  QString::fromUtf8(error.what());
        showSnackBar(this, QStringLiteral("Could not delete ") + election + QStringLiteral("."));
    }
}

void ElectionListPanel::deleteSubItem(const QString &election, const ElectionSubItem &item) {
    try {
        // Same handling as for a whole election: the error is logged, and a snack bar names the
        // item and its election.
        elections_.deleteLocalSubItem(election, item);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error deleting ") + item.name + QStringLiteral(" from ") + election +
                                  QStringLiteral(": ") + QString::fromUtf8(error.what());
        showSnackBar(this, QStringLiteral("Could not delete ") + item.name + QStringLiteral(" (") + election +
                               QStringLiteral(")."));
    }
}

} // namespace ballotra
