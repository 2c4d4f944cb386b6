/*
 * Builds the display strings of the vote breakdowns: grouped digits, shortened candidate lists,
 * one-decimal percentages, the county and district rows of a precinct and a note on partial
 * precinct coverage. Each function is stateless and independent of the others.
 * candidateNamesByParty and leaderOf walk a RegionPartyVotes record in its stored party order, and
 * partialCoverageText asks MapDataStore for a region's covered share.
 */
#include "modules/elections/inspector/breakdown_text.h"

#include "providers/map_data_store.h"

#include <cmath>

#include <algorithm>
#include <vector>

namespace ballotra {

QString formatNumber(qint64 n) {
    const bool negative = n < 0;
    // Casting to unsigned before negating gives the magnitude even for the smallest qint64, whose
    // signed negation would overflow.
    QString digits = QString::number(negative ? -static_cast<quint64>(n) : static_cast<quint64>(n));
    // Commas go in from the right so earlier positions stay valid: "1234567" (size 7) gets one at
    // 4, then at 1, giving "1,234,567"; the i > 0 bound keeps "123456" free of a leading comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) {
        digits.insert(i, QLatin1Char(','));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

QString candidateListLabel(const QStringList &names) {
    if (names.size() <= 2) {
        return names.join(QStringLiteral(", "));
    }
    // Four names A, B, C, D give "A, B +2".
    return names.mid(0, 2).join(QStringLiteral(", ")) + QStringLiteral(" +") + QString::number(names.size() - 2);
}

InsertionOrderedMap<QString, QStringList> candidateNamesByParty(const RegionPartyVotes &votes) {
    InsertionOrderedMap<QString, QStringList> result;
    for (const auto &[party, candidates] : votes.candidateVotesByParty) {
        std::vector<std::pair<QString, qint64>> sorted(candidates.begin(), candidates.end());
        // The stable sort keeps the record's order among candidates with equal votes.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        QStringList names;
        for (const auto &[name, count] : sorted) {
            names << name;
        }
        result.set(party, names);
    }
    return result;
}

std::optional<LeadingCandidate> leaderOf(const RegionPartyVotes &votes) {
    std::optional<LeadingCandidate> best;
    for (const auto &[party, candidates] : votes.candidateVotesByParty) {
        for (const auto &[name, count] : candidates) {
            // The strict comparison keeps the first of equal maxima; an empty record leaves the
            // result empty.
            if (!best || count > best->votes) {
                best = LeadingCandidate{name, party, count};
            }
        }
    }
    return best;
}

QList<InfoLine> precinctRegionRows(const QStringList &counties, const QStringList &districts) {
    const auto row = [](const QString &one, const QString &many, const QStringList &names) {
        // Two or more names take the plural label; none gives an em dash as the value.
        return InfoLine{names.size() >= 2 ? many : one,
                        names.isEmpty() ? QStringLiteral("\u2014") : names.join(QStringLiteral(", "))};
    };
    return {row(QStringLiteral("County"), QStringLiteral("Counties"), counties),
            row(QStringLiteral("District"), QStringLiteral("Districts"), districts)};
}

QString formatPercent(double percent) { return QString::number(percent, 'f', 1) + QLatin1Char('%'); }

std::optional<QString> partialCoverageText(const MapDataStore &data, LayerType layer, qint64 id, const QString &name) {
    const std::optional<double> coverage = data.coverageOf(layer, id);
    if (!coverage || *coverage >= MapDataStore::kFullCoverage) {
        return std::nullopt;
    }
    // Rounded down: a coverage of 0.237 gives 23.
    const int percent = static_cast<int>(std::floor(*coverage * 100));
    // A blank name falls back to "this " followed by the layer's region noun.
    const QString what = name.trimmed().isEmpty() ? QStringLiteral("this ") + layerRegionNoun(layer) : name.trimmed();
    return QStringLiteral("Precincts cover ") + QString::number(percent) + QStringLiteral("% of ") + what;
}

} // namespace ballotra
