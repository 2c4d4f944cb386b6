/*
 * Implements ElectionStore's construction and teardown, its selection handling and its read-only
 * queries over the local library. Selections change both observables inside reactive::batch. A
 * selection that waits for a rescan is kept in pendingSelection_ until applyPendingSelection finds
 * it listed or a direct selection drops it. The queries read subItemsByElection_ with get(), so
 * derived values that call them are tracked, and they combine that with DatabaseHelper's file
 * listings and paths.
 */
#include "providers/election_store.h"

#include "models/plain_name.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace ballotra {

// Keys are compared pairwise in QMap order and items with sameFieldsAs, not ==. Because both maps
// are sorted, equal sizes plus pairwise equal keys mean the same key set.
bool operator==(const SubItemsByElection &a, const SubItemsByElection &b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Only the left iterator is checked against its end, because the sizes are already equal.
    for (auto left = a.cbegin(), right = b.cbegin(); left != a.cend(); ++left, ++right) {
        if (left.key() != right.key() || left->size() != right->size()) {
            return false;
        }
        for (qsizetype i = 0; i < left->size(); ++i) {
            if (!left->at(i).sameFieldsAs(right->at(i))) {
                return false;
            }
        }
    }
    return true;
}

ElectionStore::ElectionStore(DatabaseHelper &databases, QObject *parent) : QObject(parent), databases_(databases) {
    // Each transfer holds one pool thread, so at most eight transfers run at once.
    transferPool_.setMaxThreadCount(8);
    // Queued, so the first scan starts only after construction returns and the event loop turns;
    // the returned task runs on by itself.
    QMetaObject::invokeMethod(this, [this] { refreshLocalDatabases(); }, Qt::QueuedConnection);
}

ElectionStore::~ElectionStore() {
    // Running transfers stop at once, so the transfer pool is not left waiting for them.
    for (const std::weak_ptr<net::HttpClient> &weak : std::as_const(activeClients_)) {
        // Expired pointers belong to transfers that already ended and are skipped.
        if (const std::shared_ptr<net::HttpClient> client = weak.lock()) {
            client->close();
        }
    }
    // The worker scan reads through this store and its database helper.
    for (QFuture<void> &scan : runningScans_) {
        scan.waitForFinished();
    }
}

void ElectionStore::selectSubItem(const QString &election, const ElectionSubItem &item) {
    // Cleared first so that a pending selection can never later override this explicit choice.
    pendingSelection_.reset();
    reactive::batch([&] {
        selectedElection_.set(election);
        selectedSubItem_.set(item);
    });
}

void ElectionStore::selectWhenListed(const QString &election, const QString &dbName) {
    pendingSelection_ = std::make_pair(election, dbName);
    // Tries the current list right away with peek, so the call is untracked. If the database is
    // not listed yet, it stays pending for the next publish.
    applyPendingSelection(subItemsByElection_.peek());
}

bool ElectionStore::applyPendingSelection(const SubItemsByElection &subItems) {
    if (!pendingSelection_) {
        return false;
    }
    const auto items = subItems.constFind(pendingSelection_->first);
    if (items == subItems.cend()) {
        return false;
    }
    for (const ElectionSubItem &item : *items) {
        // dbName is optional, so items without a name never match. selectSubItem clears the
        // pending selection, so it applies only once.
        if (item.dbName == std::optional<QString>(pendingSelection_->second)) {
            selectSubItem(pendingSelection_->first, item);
            return true;
        }
    }
    return false;
}

void ElectionStore::setSelectedOffice(const QString &office) { selectedOffice_.set(office); }

void ElectionStore::setRemoteMode(bool remote) {
    isRemoteMode_.set(remote);
    if (!remote) {
        refreshLocalDatabases();
    } else if (remoteElections_.peek().isEmpty() && !isLoadingRemote_.peek()) {
        fetchRemoteElections(); // runs on by itself
    }
}

void ElectionStore::selectFirstElection() {
    const QStringList &elections = localElections_.peek();
    if (elections.isEmpty()) {
        clearSelection();
        return;
    }
    const QString first = elections.first();
    const QList<ElectionSubItem> items = subItemsByElection_.peek().value(first);
    reactive::batch([&] {
        selectedElection_.set(first);
        // For a first election with no databases, the election is still selected and the sub-item
        // becomes none.
        selectedSubItem_.set(items.isEmpty() ? std::nullopt : std::optional(items.first()));
    });
}

void ElectionStore::clearSelection() {
    reactive::batch([&] {
        selectedElection_.set(std::nullopt);
        selectedSubItem_.set(std::nullopt);
    });
}

std::optional<QString> ElectionStore::dbNameFor(const QString &election, const QString &stateCode) const {
    const SubItemsByElection &all = subItemsByElection_.get();
    const auto items = all.constFind(election);
    if (items == all.cend()) {
        return std::nullopt;
    }
    for (const ElectionSubItem &item : *items) {
        // National items are skipped; the first state item in list order wins.
        if (!item.isNational && item.stateCode() == stateCode) {
            return item.dbName;
        }
    }
    return std::nullopt;
}

// For example, dbKey("2024", "PA.db") gives "2024/PA.db".
QString ElectionStore::dbKey(const QString &election, const QString &fileName) {
    return election + QLatin1Char('/') + fileName;
}

std::optional<QString> ElectionStore::localCopyOf(const QString &fileName, const QStringList &localNames) {
    if (localNames.contains(fileName)) {
        return fileName;
    }
    const std::optional<QString> code = ElectionSubItem::stateCodeOf(fileName);
    if (!code) {
        return std::nullopt;
    }
    // Takes the first local name in list order whose state code equals the published file's.
    for (const QString &name : localNames) {
        if (ElectionSubItem::stateCodeOf(name) == code) {
            return name;
        }
    }
    return std::nullopt;
}

QStringList ElectionStore::foldersContainingState(const QString &stateCode) const {
    QStringList folders;
    const SubItemsByElection &all = subItemsByElection_.get();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // An election is listed once, however many of its items match.
        const bool holds = std::any_of(it->cbegin(), it->cend(), [&](const ElectionSubItem &item) {
            return !item.isNational && item.stateCode() == stateCode;
        });
        if (holds) {
            folders.append(it.key());
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

QStringList ElectionStore::foldersContainingDb(const QString &fileName) const {
    const std::optional<QString> code = ElectionSubItem::stateCodeOf(fileName);
    return code ? foldersContainingState(*code) : QStringList();
}

bool ElectionStore::isDbFileDownloaded(const QString &election, const QString &url) const {
    const QString fileName = RemoteDbItem::lastPathSegment(url);
    // The path of the file's ".tmp" twin. No path, or a file name that is not plain, counts as not
    // downloaded.
    const std::optional<QString> partial = databases_.databasePath(election, fileName + QStringLiteral(".tmp"));
    if (!partial || !isPlainName(fileName)) {
        return false;
    }
    // An existing partial file means the download has not completed, even when an older copy is
    // present.
    if (QFileInfo::exists(*partial)) {
        return false;
    }
    return localCopyOf(fileName, databases_.getDownloadedDbNames(election)).has_value();
}

bool ElectionStore::isElectionDownloaded(const RemoteElectionItem &item) const {
    // all_of is true for an item without databases.
    return std::all_of(item.dbs.cbegin(), item.dbs.cend(),
                       [&](const RemoteDbItem &db) { return isDbFileDownloaded(item.name, db.url); });
}

} // namespace ballotra
