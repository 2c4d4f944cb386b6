#pragma once
// The comparison views.
//
// SwingHeadlineView: the title, the change in large bold type (34 px) in its swing colour,
// the two-party margin line and "vs <compared label>" (both small and muted).
// ComparisonPartyRow: a 10 px dot in the party colour, the party name (bold for a compared
// party, else 70 % white) with its candidates in small muted type, the votes (semi-bold), the
// share in a 46 px column, and a 3 px bar filled to the share.
// ComparisonNotice: the strip above the map with what the comparison still lacks, or that
// data are being read; takes no space when there is nothing to say.
// ComparisonPickers: "vs: ", the compared election, its contest and the party or parties;
// fills in defaults after the frame in which it finds them missing: the nearest earlier
// election of the state (never a byte-identical copy of this one), party A the party with the
// most votes statewide and party B the other of the two leading parties (both among those
// that ran in the compared contest, where that is known).

#include "modules/elections/comparison/comparison_rows.h"

#include <QFutureWatcher>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace ballotra {

class Stores;
class ViewReaction;

class SwingHeadlineView : public QWidget {
    Q_OBJECT
public:
    explicit SwingHeadlineView(const SwingHeadlineData &data, QWidget *parent = nullptr);
};

class ComparisonPartyRow : public QWidget {
    Q_OBJECT
public:
    explicit ComparisonPartyRow(const ComparisonPartyRowData &data, QWidget *parent = nullptr);
};

class ComparisonNotice : public QWidget {
    Q_OBJECT
public:
    explicit ComparisonNotice(Stores &stores, QWidget *parent = nullptr);
    ~ComparisonNotice() override;

    QString message() const;
    bool isLoadingNotice() const { return loading_; }
    // Brings the strip up to date at once (tests).
    void flush();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    Stores &stores_;
    QLabel *text_ = nullptr;
    QWidget *icon_ = nullptr;
    bool loading_ = false;
    std::unique_ptr<ViewReaction> reaction_;
};

class ComparisonPickers : public QWidget {
    Q_OBJECT
public:
    explicit ComparisonPickers(Stores &stores, QWidget *parent = nullptr);
    ~ComparisonPickers() override;

    // The comparable elections, given by the fill-mode row.
    void setElections(const QStringList &elections);

    QComboBox *electionMenu() const { return election_; }
    QComboBox *contestMenu() const { return contest_; }
    QComboBox *partyAMenu() const { return partyA_; }
    QComboBox *partyBMenu() const { return partyB_; }
    QLabel *partyALabel() const { return partyALabel_; }
    void flush();

private:
    void rebuild();
    void scheduleDefaults();
    void applyDefaults();
    // What the default compared election is chosen from, read on the UI thread: the current
    // election, the comparable ones and the path of the current state's file in each.
    struct DefaultElectionInputs {
        std::optional<QString> current;
        QStringList elections;
        std::optional<QString> currentPath;
        QHash<QString, QString> paths;
    };
    DefaultElectionInputs defaultElectionInputs() const;
    // The election compared by default: the nearest earlier one by the year in its name
    // (else the first in list order) that is not the current election and whose file is not
    // a byte-identical copy of the current one; the current election (another contest of it)
    // only when nothing else is left. None for an empty list. Reads files: any thread.
    static std::optional<QString> defaultElectionOf(const DefaultElectionInputs &inputs);
    // Works the default out on a worker and sets it when it arrives, unless the user chose an
    // election meanwhile; worked out again when the inputs changed meanwhile.
    void chooseDefaultElection();
    // The current contest's party ids, most statewide votes first (store order among equals).
    QStringList partiesByStatewideVotes() const;

    Stores &stores_;
    QStringList elections_;
    QComboBox *election_ = nullptr;
    QComboBox *contest_ = nullptr;
    QLabel *partyALabel_ = nullptr;
    QComboBox *partyA_ = nullptr;
    QWidget *partyBBox_ = nullptr;
    QComboBox *partyB_ = nullptr;
    bool defaultsQueued_ = false;
    QFutureWatcher<std::optional<QString>> *choosing_ = nullptr;
    std::unique_ptr<ViewReaction> reaction_;
};

// The widget of an inspector line of kind SwingHeadline or ComparisonParty.
QWidget *makeComparisonHeadline(const SwingHeadlineData &data, QWidget *parent);
QWidget *makeComparisonPartyRow(const ComparisonPartyRowData &data, QWidget *parent);

} // namespace ballotra
