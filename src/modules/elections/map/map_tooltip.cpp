/*
 * Builds the hover text for a map region: the region's name, a middle dot, then one verdict, with
 * an optional partial-coverage note on a second line. The verdict is the swing against the
 * compared election while a comparison is active. Otherwise it is "No votes", "Tie", or the
 * leader's label and their lead over the runner-up in points of all votes cast. candidateSurname
 * and leaderLabel both drop a trailing bracketed note from a name before using it.
 */
#include "modules/elections/map/map_tooltip.h"

#include "modules/common/wrapped_label.h"
#include "modules/elections/comparison/comparison_rows.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "providers/comparison_selection.h"
#include "providers/map_data_store.h"

#include <QLocale>
#include <QStringList>

namespace ballotra {

namespace {

const QChar kSeparatorDot(0x00B7);

// Lower-cases the word and strips trailing dots and commas, so "Jr." and "III," match the list.
bool isSuffix(const QString &word) {
    static const QStringList suffixes = {QStringLiteral("jr"), QStringLiteral("sr"), QStringLiteral("ii"),
                                         QStringLiteral("iii"), QStringLiteral("iv")};
    QString plain = word.toLower();
    while (plain.endsWith(QLatin1Char('.')) || plain.endsWith(QLatin1Char(','))) {
        plain.chop(1);
    }
    return suffixes.contains(plain);
}

} // namespace

// Example: "Hal Smith Jr. (District 1)" loses the bracket, then "Jr.", and returns "Smith". A
// bracket at position 0 is kept, a lone suffix word is kept as the name, and an empty or blank
// name returns an empty string.
QString candidateSurname(const QString &name) {
    QString plain = name.simplified();
    // A trailing note in brackets ("Hal (District 1)") is no part of the name.
    if (plain.endsWith(QLatin1Char(')'))) {
        const qsizetype open = plain.lastIndexOf(QLatin1Char('('));
        if (open > 0) {
            plain = plain.left(open).trimmed();
        }
    }
    QStringList words = plain.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (words.size() > 1 && isSuffix(words.last())) {
        words.removeLast();
    }
    if (words.isEmpty()) {
        return QString();
    }
    QString surname = words.last();
    while (surname.endsWith(QLatin1Char(','))) {
        surname.chop(1);
    }
    return surname;
}

namespace {

constexpr int kMaxNameChars = 80;
constexpr int kMaxLeaderChars = 40;

// The leader in full: the candidate's name, else their party's full name, else the id.
QString leaderLabel(const MapDataStore &data, const QString &candidateId) {
    // Linear scan over the candidates. A match whose name is empty after trimming stops the scan
    // and falls through to the party.
    for (const Candidate &candidate : data.candidates().peek()) {
        if (candidate.id == candidateId) {
            QString name = candidate.name.simplified();
            // A trailing note in brackets ("Hal (District 1)") is no part of the name.
            if (name.endsWith(QLatin1Char(')'))) {
                const qsizetype open = name.lastIndexOf(QLatin1Char('('));
                if (open > 0) {
                    name = name.left(open).trimmed();
                }
            }
            if (!name.isEmpty()) {
                return cutForDisplay(name, kMaxLeaderChars);
            }
            break;
        }
    }
    // The party comes from the candidate's party id; its full name is preferred and its short name
    // is the fallback. With no party the raw id is shown.
    if (const Party *party = data.parties().peek().find(data.candidatePartyIds().peek().value(candidateId))) {
        const QString full = party->fullName.value_or(QString()).simplified();
        return cutForDisplay(full.isEmpty() ? party->name : full, kMaxLeaderChars);
    }
    return candidateId;
}

// The swing of a region in the comparison modes, or none outside them.
std::optional<QString> swingText(const MapDataStore &data, LayerType layer, qint64 id,
                                 const std::optional<PrecinctVoteSummary> &summary, const QString &comparedLabel) {
    // Without a comparison spec this returns none, and the caller falls back to the leader text.
    const std::optional<ComparisonSpec> spec = data.resolveComparison().spec;
    if (!spec) {
        return std::nullopt;
    }
    const QString vs = comparedLabel.isEmpty() ? QString() : QStringLiteral(" vs ") + comparedLabel;
    const std::optional<double> beforeA = data.comparisonShareFor(layer, id, spec->partyA);
    const std::optional<double> beforeB = spec->partyB ? data.comparisonShareFor(layer, id, *spec->partyB) : std::nullopt;
    // "no counterpart" covers four cases: no votes now, no earlier share for party A, or a
    // two-party spec lacking an earlier share for B.
    if (!summary || summary->total <= 0 || !beforeA || (spec->partyB && !beforeB)) {
        return QStringLiteral("no counterpart") + (comparedLabel.isEmpty() ? QString() : QStringLiteral(" in ") + comparedLabel);
    }
    const double dA = data.partyShareIn(*summary, spec->partyA) - *beforeA;
    if (!spec->partyB) {
        return spec->partyA + QLatin1Char(' ') + formatShareDelta(dA) + vs;
    }
    // With two parties the change in margin is dA − dB; for example dA = 5 and dB = −2 give +7.
    const double dB = data.partyShareIn(*summary, *spec->partyB) - *beforeB;
    return spec->partyA + QStringLiteral(" \u2212 ") + *spec->partyB + QStringLiteral(" margin ") +
           formatShareDelta(dA - dB) + vs;
}

} // namespace

std::optional<QString> regionTooltipText(const MapDataStore &data, LayerType layer, qint64 id,
                                         const QString &comparedLabel) {
    // Custom layers are looked up by id in their own table, other layers through cellAt. The cell
    // is copied.
    std::optional<RenderableCell> cell;
    if (layer == LayerType::custom) {
        if (const RenderableCell *found = data.customCellsById().peek().find(id)) {
            cell = *found;
        }
    } else {
        cell = data.cellAt(layer, id);
    }
    if (!cell) {
        return std::nullopt;
    }
    // The name is cut to 80 characters; a blank name is replaced by the numeric id.
    const QString trimmed = cutForDisplay(cell->cell.name, kMaxNameChars).trimmed();
    const QString name = trimmed.isEmpty() ? QString::number(id) : trimmed;
    const QString prefix = name + QLatin1Char(' ') + kSeparatorDot + QLatin1Char(' ');

    const std::optional<QString> partial = partialCoverageText(data, layer, id, name);
    const QString note = partial ? QLatin1Char('\n') + *partial : QString();
    const std::optional<PrecinctVoteSummary> summary = data.aggregateVotesForRegion(layer, id);
    // Any swing text, including "no counterpart", takes the place of the leader line.
    if (const std::optional<QString> swing = swingText(data, layer, id, summary, comparedLabel)) {
        return prefix + *swing + note;
    }
    if (!summary || summary->total <= 0 || !summary->leaderId) {
        return prefix + QStringLiteral("No votes") + note;
    }
    // The runner-up is the largest vote count among all entries except the first one for the
    // leader. It stays 0 when only the leader has votes.
    qint64 runnerUp = 0;
    bool leaderSeen = false;
    for (const auto &[candidate, votes] : summary->votes) {
        if (candidate == *summary->leaderId && !leaderSeen) {
            leaderSeen = true;
            continue;
        }
        runnerUp = std::max(runnerUp, votes);
    }
    if (runnerUp >= summary->leaderVotes) {
        return prefix + QStringLiteral("Tie") + note;
    }
    // Example: the leader has 600, the runner-up 300, and the total is 1000, giving "Name +30.0".
    // The C locale always uses a dot as the decimal point.
    const double margin = 100.0 * static_cast<double>(summary->leaderVotes - runnerUp) /
                          static_cast<double>(summary->total);
    return prefix + leaderLabel(data, *summary->leaderId) + QStringLiteral(" +") + QLocale::c().toString(margin, 'f', 1) +
           note;
}

} // namespace ballotra
