#pragma once
// Remembers the last election and database viewed, so the next start opens them again. Kept
// in the program's preferences store under "window/lastElection" and "window/lastDatabase"
// (the database's file name, or "National").
//
// The library is scanned after start-up; the first time the scan lists the remembered
// election with the remembered database, that database is selected (once: later scans leave
// the user's choice alone). Every selection after that is written down. Without a
// preferences store nothing is read or written. UI thread only.

#include "core/reactive/reactive.h"

#include <QString>

#include <optional>

class QSettings;

namespace ballotra {

class ElectionStore;

class SelectionMemory {
public:
    static constexpr const char *kElectionKey = "window/lastElection";
    static constexpr const char *kDatabaseKey = "window/lastDatabase";

    SelectionMemory(ElectionStore &elections, QSettings *preferences);
    ~SelectionMemory();
    SelectionMemory(const SelectionMemory &) = delete;
    SelectionMemory &operator=(const SelectionMemory &) = delete;

private:
    ElectionStore &elections_;
    QSettings *preferences_;
    std::optional<QString> election_;
    std::optional<QString> database_;
    bool restored_ = false;
    reactive::ReactionHandle restore_;
    reactive::ReactionHandle record_;
};

} // namespace ballotra
