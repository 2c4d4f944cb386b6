#pragma once
// What the inspector shows, as a list of lines computed from the stores. Computing it reads
// observables (tracked), so a reaction around it follows every value the inspector depends
// on; the panel then turns the lines into widgets. Kept apart from the widgets so the rules
// can be checked line by line.

#include "modules/elections/comparison/comparison_rows.h"
#include "modules/elections/inspector/vote_rows.h"

#include <QList>
#include <QString>

namespace ballotra {

class Stores;

struct InspectorLine {
    enum class Kind {
        Heading,    // the region's or state's name, large
        Kind,       // "COUNTY #17", "STATEWIDE · President"
        Info,       // InfoRow: text = label, value
        Divider,
        Gap,
        ListTitle,  // "Votes by Candidate", "Seats", "Winner", "Votes by Party"
        Vote,       // VoteRow
        Muted,      // muted text; `bold` for "No Data"
        Centered,   // a centred message filling the panel ("Cell not found")
        Section,    // section title with a caption
        SwingHeadline,   // the change of a party's share between two elections
        ComparisonParty, // a party row of one election in a comparison
    };
    Kind kind;
    QString text;
    QString value; // Info: the value; Section: the caption
    bool bold = false;
    VoteRowData vote;
    SwingHeadlineData headline;
    ComparisonPartyRowData party;
};

using InspectorLines = QList<InspectorLine>;

// The body of the inspector for the current selection: the summed results of the regions
// brushed in the chart while there are any (as a custom group of their precincts would show
// them), else the region breakdown, or the state overview when nothing is selected. While the map data load, only the name of the item
// being loaded and "Loading…": no number of the previous map.
InspectorLines inspectorLines(Stores &stores);
// The state overview alone.
InspectorLines stateOverviewLines(Stores &stores);

} // namespace ballotra
