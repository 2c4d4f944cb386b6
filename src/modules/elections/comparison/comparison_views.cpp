/*
 * Turns the comparison rows into widgets and keeps two store-driven widgets in step: the notice
 * strip above the map and the pickers for the compared election, contest and parties. The notice
 * and the pickers each own a ViewReaction whose first lambda reads the store values they depend on
 * and whose second calls rebuild, which reads the same values with peek and refills its widgets.
 * The pickers write a choice to MapStateStore only when the user activates a menu item. When a
 * choice is missing they fill it one event-loop pass later, through scheduleDefaults and
 * applyDefaults. The default election is worked out on a worker thread, because telling a copy
 * apart may read whole database files.
 */
#include "modules/elections/comparison/comparison_views.h"

#include "modules/common/view_reaction.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/map/base_map_painter.h"
#include "providers/comparison_selection.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_palette.h"
#include "providers/map_state_store.h"
#include "providers/party_votes.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ballotra {

namespace {

// Colour of the notice: the warning text and icon, and the strip's background, which is paler
// while reading (0.06 alpha) than for a warning (0.12).
constexpr QRgb kAmber = 0xFFFFC107;

// Returns a copy, so a palette colour can be tinted without changing the palette it came from.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// 70 % of the text colour.
QColor softText(const QWidget *widget) { return withAlpha(widget->palette().color(QPalette::WindowText), 0.7); }

// An 11 px plain-text label whose colour is 70 % of the parent's text colour, or of its own when
// it has no parent.
QLabel *smallMuted(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("mutedText"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, softText(parent ? parent : label));
    label->setPalette(palette);
    return label;
}

// A filled circle of one colour and a fixed size, drawn antialiased with no outline; used as the
// party dot in a party row.
class Dot : public QWidget {
public:
    Dot(QColor color, int size, QWidget *parent) : QWidget(parent), color_(color) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(rect());
    }

private:
    QColor color_;
};

// A 3 px high strip across the row's width: a faint track in the text colour with the part up to
// the share filled in the party colour.
class ShareBar : public QWidget {
public:
    ShareBar(QColor color, double share, QWidget *parent) : QWidget(parent), color_(color), share_(share) {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(Qt::NoPen);
        // 0x1F of 255 is about 12 % of the text colour, so the track shows on both light and dark
        // backgrounds.
        p.setBrush(withAlpha(palette().color(QPalette::WindowText), 0x1F / 255.0));
        p.drawRect(rect());
        p.setBrush(color_);
        // The share is clamped to 0–1, so a value outside that range fills nothing or the whole
        // bar rather than overflowing; for a width of 200 px and a share of 0.35 the fill is 70 px
        // wide.
        p.drawRect(QRectF(0, 0, width() * std::clamp(share_, 0.0, 1.0), height()));
    }

private:
    QColor color_;
    double share_;
};

// The notice's 16 px icon: an hourglass while reading, else a warning sign.
class NoticeIcon : public QWidget {
public:
    explicit NoticeIcon(QWidget *parent) : QWidget(parent) { setFixedSize(16, 16); }
    // Stores the shape and colour and asks for a repaint; ComparisonNotice::rebuild calls it with
    // the same colour it gives the text.
    void set(bool hourglass, QColor color) {
        hourglass_ = hourglass;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The hourglass: two outlined triangles meeting at the centre (8, 8), with thicker
        // round-capped lines as its top and bottom.
        if (hourglass_) {
            path.moveTo(3, 1.5);
            path.lineTo(13, 1.5);
            path.lineTo(8, 8);
            path.lineTo(13, 14.5);
            path.lineTo(3, 14.5);
            path.lineTo(8, 8);
            path.closeSubpath();
            p.setPen(QPen(color_, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            p.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(3, 1.5), QPointF(13, 1.5));
            p.drawLine(QPointF(3, 14.5), QPointF(13, 14.5));
            return;
        }
        // The warning sign: a filled triangle with an exclamation mark drawn in the window colour,
        // so the mark reads as cut out of the triangle.
        path.moveTo(8, 1.5);
        path.lineTo(15, 14.5);
        path.lineTo(1, 14.5);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawPath(path);
        p.setPen(QPen(palette().color(QPalette::Window), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.3));
    }

private:
    bool hourglass_ = false;
    QColor color_;
};

// A 10 px transparent pixmap with a filled circle, used as the party icon in the party menus.
QIcon dotIcon(QRgb color) {
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(pixmap);
}

// A 12 px bold label for the picker captions ("vs: ", "Party: ", "Party B: ").
QLabel *boldLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// A 12 px combo box that resizes to its longest item; the object name lets tests and style sheets
// find it.
QComboBox *smallMenu(const QString &name, QWidget *parent) {
    auto *menu = new QComboBox(parent);
    menu->setObjectName(name);
    QFont font = menu->font();
    font.setPixelSize(12);
    menu->setFont(font);
    menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return menu;
}

} // namespace

// --- Headline and party rows ---------------------------------------------------------------------

SwingHeadlineView::SwingHeadlineView(const SwingHeadlineData &headline, QWidget *parent) : QWidget(parent) {
    // The object names here and on the labels below identify the parts of the headline for style
    // sheets and lookups.
    setObjectName(QStringLiteral("swingHeadline"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    auto *title = new QLabel(headline.title, this);
    title->setObjectName(QStringLiteral("swingTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *value = new QLabel(headline.value, this);
    value->setObjectName(QStringLiteral("swingValue"));
    value->setTextFormat(Qt::PlainText);
    QFont valueFont = value->font();
    valueFont.setPixelSize(34);
    valueFont.setWeight(QFont::Bold);
    value->setFont(valueFont);
    if (headline.color) {
        // The swing colours run from white, so the number sits on a chip of the map's
        // background: it reads as on the map in the light theme too.
        QPalette palette = value->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(*headline.color));
        value->setPalette(palette);
        value->setStyleSheet(QStringLiteral("QLabel#swingValue { color: %1; background-color: %2; border-radius: 6px; "
                                            "padding: 0px 8px; }")
                                 .arg(QColor::fromRgba(*headline.color).name(QColor::HexRgb),
                                      QColor::fromRgba(kMapBackground).name(QColor::HexRgb)));
    }
    // Left-aligned without stretch, so the coloured chip is only as wide as the number and its
    // padding.
    column->addWidget(value, 0, Qt::AlignLeft);
    // detail is set only in two-party mode and versus only with a counterpart, so either line may
    // be absent.
    if (headline.detail) {
        auto *detail = smallMuted(*headline.detail, this);
        detail->setObjectName(QStringLiteral("swingDetail"));
        column->addWidget(detail);
    }
    if (headline.versus) {
        auto *versus = smallMuted(*headline.versus, this);
        versus->setObjectName(QStringLiteral("swingVersus"));
        versus->setWordWrap(true);
        column->addWidget(versus);
    }
}

ComparisonPartyRow::ComparisonPartyRow(const ComparisonPartyRowData &row, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("comparisonPartyRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(3);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new Dot(QColor::fromRgba(row.color), 10, this));
    // The plain text (party and candidates) serves as tooltip and accessible name, since the label
    // itself shows rich text.
    QString text = row.party;
    auto *name = new QLabel(this);
    name->setObjectName(QStringLiteral("partyName"));
    name->setTextFormat(Qt::RichText);
    const QColor soft = softText(this);
    // Both the party name and the candidates are HTML-escaped before going into the rich text, so
    // a name holding "<" or "&" shows as written.
    const QString nameHtml = row.emphasised
                                 ? QStringLiteral("<b>%1</b>").arg(row.party.toHtmlEscaped())
                                 : QStringLiteral("<span style=\"color:%1\">%2</span>")
                                       .arg(soft.name(QColor::HexArgb), row.party.toHtmlEscaped());
    QString html = nameHtml;
    if (!row.candidates.isEmpty()) {
        html += QStringLiteral("&nbsp;&nbsp;<span style=\"font-size:11px; color:%1\">%2</span>")
                    .arg(soft.name(QColor::HexArgb), row.candidates.toHtmlEscaped());
        text += QStringLiteral("  ") + row.candidates;
    }
    name->setText(html);
    name->setToolTip(text);
    name->setAccessibleName(text);
    name->setMinimumWidth(40);
    // Ignored horizontal size policy with a 40 px minimum lets a long name be cut short, so the
    // votes and the fixed 46 px share column always keep their place.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(name, 1);
    auto *votes = new QLabel(formatNumber(row.votes), this);
    votes->setObjectName(QStringLiteral("partyVotes"));
    QFont semi = votes->font();
    semi.setWeight(QFont::DemiBold);
    votes->setFont(semi);
    line->addWidget(votes);
    // row.share is a fraction, so it is scaled to a percentage first: a share of 0.423 is passed
    // as 42.3.
    auto *share = new QLabel(formatPercent(row.share * 100), this);
    share->setObjectName(QStringLiteral("partyShare"));
    share->setFixedWidth(46);
    share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(share);
    column->addLayout(line);
    column->addWidget(new ShareBar(QColor::fromRgba(row.color), row.share, this));
}

// The widget factory for an inspector line of kind SwingHeadline; the parent takes ownership.
QWidget *makeComparisonHeadline(const SwingHeadlineData &data, QWidget *parent) {
    return new SwingHeadlineView(data, parent);
}

QWidget *makeComparisonPartyRow(const ComparisonPartyRowData &data, QWidget *parent) {
    return new ComparisonPartyRow(data, parent);
}

// --- Notice --------------------------------------------------------------------------------------

ComparisonNotice::ComparisonNotice(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    // Hidden until rebuild finds a message, so the strip takes no space when there is nothing to
    // say.
    setObjectName(QStringLiteral("comparisonNotice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto *icon = new NoticeIcon(this);
    icon_ = icon;
    row->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("comparisonNoticeText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    QFont font = text_->font();
    font.setPixelSize(12);
    text_->setFont(font);
    row->addWidget(text_, 1);
    setVisible(false);

    MapDataStore &mapData = stores_.mapData();
    // The first lambda calls resolveComparison only for the reads it makes and drops the result;
    // rebuild calls it again untracked to get the selection.
    reaction_ = std::make_unique<ViewReaction>(this, [&mapData] { (void)mapData.resolveComparison(); }, [this] { rebuild(); });
    // Flushed at once, so a message that already applies shows when the notice is created.
    reaction_->flush();
}

ComparisonNotice::~ComparisonNotice() = default;

// Empty while the strip is hidden, even though the label keeps its widget state.
QString ComparisonNotice::message() const { return isHidden() ? QString() : text_->text(); }

void ComparisonNotice::flush() { reaction_->flush(); }

void ComparisonNotice::rebuild() {
    const ComparisonSelection selection = reactive::untracked([&] { return stores_.mapData().resolveComparison(); });
    // No message: the text is cleared and the strip hidden, which also leaves loading_ as it was.
    if (!selection.message) {
        text_->clear();
        setVisible(false);
        return;
    }
    // Kept in a member because paintEvent chooses the background tint from it and isLoadingNotice
    // reports it.
    loading_ = selection.loading;
    // Reading shows in the muted text colour with the hourglass; anything else in amber with the
    // warning sign.
    const QColor foreground = loading_ ? softText(this) : QColor::fromRgba(kAmber);
    text_->setText(*selection.message);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, foreground);
    text_->setPalette(palette);
    // icon_ is always the NoticeIcon made in the constructor, so the cast holds.
    static_cast<NoticeIcon *>(icon_)->set(loading_, foreground);
    setVisible(true);
    update();
}

void ComparisonNotice::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), withAlpha(QColor::fromRgba(kAmber), loading_ ? 0.06 : 0.12));
}

// --- Pickers -------------------------------------------------------------------------------------

ComparisonPickers::ComparisonPickers(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("comparisonPickers"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(boldLabel(QStringLiteral("vs: "), this));
    election_ = smallMenu(QStringLiteral("comparisonElectionMenu"), this);
    election_->setAccessibleName(QStringLiteral("Compared election"));
    row->addWidget(election_);
    contest_ = smallMenu(QStringLiteral("comparisonContestMenu"), this);
    contest_->setAccessibleName(QStringLiteral("Compared contest"));
    row->addWidget(contest_);
    partyALabel_ = boldLabel(QStringLiteral("Party: "), this);
    row->addSpacing(8);
    row->addWidget(partyALabel_);
    partyA_ = smallMenu(QStringLiteral("comparisonPartyAMenu"), this);
    partyA_->setPlaceholderText(QStringLiteral("party"));
    partyALabel_->setBuddy(partyA_);
    row->addWidget(partyA_);
    partyBBox_ = new QWidget(this);
    auto *partyBRow = new QHBoxLayout(partyBBox_);
    partyBRow->setContentsMargins(8, 0, 0, 0);
    partyBRow->setSpacing(6);
    auto *partyBLabel = boldLabel(QStringLiteral("Party B: "), partyBBox_);
    partyB_ = smallMenu(QStringLiteral("comparisonPartyBMenu"), partyBBox_);
    partyB_->setPlaceholderText(QStringLiteral("party"));
    partyB_->setAccessibleName(QStringLiteral("Party B"));
    partyBLabel->setBuddy(partyB_);
    partyBRow->addWidget(partyBLabel);
    partyBRow->addWidget(partyB_);
    row->addWidget(partyBBox_);

    // QComboBox::activated is emitted only for user choices, so the setCurrentIndex calls in
    // rebuild never write back to the state.
    MapStateStore &state = stores_.mapState();
    connect(election_, &QComboBox::activated, this,
            [this, &state](int index) { state.setComparisonElection(election_->itemText(index)); });
    connect(contest_, &QComboBox::activated, this,
            [this, &state](int index) { state.setComparisonContestLabel(contest_->itemData(index).toString()); });
    connect(partyA_, &QComboBox::activated, this,
            [this, &state](int index) { state.setComparisonPartyA(partyA_->itemData(index).toString()); });
    connect(partyB_, &QComboBox::activated, this,
            [this, &state](int index) { state.setComparisonPartyB(partyB_->itemData(index).toString()); });

    MapDataStore &mapData = stores_.mapData();
    ElectionStore &elections = stores_.election();
    // rebuild reads each of these with peek, so this list is what the pickers react to: a value
    // rebuild or scheduleDefaults starts reading must be added here too.
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [&state, &mapData, &elections] {
            (void)state.fillMode().get();
            (void)state.comparisonElection().get();
            (void)state.comparisonContestLabel().get();
            (void)state.comparisonPartyA().get();
            (void)state.comparisonPartyB().get();
            (void)mapData.parties().get();
            (void)mapData.selectedContest().get();
            (void)mapData.comparisonContests().get();
            (void)mapData.comparisonContest().get();
            (void)mapData.comparisonParties().get();
            (void)mapData.comparisonLoading().get();
            (void)state.palette().get();
            (void)elections.selectedElection().get();
        },
        [this] { rebuild(); });
    reaction_->flush();
}

ComparisonPickers::~ComparisonPickers() = default;

void ComparisonPickers::flush() { reaction_->flush(); }

// An unchanged list returns early, so the fill-mode row can pass the same list again without
// refilling the menus.
void ComparisonPickers::setElections(const QStringList &elections) {
    if (elections == elections_) {
        return;
    }
    elections_ = elections;
    rebuild();
}

void ComparisonPickers::rebuild() {
    MapStateStore &state = stores_.mapState();
    MapDataStore &mapData = stores_.mapData();
    // All reads here use peek, so refilling the menus adds no dependency of its own.
    const FillMode mode = state.fillMode().peek();
    const bool twoParty = mode == FillMode::twoPartyComparison;
    const std::optional<QString> &chosenElection = state.comparisonElection().peek();
    // A stored election that is not in the current list counts as unchosen: the menu shows its
    // placeholder and the party menus mark nothing as n/a.
    const bool chosen = chosenElection && elections_.contains(*chosenElection);
    const std::optional<QString> &current = stores_.election().selectedElection().peek();

    election_->clear();
    election_->addItems(elections_);
    election_->setPlaceholderText(QStringLiteral("election"));
    // An index of -1 leaves the menu blank with its placeholder, both here and for the contest and
    // party menus below.
    election_->setCurrentIndex(chosen ? static_cast<int>(elections_.indexOf(*chosenElection)) : -1);

    contest_->clear();
    const auto &shown = mapData.selectedContest().peek();
    for (const ElectionContest &contest : mapData.comparisonContests().peek()) {
        // When the compared election is the one shown, the contest shown is left out, since it
        // would be compared with itself.
        if (chosen && chosenElection == current && shown && contest.label() == shown->label()) {
            continue;
        }
        contest_->addItem(contest.label(), contest.label());
    }
    // "loading…" stands in the contest menu while the compared election's contests are being read;
    // otherwise the placeholder is "type".
    contest_->setPlaceholderText(chosen && mapData.comparisonLoading().peek() ? QStringLiteral("loading\u2026")
                                                                             : QStringLiteral("type"));
    const auto &label = state.comparisonContestLabel().peek();
    // findData gives -1 for a stored label that is not listed (for example the skipped shown
    // contest), which blanks the menu.
    contest_->setCurrentIndex(label ? contest_->findData(*label) : -1);

    partyALabel_->setText(twoParty ? QStringLiteral("Party A: ") : QStringLiteral("Party: "));
    partyA_->setAccessibleName(partyALabel_->text().trimmed());
    partyBBox_->setVisible(twoParty);
    // The parties that ran in the compared contest; empty when no compared election is chosen.
    const QSet<QString> ran = chosen ? mapData.comparisonParties().peek() : QSet<QString>();
    // Parties are marked n/a only once the compared contest is known, so nothing is greyed while
    // it is missing or loading.
    const bool known = chosen && mapData.comparisonContest().peek().has_value();
    const QColor muted = softText(this);
    // Both menus list the same parties, in store order, with the party id as item data.
    for (QComboBox *menu : {partyA_, partyB_}) {
        menu->clear();
        for (const auto &[id, party] : mapData.parties().peek()) {
            const bool absent = known && !ran.contains(party.name);
            // The dots match the map's palette.
            menu->addItem(dotIcon(paletteColor(state.palette().peek(), party.colorValue)), absent ? party.name + QStringLiteral(" (n/a)") : party.name, id);
            // The muted colour makes an n/a party look disabled, but it stays selectable.
            if (absent) {
                menu->setItemData(menu->count() - 1, muted, Qt::ForegroundRole);
            }
        }
    }
    const auto &a = state.comparisonPartyA().peek();
    const auto &b = state.comparisonPartyB().peek();
    partyA_->setCurrentIndex(a ? partyA_->findData(*a) : -1);
    partyB_->setCurrentIndex(b ? partyB_->findData(*b) : -1);
    // Called after every refill, so a choice that just became invalid (a party no longer listed,
    // say) gets a default.
    scheduleDefaults();
}

void ComparisonPickers::scheduleDefaults() {
    MapStateStore &state = stores_.mapState();
    const std::optional<QString> &election = state.comparisonElection().peek();
    // The same test as rebuild: a stored election not in the list needs a default.
    const bool chosen = election && elections_.contains(*election);
    QStringList ids;
    for (const auto &[id, party] : stores_.mapData().parties().peek()) {
        ids << id;
    }
    const auto &a = state.comparisonPartyA().peek();
    const auto &b = state.comparisonPartyB().peek();
    bool needed = false;
    // Without a valid election, defaults are needed whenever there is an election to pick; the
    // parties wait until one is chosen.
    if (!chosen) {
        needed = !elections_.isEmpty();
    } else if (!ids.isEmpty()) {
        const bool aOk = a && ids.contains(*a);
        const bool bOk = b && ids.contains(*b) && b != a;
        // Single-party mode needs only a valid A; otherwise B must also be valid and differ from
        // A.
        needed = !(aOk && (state.fillMode().peek() == FillMode::singlePartyComparison || bOk));
    }
    // defaultsQueued_ keeps several rebuilds in one pass from queuing more than one applyDefaults.
    if (!needed || defaultsQueued_) {
        return;
    }
    defaultsQueued_ = true;
    QPointer<ComparisonPickers> self(this);
    // The zero-delay timer runs applyDefaults on a later event-loop pass, so the state is written
    // outside the rebuild that found the gap; the QPointer also guards against the widget being
    // gone by then.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->defaultsQueued_ = false;
            self->applyDefaults();
        }
    });
}

namespace {

// The year an election's name carries (its first four-digit number from 1776 to 2199), or none.
std::optional<int> electionYear(const QString &name) {
    // Matches 1700–2199 with no digit on either side, so "Ward 12345" gives none and "General
    // 2022" gives 2022.
    static const QRegularExpression year(QStringLiteral("(?<![0-9])(1[7-9][0-9]{2}|2[01][0-9]{2})(?![0-9])"));
    const QRegularExpressionMatch match = year.match(name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int value = match.captured(1).toInt();
    // Only the first match counts: a first match from 1700 to 1775 yields none even if a later
    // year follows.
    return value >= 1776 ? std::optional<int>(value) : std::nullopt;
}

// True when both files exist and hold the same bytes. Files of different sizes are told apart
// without reading them.
bool sameBytes(const QString &a, const QString &b) {
    QFile left(a);
    QFile right(b);
    // QFile::size needs no open file, so different sizes return false without reading; a file that
    // fails to open also returns false.
    if (left.size() != right.size() || !left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly)) {
        return false;
    }
    // 1 MiB per read; equal sizes mean both files give the same number of chunks.
    constexpr qint64 kChunk = 1 << 20;
    while (!left.atEnd()) {
        if (left.read(kChunk) != right.read(kChunk)) {
            return false;
        }
    }
    // Both ends reached together confirms the two files held the same number of bytes.
    return right.atEnd();
}

} // namespace

// Read on the UI thread, since it goes through the stores, so the worker gets only plain values.
ComparisonPickers::DefaultElectionInputs ComparisonPickers::defaultElectionInputs() const {
    ElectionStore &elections = stores_.election();
    DefaultElectionInputs inputs;
    inputs.current = elections.selectedElection().peek();
    inputs.elections = elections_;
    const std::optional<ElectionSubItem> &item = elections.selectedSubItem().peek();
    // The file of the selected sub-item in the current election; the same file name is looked up
    // in every comparable election.
    const std::optional<QString> file = item ? item->dbName : std::nullopt;
    // Without a current election or file, no paths are collected and defaultElectionOf skips the
    // copy test.
    if (inputs.current && file) {
        inputs.currentPath = elections.databases().databasePath(*inputs.current, *file);
        for (const QString &candidate : elections_) {
            if (const std::optional<QString> path = elections.databases().databasePath(candidate, *file)) {
                // Only elections that have a path for this file get an entry; the others are never
                // treated as copies.
                inputs.paths.insert(candidate, *path);
            }
        }
    }
    return inputs;
}

std::optional<QString> ComparisonPickers::defaultElectionOf(const DefaultElectionInputs &inputs) {
    // An election name without a year leaves currentYear empty, and then the first remaining
    // election in list order is taken.
    const std::optional<int> currentYear = inputs.current ? electionYear(*inputs.current) : std::nullopt;
    // Another election whose file is a copy of this one compares nothing.
    QStringList others;
    for (const QString &candidate : inputs.elections) {
        if (candidate == inputs.current) {
            continue;
        }
        const auto path = inputs.paths.constFind(candidate);
        // A byte-identical file means the other election holds the same data, so it is skipped.
        if (inputs.currentPath && path != inputs.paths.cend() && sameBytes(*inputs.currentPath, *path)) {
            continue;
        }
        others << candidate;
    }
    // The nearest earlier one; without years, the first in list order.
    std::optional<QString> pick;
    std::optional<int> pickYear;
    if (currentYear) {
        for (const QString &candidate : others) {
            const std::optional<int> year = electionYear(candidate);
            // The largest year below the current one wins; with a current of 2022 and others of
            // 2018, 2020 and 2024, 2020 is picked, and a later election with the same year does
            // not replace it.
            if (year && *year < *currentYear && (!pickYear || *year > *pickYear)) {
                pick = candidate;
                pickYear = year;
            }
        }
    }
    if (!pick && !others.isEmpty()) {
        pick = others.first();
    }
    // Only the current election is left: another contest of it.
    if (!pick && !inputs.elections.isEmpty()) {
        pick = inputs.elections.first();
    }
    return pick;
}

void ComparisonPickers::chooseDefaultElection() {
    // A worker is already running; its finished handler re-checks the inputs and starts again if
    // they changed.
    if (choosing_ != nullptr) {
        return;
    }
    // Telling a copy from another election may read two whole databases: on a worker, so the
    // window keeps answering. The answer counts only while what it was worked out from holds.
    DefaultElectionInputs inputs = defaultElectionInputs();
    choosing_ = new QFutureWatcher<std::optional<QString>>(this);
    // inputs is captured by value, so the handler can compare what the worker used with what holds
    // now.
    connect(choosing_, &QFutureWatcher<std::optional<QString>>::finished, this, [this, inputs] {
        const std::optional<QString> pick = choosing_->result();
        choosing_->deleteLater();
        choosing_ = nullptr;
        MapStateStore &state = stores_.mapState();
        const std::optional<QString> &election = state.comparisonElection().peek();
        // The answer is dropped if comparison mode was left or a valid election was chosen while
        // the worker ran.
        if (!isComparisonFillMode(state.fillMode().peek()) || (election && elections_.contains(*election))) {
            return;
        }
        const DefaultElectionInputs now = defaultElectionInputs();
        // The current election, the list or the current file changed meanwhile, so the pick may be
        // stale and is worked out again.
        if (now.current != inputs.current || now.elections != inputs.elections || now.currentPath != inputs.currentPath) {
            chooseDefaultElection();
            return;
        }
        // The pick may be none, for an empty list, which leaves the election unset.
        state.setComparisonElection(pick);
    });
    choosing_->setFuture(QtConcurrent::run([inputs = std::move(inputs)] { return defaultElectionOf(inputs); }));
}

QStringList ComparisonPickers::partiesByStatewideVotes() const {
    MapDataStore &mapData = stores_.mapData();
    const PartiesById &parties = mapData.parties().peek();
    QHash<QString, qint64> votesByName;
    // Read untracked, so asking for the statewide summary adds no dependency here; without a
    // summary every party counts 0 votes and keeps store order.
    if (const std::optional<PrecinctVoteSummary> summary = reactive::untracked([&] { return mapData.stateVoteSummary(); })) {
        for (const auto &[name, votes] : partyVotesIn(mapData, *summary)) {
            votesByName.insert(name, votes);
        }
    }
    QStringList ids;
    for (const auto &[id, party] : parties) {
        ids << id;
    }
    // stable_sort keeps store order among parties with equal votes, including all parties that
    // have no votes.
    std::stable_sort(ids.begin(), ids.end(), [&](const QString &a, const QString &b) {
        return votesByName.value(parties.find(a)->name) > votesByName.value(parties.find(b)->name);
    });
    return ids;
}

void ComparisonPickers::applyDefaults() {
    MapStateStore &state = stores_.mapState();
    MapDataStore &mapData = stores_.mapData();
    const FillMode mode = state.fillMode().peek();
    // Defaults apply only in a comparison fill mode; a timer queued earlier does nothing once the
    // mode has changed.
    if (!isComparisonFillMode(mode)) {
        return;
    }
    const std::optional<QString> &election = state.comparisonElection().peek();
    // The parties wait until an election is set; the reaction re-runs rebuild when the worker's
    // pick lands, and that schedules the party defaults.
    if (!election || !elections_.contains(*election)) {
        chooseDefaultElection();
        return;
    }
    const PartiesById &parties = mapData.parties().peek();
    const QSet<QString> &ran = mapData.comparisonParties().peek();
    // The parties by their statewide votes in this contest, most first: party A is the leading
    // one and party B the other of the two leading ones, among those that ran in the compared
    // contest where any did.
    const QStringList ranked = partiesByStatewideVotes();
    // The first ranked id other than `other` that ran in the compared contest, any id when that
    // set is empty, else the first such id that did not run; with ranked [R, D, L] and only D and
    // L running, A is D and B is L.
    const auto firstParty = [&](const std::optional<QString> &other) -> std::optional<QString> {
        std::optional<QString> fallback;
        for (const QString &id : ranked) {
            if (other && id == *other) {
                continue;
            }
            if (ran.isEmpty() || ran.contains(parties.find(id)->name)) {
                return id;
            }
            if (!fallback) {
                fallback = id;
            }
        }
        return fallback;
    };
    std::optional<QString> a = state.comparisonPartyA().peek();
    // An A that is unset or no longer among the parties is replaced; a valid A the user chose is
    // kept.
    if (!a || !parties.find(*a)) {
        a = firstParty(std::nullopt);
        state.setComparisonPartyA(a);
    }
    if (mode == FillMode::singlePartyComparison) {
        return;
    }
    const std::optional<QString> &b = state.comparisonPartyB().peek();
    // B is kept when it is a listed party and differs from A, which here may be the A just set.
    if (b && parties.find(*b) && b != a) {
        return;
    }
    state.setComparisonPartyB(firstParty(a));
}

} // namespace ballotra
