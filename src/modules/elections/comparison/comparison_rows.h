#pragma once
// The rows that the comparison views add to the inspector: the swing headline and one party
// row of an election group. Plain values, built from the stores by comparison_breakdown.h and
// turned into widgets by comparison_views.h.

#include <QRgb>
#include <QString>

#include <optional>

namespace ballotra {

// "+3.4%", "−2.5%" (U+2212), "+0.0%": the sign ("+" for delta ≥ 0), then |delta × 100| with
// one decimal, then "%". `delta` is a fraction.
QString formatShareDelta(double delta);

struct SwingHeadlineData {
    QString title;
    // The large value: formatShareDelta of the change, or "—" without a counterpart.
    QString value;
    // Colour of the value; none draws it in the text colour.
    std::optional<QRgb> color;
    // Two-party mode: "<A> − <B> margin <delta>".
    std::optional<QString> detail;
    // "vs <compared label>"; none without a counterpart.
    std::optional<QString> versus;

    friend bool operator==(const SwingHeadlineData &, const SwingHeadlineData &) = default;
};

struct ComparisonPartyRowData {
    QString party;
    QRgb color = 0xFF9E9E9E;
    // One of the compared parties: bold; otherwise normal weight in 70 % white.
    bool emphasised = false;
    // candidateListLabel of the party's candidates here; empty for none.
    QString candidates;
    qint64 votes = 0;
    // Share of the group's total, 0 to 1 (0 for a total below 1).
    double share = 0;

    friend bool operator==(const ComparisonPartyRowData &, const ComparisonPartyRowData &) = default;
};

} // namespace ballotra
