#pragma once
// What the comparison picks amount to: either a complete ComparisonSpec for the painters or
// a message that tells the user what is missing, and which elections the current state can
// be compared with.

#include "models/election_sub_item.h"
#include "providers/comparison_spec.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ballotra {

class ElectionStore;
class MapDataStore;
class MapStateStore;

struct ComparisonSelection {
    std::optional<ComparisonSpec> spec;
    std::optional<QString> message;
    bool loading = false;

    friend bool operator==(const ComparisonSelection &, const ComparisonSelection &) = default;

    // Outside the comparison fill modes: the empty selection (no ComparisonSpec, no message, not
    // loading). Otherwise, checked in this order, the first that applies:
    //   no state database selected  "Select a state in the sidebar to compare elections."
    //     (the national view counts as selected once its counties or precincts are loaded;
    //     before that: "Show counties or precincts to compare the whole country.")
    //   national view, no comparable election  "No other election with a database of these
    //                                states is downloaded. Download states from another
    //                                election to compare."
    //   no comparable election      "No other election of <file> is downloaded. Download the
    //                                same state from another election to compare."
    //   no (comparable) election    "Select the election to compare against."
    //   compared contest known, with parties:
    //     party A missing           "Select a party to compare."
    //     A did not run there       "<A> did not run in <election> <contest>. Select another
    //                                party or another election."
    //     two-party mode: B missing "Select a second party."; B is A "Select two different
    //                                parties."; B did not run: as for A.
    //     otherwise a ComparisonSpec (colours of the current contest's parties, version =
    //     comparisonVersion), `loading` = comparisonLoading and, while loading, "Reading
    //     <election> <contest>…".
    //   else, with `loading` = comparisonLoading: "Reading <election>…" while loading;
    //     "<election> holds no other election for this state. Select another election."
    //     without a compared contest (national view: "<election> has no database of these
    //     states. Select another election."); "<election> <contest> lists no parties. Select
    //     another election." with one.
    // Tracked reads of the three stores.
    static ComparisonSelection resolve(const MapDataStore &data, const ElectionStore &elections,
                                       const MapStateStore &mapState);

    // Empty without a selected database or for an item without a file name. Otherwise every
    // election that holds a database of the same state, in folder order: another election
    // always, the current one only when the loaded database lists two or more contests
    // (another contest of the same election can then be compared). For the national item with
    // its states' counties or precincts loaded: every other election holding a database of a
    // state read, ascending. Tracked reads.
    static QStringList comparableElections(const ElectionStore &elections, const MapDataStore &data,
                                           const std::optional<ElectionSubItem> &subItem);
};

} // namespace ballotra
