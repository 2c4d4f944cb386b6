#pragma once
// The pane beside the Remote list: what the selected catalog election holds (its description,
// states, files with their sizes and whether each is here, and why a download failed), so that
// the window is not left blank while the user browses the catalog. Follows the store's
// selected remote election; says how to select one when none is.

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace ballotra {

class ElectionStore;
class ViewReaction;

class RemoteElectionDetails : public QWidget {
    Q_OBJECT
public:
    explicit RemoteElectionDetails(ElectionStore &elections, QWidget *parent = nullptr);
    ~RemoteElectionDetails() override;

    // Brings the pane up to date at once (tests).
    void flush();

private:
    void rebuild();

    ElectionStore &elections_;
    QVBoxLayout *column_ = nullptr;
    QWidget *content_ = nullptr;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
