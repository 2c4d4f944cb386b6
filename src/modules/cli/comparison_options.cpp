#include "modules/cli/comparison_options.h"

#include "providers/comparison_selection.h"
#include "providers/map_data_store.h"

#include <QStringList>

namespace ballotra::cli {

namespace {

const QString kElection = QStringLiteral("--compare-election");
const QString kContest = QStringLiteral("--compare-contest");
const QString kPartyA = QStringLiteral("--party-a");
const QString kPartyB = QStringLiteral("--party-b");

} // namespace

bool isComparisonOption(const QString &name) {
    return name == kElection || name == kContest || name == kPartyA || name == kPartyB;
}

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

std::optional<QString> applyComparison(const ComparisonOptions &options, std::optional<FillMode> mode,
                                       MapDataStore &data, MapStateStore &mapState) {
    const bool comparing = mode && isComparisonFillMode(*mode);
    if (!comparing) {
        if (options.any()) {
            return QStringLiteral("the comparison options need --fill %1 or --fill %2")
                .arg(fillModeLabel(FillMode::singlePartyComparison), fillModeLabel(FillMode::twoPartyComparison));
        }
        return std::nullopt;
    }
    mapState.setFillMode(*mode);
    mapState.setComparisonElection(options.election);
    mapState.setComparisonContestLabel(options.contest);
    mapState.setComparisonPartyA(options.partyA);
    mapState.setComparisonPartyB(options.partyB);
    data.waitUntilComparisonIdle();

    const std::optional<ElectionContest> &compared = data.comparisonContest().peek();
    if (options.contest && compared && compared->label() != *options.contest) {
        QStringList labels;
        for (const ElectionContest &contest : data.comparisonContests().peek()) {
            labels << contest.label();
        }
        return QStringLiteral("no contest \"%1\" to compare in %2 (contests: %3)")
            .arg(*options.contest, data.comparisonDbPath().value_or(QString()),
                 labels.isEmpty() ? QStringLiteral("none") : labels.join(QStringLiteral(", ")));
    }
    const ComparisonSelection selection = data.resolveComparison();
    if (!selection.spec) {
        return selection.message.value_or(QStringLiteral("the comparison cannot be made"));
    }
    return std::nullopt;
}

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
