#pragma once
// The row views of the vote breakdowns.
//
// InfoRow: a label on the left and a bold value on the right.
// VoteRow: a dot in the party colour, "<label> (<party name>)" ("?" without a party), bold
// when emphasised, the votes at the right; an optional muted detail line; a 4 px bar filled
// to the percentage in the party colour on a faint track; the percentage with one decimal
// under it at the right. Without a party the dot and bar are grey 0xFF9E9E9E.

#include "models/party.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace ballotra {

class InfoRow : public QWidget {
    Q_OBJECT
public:
    InfoRow(const QString &label, const QString &value, QWidget *parent = nullptr);
};

struct VoteRowData {
    QString label;
    std::optional<Party> party;
    qint64 votes = 0;
    double percent = 0; // 0 to 100
    bool emphasised = false;
    std::optional<QString> detail;
};

class VoteRow : public QWidget {
    Q_OBJECT
public:
    explicit VoteRow(const VoteRowData &data, QWidget *parent = nullptr);
    const VoteRowData &data() const { return data_; }

private:
    VoteRowData data_;
};

// A bold section title with a small muted caption.
QWidget *makeSectionTitle(const QString &title, const QString &caption, QWidget *parent = nullptr);
// A bold heading of a list ("Votes by Candidate").
QWidget *makeListTitle(const QString &title, QWidget *parent = nullptr);
// A muted line of text.
QWidget *makeMutedText(const QString &text, bool bold = false, QWidget *parent = nullptr);

} // namespace ballotra
