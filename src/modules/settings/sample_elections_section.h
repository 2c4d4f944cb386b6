#pragma once
// The Settings section that brings back the sample elections that come with the program,
// after the user deleted some of them or all.

#include <QWidget>

class QPushButton;

namespace ballotra {

class ElectionStore;

class SampleElectionsSection : public QWidget {
    Q_OBJECT
public:
    explicit SampleElectionsSection(ElectionStore &elections, QWidget *parent = nullptr);

    QPushButton *restoreButton() const { return restoreButton_; }
    // Asks for confirmation, then restores; the outcome is shown in a transient message.
    void confirmRestore();

private:
    void restore();

    ElectionStore &elections_;
    QPushButton *restoreButton_ = nullptr;
};

} // namespace ballotra
