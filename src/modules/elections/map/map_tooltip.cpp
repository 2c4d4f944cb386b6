#include "modules/elections/map/map_tooltip.h"

#include "providers/map_data_store.h"

#include <QLocale>
#include <QStringList>

namespace ballotra {

namespace {

const QChar kSeparatorDot(0x00B7);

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

std::optional<QString> regionTooltipText(const MapDataStore &data, LayerType layer, qint64 id) {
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
    const QString name = cell->cell.name.trimmed().isEmpty() ? QString::number(id) : cell->cell.name.trimmed();
    const QString prefix = name + QLatin1Char(' ') + kSeparatorDot + QLatin1Char(' ');

    const std::optional<PrecinctVoteSummary> summary = data.aggregateVotesForRegion(layer, id);
    if (!summary || summary->total <= 0 || !summary->leaderId) {
        return prefix + QStringLiteral("No votes");
    }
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
        return prefix + QStringLiteral("Tie");
    }
    QString leaderName;
    for (const Candidate &candidate : data.candidates().peek()) {
        if (candidate.id == *summary->leaderId) {
            leaderName = candidateSurname(candidate.name);
            break;
        }
    }
    if (leaderName.isEmpty()) {
        leaderName = *summary->leaderId;
    }
    const double margin = 100.0 * static_cast<double>(summary->leaderVotes - runnerUp) /
                          static_cast<double>(summary->total);
    return prefix + leaderName + QStringLiteral(" +") + QLocale::c().toString(margin, 'f', 1);
}

} // namespace ballotra
