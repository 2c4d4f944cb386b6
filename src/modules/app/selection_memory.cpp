/*
 * Restores and records the last election and database viewed, through two reactive autoruns over
 * ElectionStore that share the restored_ flag. The restore reaction waits for the first non-empty
 * sub-item listing, selects the remembered pair if it is there, and sets restored_. The record
 * reaction writes each selection to the preferences, but only once restored_ is true.
 */
#include "modules/app/selection_memory.h"

#include "providers/election_store.h"

#include <QSettings>

namespace ballotra {

namespace {

const QString kNational = QStringLiteral("National");

// The saved database key is "National" for the national item; otherwise it is the database file
// name, or empty when the item has none.
QString databaseKeyOf(const ElectionSubItem &item) { return item.isNational ? kNational : item.dbName.value_or(QString()); }

} // namespace

SelectionMemory::SelectionMemory(ElectionStore &elections, QSettings *preferences)
    : elections_(elections), preferences_(preferences) {
    // Without preferences neither reaction is created, so the record reaction never writes to a
    // null store.
    if (!preferences_) {
        return;
    }
    const QString savedElection = preferences_->value(QString::fromLatin1(kElectionKey)).toString();
    const QString savedDatabase = preferences_->value(QString::fromLatin1(kDatabaseKey)).toString();
    if (!savedElection.isEmpty() && !savedDatabase.isEmpty()) {
        election_ = savedElection;
        database_ = savedDatabase;
    } else {
        // With nothing saved there is nothing to wait for, so recording starts at once.
        restored_ = true;
    }
    restore_ = reactive::autorun([this] {
        const SubItemsByElection &all = elections_.subItemsByElection().get();
        // The first non-empty listing is the only chance: restored_ is set even when the pair is
        // not found, so later scans never override the user's choice.
        if (restored_ || all.isEmpty()) {
            return;
        }
        restored_ = true;
        // election_ and database_ are always set when restored_ starts false, so dereferencing
        // them here is sound.
        const auto items = all.constFind(*election_);
        if (items == all.cend()) {
            return;
        }
        for (const ElectionSubItem &item : *items) {
            if (databaseKeyOf(item) == *database_) {
                // The selection runs untracked, so what it reads is not added to this reaction's
                // dependencies.
                reactive::untracked([&] { elections_.selectSubItem(*election_, item); });
                return;
            }
        }
    });
    record_ = reactive::autorun([this] {
        const std::optional<QString> &election = elections_.selectedElection().get();
        const std::optional<ElectionSubItem> &item = elections_.selectedSubItem().get();
        // Until the remembered one had its chance, the library's own first pick is no choice
        // of the user's.
        if (!restored_ || !election || !item) {
            return;
        }
        preferences_->setValue(QString::fromLatin1(kElectionKey), *election);
        preferences_->setValue(QString::fromLatin1(kDatabaseKey), databaseKeyOf(*item));
    });
}

SelectionMemory::~SelectionMemory() = default;

} // namespace ballotra
