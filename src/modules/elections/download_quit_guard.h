#pragma once
// Asks before the main window closes while a download or an upgrade runs. The partial files
// stay either way (the next download continues them); the question only keeps a user from
// ending a long transfer by accident.

#include <QObject>

#include <functional>

namespace ballotra {

class ElectionStore;

class DownloadQuitGuard : public QObject {
public:
    // `ask` returns true to quit anyway; by default a question box over the window.
    explicit DownloadQuitGuard(ElectionStore &elections, QObject *parent = nullptr,
                               std::function<bool(QWidget *window, const QString &text)> ask = {});

    // The question for the transfers now running; empty when none runs.
    QString question() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ElectionStore &elections_;
    std::function<bool(QWidget *, const QString &)> ask_;
};

} // namespace ballotra
