#pragma once
// The remote catalog in the election list: a spinner while the catalog loads; above the list,
// where it comes from (no catalog set, the last fetch failed and why, or when it was fetched);
// "No remote elections found." with "Retry" when it is empty, otherwise one collapsible group per
// election with "Download All" / "Downloaded" or the running download's ring, percentage and
// cancel button, and one row per database with "Download" / "Downloaded" or its own ring.
// Each group names its description, file count and size; a failed download says why on the
// group and on the file's row.
//
// The rows are rebuilt when the catalog, the running downloads or the local library change;
// the rings and percentages follow the progress in place, so a button under the pointer is
// not replaced while a download runs.

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace ballotra {

class ElectionStore;
class ProgressRing;
class ViewReaction;
struct RemoteDbItem;
struct RemoteElectionItem;

class RemoteElectionList : public QWidget {
    Q_OBJECT
public:
    // `expanded` keeps each group's open state across rebuilds of the list; it must outlive it.
    RemoteElectionList(ElectionStore &elections, QHash<QString, bool> &expanded, QWidget *parent = nullptr);
    ~RemoteElectionList() override;

    // Opens the question before cancelling an election's or one file's download.
    void confirmCancelElection(const QString &election);
    void confirmCancelDb(const QString &election, const RemoteDbItem &db);
    // Opens the question before deleting an election's partly downloaded files.
    void confirmDiscard(const QString &election);

    // Brings the list up to date at once (tests).
    void flush();

private:
    void rebuild();
    void updateProgress();
    // Where the list comes from: no catalog set (with a way to Settings), the last fetch
    // failed and why (the list shown being older), or when it was fetched.
    QWidget *statusStrip(bool listShown);
    QWidget *progressBox(const QString &key, double fraction, std::function<void()> onCancel, QWidget *parent);

    ElectionStore &elections_;
    QHash<QString, bool> &expanded_;
    QVBoxLayout *column_ = nullptr;
    QWidget *content_ = nullptr;
    // Ring and percentage of each running download, by election name or download key.
    QHash<QString, QPair<ProgressRing *, QLabel *>> rings_;
    std::unique_ptr<ViewReaction> structure_;
    std::unique_ptr<ViewReaction> progress_;
};

} // namespace ballotra
