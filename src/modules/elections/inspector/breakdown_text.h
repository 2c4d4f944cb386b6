#pragma once
// Texts of the vote breakdowns.

#include "models/layer_type.h"
#include "providers/region_party_votes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ballotra {

// The digits of n with a comma before every group of three from the right:
// 0 → "0", 1234 → "1,234", 1234567 → "1,234,567". Negative numbers keep their sign.
QString formatNumber(qint64 n);

// Up to two names joined with ", "; three or more: the first two, then " +" and how many
// others ("A, B +2").
QString candidateListLabel(const QStringList &names);

// For each party of the record, in its order: the candidate names, most votes first.
InsertionOrderedMap<QString, QStringList> candidateNamesByParty(const RegionPartyVotes &votes);

// The candidate with the most votes over every party (the first of equal maxima).
struct LeadingCandidate {
    QString name;
    QString party;
    qint64 votes = 0;
};
std::optional<LeadingCandidate> leaderOf(const RegionPartyVotes &votes);

// The "County"/"Counties" and "District"/"Districts" rows of a precinct: label and value
// ("—" when there is none).
struct InfoLine {
    QString label;
    QString value;
    friend bool operator==(const InfoLine &, const InfoLine &) = default;
};
QList<InfoLine> precinctRegionRows(const QStringList &counties, const QStringList &districts);

// "42.5%": one decimal.
QString formatPercent(double percent);

class MapDataStore;
// "Precincts cover 23% of Cook County" for a county or district that its precincts cover
// only in part (MapDataStore::kFullCoverage), the share rounded down to a whole percent;
// none otherwise.
std::optional<QString> partialCoverageText(const MapDataStore &data, LayerType layer, qint64 id, const QString &name);

} // namespace ballotra
