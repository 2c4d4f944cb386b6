#include "providers/comparison_selection.h"

#include "providers/election_store.h"
#include "providers/map_data_store.h"

namespace ballotra::ComparisonSelection {

QStringList comparableElections(const ElectionStore &elections, const MapDataStore &data,
                                const std::optional<ElectionSubItem> &subItem) {
    if (!subItem || subItem->isNational || !subItem->dbName || subItem->dbName->isEmpty()) {
        return {};
    }
    // Read so that the list follows a rescan of the library.
    (void)elections.subItemsByElection().get();
    const std::optional<QString> current = elections.selectedElection().get();
    const bool severalContests = data.contests().get().size() >= 2;
    QStringList result;
    for (const QString &election : elections.foldersContainingDb(*subItem->dbName)) {
        if (election != current || severalContests) {
            result << election;
        }
    }
    return result;
}

} // namespace ballotra::ComparisonSelection
