/*
 * Builds the inspector's comparison view of one region: a swing headline, then the region's party
 * votes in this election and, when a counterpart exists, in the compared election. swingHeadline
 * measures how party A's share moved between the two elections; with a second party B, it instead
 * reports whichever of the two gained more. appendComparisonBreakdown fetches the earlier votes
 * once and passes them to swingHeadline. It then lists every party from either election in a
 * single shared order, so that both vote sections line up row for row.
 */
#include "modules/elections/comparison/comparison_breakdown.h"

#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/map/base_map_painter.h"
#include "providers/map_data_store.h"
#include "providers/map_palette.h"
#include "providers/party_votes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ballotra {

namespace {

// Colour for a party name that does not appear in the store's party table.
constexpr QRgb kNotInContestGrey = 0xFF9E9E9E;

// The three trailing members are value-initialised; callers fill the party or headline parts
// themselves.
InspectorLine plain(InspectorLine::Kind kind, QString text = {}, QString value = {}, bool bold = false) {
    InspectorLine line{kind, std::move(text), std::move(value), bold, {}, {}, {}};
    return line;
}

QString singleTitle(const ComparisonSpec &spec) { return spec.partyA + QStringLiteral(" share change"); }

} // namespace

QString formatShareDelta(double delta) {
    const QString sign = delta >= 0 ? QStringLiteral("+") : QStringLiteral("\u2212");
    return sign + QString::number(std::abs(delta * 100), 'f', 1) + QLatin1Char('%');
}

SwingHeadlineData swingHeadline(const MapDataStore &data, const ComparisonSpec &spec,
                                const PrecinctVoteSummary &summary, const std::optional<RegionPartyVotes> &earlier,
                                const QString &comparedLabel, MapPalette palette) {
    SwingHeadlineData headline;
    // With no earlier votes only a title and an em dash are set; colour, detail and versus keep
    // their defaults.
    if (!earlier) {
        headline.title = spec.partyB ? QStringLiteral("Advancing party") : singleTitle(spec);
        headline.value = QStringLiteral("\u2014");
        return headline;
    }
    // Share in this election minus share in the compared one.
    const double dA = data.partyShareIn(summary, spec.partyA) - earlier->shareOf(spec.partyA);
    double value = dA;
    const QRgb colorA = paletteColor(palette, spec.colorA);
    QRgb source = colorA;
    if (!spec.partyB) {
        headline.title = singleTitle(spec);
    } else {
        const double dB = data.partyShareIn(summary, *spec.partyB) - earlier->shareOf(*spec.partyB);
        // Ties go to A. Example: dA = 0.02 and dB = 0.05 make B advance with value 0.05, and the
        // detail margin dA − dB prints as "−3.0%".
        const bool aAdvances = dA >= dB;
        headline.title = QStringLiteral("Advancing party: ") + (aAdvances ? spec.partyA : *spec.partyB);
        value = aAdvances ? dA : dB;
        // A party B without its own colour is drawn in A's colour.
        source = aAdvances || !spec.colorB ? colorA : paletteColor(palette, *spec.colorB);
        headline.detail = spec.partyA + QStringLiteral(" \u2212 ") + *spec.partyB + QStringLiteral(" margin ") +
                          formatShareDelta(dA - dB);
    }
    headline.value = formatShareDelta(value);
    headline.color = comparisonSwingColor(source, kNegativeSwingGrey, value);
    headline.versus = QStringLiteral("vs ") + comparedLabel;
    return headline;
}

void appendComparisonBreakdown(InspectorLines &out, const MapDataStore &data, const ComparisonSpec &spec,
                               LayerType layer, qint64 regionId, const PrecinctVoteSummary &summary,
                               const QString &thisLabel, const QString &comparedLabel, MapPalette palette) {
    using Kind = InspectorLine::Kind;
    const std::optional<RegionPartyVotes> earlier = data.comparisonVotesFor(layer, regionId);
    const InsertionOrderedMap<QString, qint64> now = partyVotesIn(data, summary);
    QHash<QString, QRgb> colours;
    // When two parties share a name, the first one met decides its colour.
    for (const auto &[id, party] : data.parties().get()) {
        if (!colours.contains(party.name)) {
            colours.insert(party.name, paletteColor(palette, party.colorValue));
        }
    }

    // Parties counted now come first in their stored order, followed by parties found only in the
    // earlier votes, with no repeats.
    std::vector<QString> order;
    for (const auto &[party, votes] : now) {
        order.push_back(party);
    }
    if (earlier) {
        for (const auto &[party, votes] : earlier->votesByParty) {
            if (std::find(order.begin(), order.end(), party) == order.end()) {
                order.push_back(party);
            }
        }
    }
    const auto earlierVotes = [&](const QString &party) { return earlier ? earlier->votesByParty.value(party, 0) : 0; };
    // Sorts by current votes descending, then by earlier votes. Parties absent now (0 votes) sink
    // to the end, ranked by their earlier votes. The stable sort keeps the first-seen order for
    // full ties.
    std::stable_sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
        const qint64 nowA = now.value(a, 0);
        const qint64 nowB = now.value(b, 0);
        if (nowA != nowB) {
            return nowA > nowB;
        }
        return earlierVotes(a) > earlierVotes(b);
    });

    // Writes a section heading ("caption · N votes"), then one line for every party in the shared
    // order, including parties with zero votes in this section.
    const auto group = [&](const QString &heading, const QString &caption, qint64 total,
                           const std::function<qint64(const QString &)> &votesOf,
                           const std::function<QStringList(const QString &)> &candidatesOf) {
        out << plain(Kind::Section, heading, caption + QStringLiteral(" \u00B7 ") + formatNumber(total) +
                                                 QStringLiteral(" votes"));
        for (const QString &party : order) {
            InspectorLine line = plain(Kind::ComparisonParty);
            line.party.party = party;
            line.party.color = colours.value(party, kNotInContestGrey);
            line.party.emphasised = party == spec.partyA || (spec.partyB && party == *spec.partyB);
            const QStringList names = candidatesOf(party);
            line.party.candidates = names.isEmpty() ? QString() : candidateListLabel(names);
            line.party.votes = votesOf(party);
            // A total below one yields a share of 0 rather than a division by zero.
            line.party.share = total < 1 ? 0.0 : static_cast<double>(line.party.votes) / static_cast<double>(total);
            out << line;
        }
    };

    InspectorLine headline = plain(Kind::SwingHeadline);
    headline.headline = swingHeadline(data, spec, summary, earlier, comparedLabel, palette);
    out << headline << plain(Kind::Gap);
    group(thisLabel, QStringLiteral("this election"), summary.total,
          [&](const QString &party) { return now.value(party, 0); },
          [&](const QString &party) { return partyCandidatesIn(data, summary, party); });
    out << plain(Kind::Gap);
    // Without a counterpart, a muted note replaces the second section.
    if (!earlier) {
        out << plain(Kind::Muted, QStringLiteral("No counterpart for this ") + layerRegionNoun(layer) +
                                      QStringLiteral(" in ") + comparedLabel + QLatin1Char('.'));
        return;
    }
    const InsertionOrderedMap<QString, QStringList> earlierNames = candidateNamesByParty(*earlier);
    // For precincts the earlier votes come from a matched precinct; for other layers they were
    // recounted on this region.
    group(comparedLabel,
          layer == LayerType::precinct ? QStringLiteral("matched precinct")
                                       : QStringLiteral("recounted on this ") + layerRegionNoun(layer),
          earlier->total, [&](const QString &party) { return earlier->votesByParty.value(party, 0); },
          [&](const QString &party) { return earlierNames.value(party); });
}

} // namespace ballotra
