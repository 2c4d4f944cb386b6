/*
 * Turns the fill mode, the selected election item and the comparison picks into either a
 * ComparisonSpec for the painters or a message naming what is missing, checking conditions in a
 * fixed order so the first gap found is the one reported. resolve reads tracked values of the
 * three stores. comparableElections decides which elections the selected state, or the national
 * map's read states, can be compared with. Reads whose values are discarded are there only so that
 * a library rescan or new map data makes the result be computed again.
 */
#include "providers/comparison_selection.h"

#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

namespace ballotra {

namespace {

// Null when no id is picked or when the id names no party in the given parties.
const Party *partyWithId(const PartiesById &parties, const std::optional<QString> &id) {
    return id ? parties.find(*id) : nullptr;
}

// With party "X" and label "2020 Governor" this gives "X did not run in 2020 Governor. Select
// another party or another election."
QString didNotRun(const QString &party, const QString &label) {
    return party + QStringLiteral(" did not run in ") + label + QStringLiteral(". Select another party or another election.");
}

// No spec and not loading; only the message is carried.
ComparisonSelection messageOnly(QString message) { return ComparisonSelection{std::nullopt, std::move(message), false}; }

// Every other election holding a database of a state whose counties or precincts the national
// map shows, ascending.
QStringList nationalComparableElections(const ElectionStore &elections, const MapDataStore &data) {
    (void)elections.subItemsByElection().get();
    (void)data.dataVersion().get();
    // An election equal to the current one is skipped; without a current election every found
    // election is kept.
    const std::optional<QString> current = elections.selectedElection().get();
    QSet<QString> found;
    for (const RenderableCell &state : data.stateCells().get()) {
        // Only state cells whose counties or precincts the national map has read contribute
        // elections.
        if (!data.nationalStatesRead().contains(state.cell.id)) {
            continue;
        }
        // A cell whose database name yields no state code adds nothing.
        if (const std::optional<QString> code = ElectionSubItem::stateCodeOf(state.cell.dbName)) {
            for (const QString &election : elections.foldersContainingState(*code)) {
                if (election != current) {
                    found.insert(election);
                }
            }
        }
    }
    // The set drops elections found through several states, and sorting gives the ascending order.
    QStringList result(found.cbegin(), found.cend());
    result.sort();
    return result;
}

} // namespace

ComparisonSelection ComparisonSelection::resolve(const MapDataStore &data, const ElectionStore &elections,
                                                 const MapStateStore &mapState) {
    // Outside the comparison modes the empty selection is returned, with no spec and no message.
    const FillMode mode = mapState.fillMode().get();
    if (!isComparisonFillMode(mode)) {
        return {};
    }
    const std::optional<ElectionSubItem> &subItem = elections.selectedSubItem().get();
    // The national item has no database name of its own, so it is accepted once national detail is
    // loaded instead.
    const bool national = subItem && subItem->isNational;
    if (national) {
        (void)data.dataVersion().get();
        if (!data.hasNationalDetail() || data.isLoading().get()) {
            return messageOnly(QStringLiteral("Show counties or precincts to compare the whole country."));
        }
    } else if (!subItem || !subItem->dbName || subItem->dbName->isEmpty()) {
        return messageOnly(QStringLiteral("Select a state in the sidebar to compare elections."));
    }
    // Computed before the picked election is checked, so a pick missing from this list is treated
    // as no pick.
    const QStringList comparable = comparableElections(elections, data, subItem);
    if (comparable.isEmpty()) {
        return messageOnly(national ? QStringLiteral("No other election with a database of these states is downloaded."
                                                     " Download states from another election to compare.")
                                    : QStringLiteral("No other election of ") + *subItem->dbName +
                                          QStringLiteral(" is downloaded. Download the same state from another"
                                                         " election to compare."));
    }
    const std::optional<QString> &election = mapState.comparisonElection().get();
    // A pick left over from another state or an earlier library scan fails this check and asks for
    // a new one.
    if (!election || !comparable.contains(*election)) {
        return messageOnly(QStringLiteral("Select the election to compare against."));
    }

    const std::optional<ElectionContest> &contest = data.comparisonContest().get();
    const QSet<QString> &ran = data.comparisonParties().get();
    const bool loading = data.comparisonLoading().get();
    // A spec needs both the compared contest and its party names; otherwise the message branch
    // below explains which one is lacking.
    if (contest && !ran.isEmpty()) {
        // Election "2020" with contest label "Governor" gives the label "2020 Governor".
        const QString label = *election + QLatin1Char(' ') + contest->label();
        const PartiesById &parties = data.parties().get();
        // Party A is found by id among the current contest's parties, then matched to the compared
        // contest by short name only.
        const Party *partyA = partyWithId(parties, mapState.comparisonPartyA().get());
        if (!partyA) {
            return messageOnly(QStringLiteral("Select a party to compare."));
        }
        if (!ran.contains(partyA->name)) {
            return messageOnly(didNotRun(partyA->name, label));
        }
        ComparisonSpec spec;
        spec.partyA = partyA->name;
        spec.colorA = partyA->colorValue;
        // In single-party mode partyB and colorB stay empty.
        if (mode == FillMode::twoPartyComparison) {
            const std::optional<QString> &idB = mapState.comparisonPartyB().get();
            const Party *partyB = partyWithId(parties, idB);
            if (!partyB) {
                return messageOnly(QStringLiteral("Select a second party."));
            }
            // Compared by id, so two parties sharing a short name still count as different here.
            if (partyB->id == partyA->id) {
                return messageOnly(QStringLiteral("Select two different parties."));
            }
            if (!ran.contains(partyB->name)) {
                return messageOnly(didNotRun(partyB->name, label));
            }
            spec.partyB = partyB->name;
            spec.colorB = partyB->colorValue;
        }
        // The version makes a spec built after new comparison data differ from the old one.
        spec.version = data.comparisonVersion().get();
        // The spec is returned even while reading, with loading set and the reading message added.
        ComparisonSelection result{spec, std::nullopt, loading};
        if (loading) {
            result.message = QStringLiteral("Reading ") + label + QStringLiteral("\u2026");
        }
        return result;
    }
    ComparisonSelection result{std::nullopt, std::nullopt, loading};
    // Loading is checked first, so a missing contest or party list is only reported once reading
    // has ended.
    if (loading) {
        result.message = QStringLiteral("Reading ") + *election + QStringLiteral("\u2026");
    } else if (!contest && national) {
        result.message = *election + QStringLiteral(" has no database of these states. Select another election.");
    } else if (!contest) {
        result.message = *election + QStringLiteral(" holds no other election for this state. Select another election.");
    } else {
        result.message = *election + QLatin1Char(' ') + contest->label() +
                         QStringLiteral(" lists no parties. Select another election.");
    }
    return result;
}

QStringList ComparisonSelection::comparableElections(const ElectionStore &elections, const MapDataStore &data,
                                                     const std::optional<ElectionSubItem> &subItem) {
    // The national item takes its own path whether or not it carries a database name.
    if (subItem && subItem->isNational) {
        return nationalComparableElections(elections, data);
    }
    if (!subItem || !subItem->dbName || subItem->dbName->isEmpty()) {
        return {};
    }
    // Read so that the list follows a rescan of the library.
    (void)elections.subItemsByElection().get();
    const std::optional<QString> current = elections.selectedElection().get();
    // With two or more contests in the loaded database the current election stays listed, since
    // another of its contests can be compared.
    const bool severalContests = data.contests().get().size() >= 2;
    QStringList result;
    // The order of foldersContainingDb is kept as it is, without sorting.
    for (const QString &election : elections.foldersContainingDb(*subItem->dbName)) {
        if (election != current || severalContests) {
            result << election;
        }
    }
    return result;
}

} // namespace ballotra
