/*
 * Recognises, stores and validates the comparison options that map commands share. A command's own
 * option loop uses isComparisonOption and setComparisonOption to fill a ComparisonOptions. Once a
 * map is loaded, applyComparison checks the election pick and puts the fill mode and picks on
 * MapStateStore. It then waits for MapDataStore to read the compared election and turns any
 * failure into one message that names the valid choices. comparisonVotesJson renders a region's
 * compared votes for JSON output.
 */
#include "modules/cli/comparison_options.h"

#include "providers/comparison_selection.h"
#include "providers/map_data_store.h"

#include <QSet>
#include <QStringList>

namespace ballotra::cli {

namespace {

// Names are compared exactly. Splitting "--party-a=DEM" into name and value is left to the calling
// command's parser.
const QString kElection = QStringLiteral("--compare-election");
const QString kContest = QStringLiteral("--compare-contest");
const QString kPartyA = QStringLiteral("--party-a");
const QString kPartyB = QStringLiteral("--party-b");

} // namespace

bool isComparisonOption(const QString &name) {
    return name == kElection || name == kContest || name == kPartyA || name == kPartyB;
}

// Any other name is ignored. Giving an option twice overwrites the earlier value, so the last one
// wins.
void setComparisonOption(ComparisonOptions &options, const QString &name, const QString &value) {
    if (name == kElection) {
        options.election = value;
    } else if (name == kContest) {
        options.contest = value;
    } else if (name == kPartyA) {
        options.partyA = value;
    } else if (name == kPartyB) {
        options.partyB = value;
    }
}

namespace {

// "DEM (D), REP (R)": the parties of the contest shown, by id and short name; only those
// whose short name is in `ran` when it is given.
QString partyList(const PartiesById &parties, const std::optional<QSet<QString>> &ran = std::nullopt) {
    // Each party prints as its id alone when the id equals its short name, else as "id (name)": id
    // DEM with name D gives "DEM (D)". When `ran` is given, parties whose short name is not in it
    // are skipped. An empty result reads "none".
    QStringList names;
    for (const auto &[id, party] : parties) {
        if (!ran || ran->contains(party.name)) {
            names << (party.name == id ? id : id + QStringLiteral(" (") + party.name + QLatin1Char(')'));
        }
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// What is wrong with one of the party options, naming the value and the valid ones; none when
// the party ran in both contests.
std::optional<QString> checkParty(const QString &option, const std::optional<QString> &id, const MapDataStore &data,
                                  const QString &comparedLabel) {
    // The checks run in order: the option is missing, the id is not a party of the shown contest,
    // or the party's short name is not among those that ran in both contests. The last check is
    // skipped when that set is empty. The contest text is empty when no contest is selected.
    const PartiesById &parties = data.parties().peek();
    const QSet<QString> &ran = data.comparisonParties().peek();
    const QString contest = data.selectedContest().peek() ? data.selectedContest().peek()->label() : QString();
    if (!id) {
        return option + QStringLiteral(" is required: name a party of ") + contest + QStringLiteral(" (parties: ") +
               partyList(parties, ran) + QLatin1Char(')');
    }
    const Party *party = parties.find(*id);
    if (!party) {
        return QStringLiteral("no party \"") + *id + QStringLiteral("\" in ") + contest + QStringLiteral(" for ") +
               option + QStringLiteral(" (parties: ") + partyList(parties, ran) + QLatin1Char(')');
    }
    // Membership in `ran` is tested by the party's short name, not by the id given on the command
    // line.
    if (!ran.isEmpty() && !ran.contains(party->name)) {
        return QStringLiteral("party \"") + *id + QStringLiteral("\" (") + party->name +
               QStringLiteral(") did not run in ") + comparedLabel + QStringLiteral(" (parties that ran in both: ") +
               partyList(parties, ran) + QLatin1Char(')');
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> applyComparison(const ComparisonOptions &options, std::optional<FillMode> mode,
                                       MapDataStore &data, MapStateStore &mapState) {
    // An absent or non-comparison fill mode means no comparison. That succeeds unless a comparison
    // option was given anyway, which is refused with the two comparison fill mode labels.
    const bool comparing = mode && isComparisonFillMode(*mode);
    if (!comparing) {
        if (options.any()) {
            return QStringLiteral("the comparison options need --fill %1 or --fill %2")
                .arg(fillModeLabel(FillMode::singlePartyComparison), fillModeLabel(FillMode::twoPartyComparison));
        }
        return std::nullopt;
    }
    // The election is checked only when the store lists comparable elections. With an empty list,
    // any election, or none, passes on to the stores, and the failure surfaces through
    // resolveComparison's message below.
    const QStringList comparable = data.comparableElections();
    if (!options.election) {
        if (!comparable.isEmpty()) {
            return QStringLiteral("--compare-election is required (elections to compare with: ") +
                   comparable.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
    } else if (!comparable.isEmpty() && !comparable.contains(*options.election)) {
        return QStringLiteral("no election \"") + *options.election + QStringLiteral("\" to compare with (elections: ") +
               comparable.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    const std::optional<ElectionContest> &shown = data.selectedContest().peek();
    // Comparing a contest with itself is refused only when both options are given, the election
    // equals the loaded one, and the label equals the shown contest's. Any other combination goes
    // on to the stores.
    if (options.election && options.contest && shown && *options.election == data.loadedElection() &&
        *options.contest == shown->label()) {
        return QStringLiteral("cannot compare %1 of %2 with itself: name another contest with --compare-contest, or "
                              "another election")
            .arg(shown->label(), *options.election);
    }
    // All picks go on the state store before a single wait. waitUntilComparisonIdle blocks until
    // the data store's comparison work is idle, so the values peeked below belong to these picks.
    mapState.setFillMode(*mode);
    mapState.setComparisonElection(options.election);
    mapState.setComparisonContestLabel(options.contest);
    mapState.setComparisonPartyA(options.partyA);
    mapState.setComparisonPartyB(options.partyB);
    data.waitUntilComparisonIdle();

    const std::optional<ElectionContest> &compared = data.comparisonContest().peek();
    // A contest was asked for, but the store settled on a differently labelled one, so that label
    // is absent from the compared database. The message lists that database's contests and its
    // path, which is empty when the store reports none.
    if (options.contest && compared && compared->label() != *options.contest) {
        QStringList labels;
        for (const ElectionContest &contest : data.comparisonContests().peek()) {
            labels << contest.label();
        }
        return QStringLiteral("no contest \"%1\" to compare in %2 (contests: %3)")
            .arg(*options.contest, data.comparisonDbPath().value_or(QString()),
                 labels.isEmpty() ? QStringLiteral("none") : labels.join(QStringLiteral(", ")));
    }
    // No spec means the comparison cannot be made. When a compared contest exists and the set of
    // shared parties is known, the party options are checked first for a more precise message:
    // party A always, and party B only in two-party mode.
    const ComparisonSelection selection = data.resolveComparison();
    if (!selection.spec) {
        if (compared && !data.comparisonParties().peek().isEmpty()) {
            const QString comparedLabel = options.election.value_or(QString()) + QLatin1Char(' ') + compared->label();
            if (const std::optional<QString> wrong = checkParty(QStringLiteral("--party-a"), options.partyA, data, comparedLabel)) {
                return wrong;
            }
            if (*mode == FillMode::twoPartyComparison) {
                if (const std::optional<QString> wrong =
                        checkParty(QStringLiteral("--party-b"), options.partyB, data, comparedLabel)) {
                    return wrong;
                }
                // Both party checks have just passed, so both optionals hold values and
                // *options.partyA can be read. Equal ids would compare a party with itself.
                if (options.partyA == options.partyB) {
                    return QStringLiteral("--party-a and --party-b name the same party ") + *options.partyA +
                           QStringLiteral("; name two different parties");
                }
            }
        }
        // Falls back to the selection's own message, the one the map's notice shows, or a generic
        // one when there is none.
        return selection.message.value_or(QStringLiteral("the comparison cannot be made"));
    }
    return std::nullopt;
}

// Absent votes become JSON null. Otherwise an ordered object puts total first, for example
// {"total": 120, "votesByParty": {"DEM": 70, "REP": 50}}.
nlohmann::ordered_json comparisonVotesJson(const std::optional<RegionPartyVotes> &votes) {
    if (!votes) {
        return nullptr;
    }
    nlohmann::ordered_json byParty = nlohmann::ordered_json::object();
    for (const auto &[party, count] : votes->votesByParty) {
        byParty[party.toStdString()] = count;
    }
    return nlohmann::ordered_json{{"total", votes->total}, {"votesByParty", std::move(byParty)}};
}

} // namespace ballotra::cli
