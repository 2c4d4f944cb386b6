#pragma once
// The election list beside the map: a "Source" drop-down (Local / Remote), a divider, and
// the local library or the remote catalog. The local list shows one expandable group per
// election with its selectable databases; a click selects a database, the delete buttons
// and the right-click menus delete an election or one database after a question. Below the
// local list, "Import election…" asks for the import dialog (importRequested).

#include <QHash>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace ballotra {

class DownloadFailureNotice;
class ElectionStore;
class ViewReaction;
struct ElectionSubItem;

class ElectionListPanel : public QWidget {
    Q_OBJECT
public:
    explicit ElectionListPanel(ElectionStore &elections, QWidget *parent = nullptr);
    ~ElectionListPanel() override;

    // Opens the question for deleting a whole election / one database of it.
    void confirmDeleteElection(const QString &election);
    void confirmDeleteSubItem(const QString &election, const ElectionSubItem &item);

    // Brings the list up to date at once (tests).
    void flush();

signals:
    // "Import election…" (local source) was chosen.
    void importRequested();

public:
    // Runs, and is awaited, before an election's files are deleted (its custom layers go
    // first); its result is not used.
    using BeforeElectionDeleted = std::function<QCoro::Task<bool>(const QString &election)>;
    void setBeforeElectionDeleted(BeforeElectionDeleted hook) { beforeElectionDeleted_ = std::move(hook); }

private:
    void rebuild();
    void buildLocalList(QVBoxLayout *column);
    void buildRemoteList(QVBoxLayout *column);
    void deleteElection(const QString &election);
    void deleteElectionFiles(const QString &election);
    void deleteSubItem(const QString &election, const ElectionSubItem &item);

    ElectionStore &elections_;
    QComboBox *source_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QWidget *importRow_ = nullptr;
    QHash<QString, bool> expanded_;
    BeforeElectionDeleted beforeElectionDeleted_;
    QHash<QString, bool> remoteExpanded_;
    std::unique_ptr<ViewReaction> reaction_;
    // A failed download is told in a notice, whichever list is shown.
    std::unique_ptr<DownloadFailureNotice> failureNotice_;
};

} // namespace ballotra
