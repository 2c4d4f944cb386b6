/*
 * Builds the row widgets the inspector panel places in its column: label/value rows, vote rows,
 * section and list titles, and muted text. Two painted helpers, a round colour dot and a
 * percentage bar, plus a label helper that sets size, weight and plain-text format, serve the
 * public builders. Each widget lays out data given at construction and is not updated afterwards,
 * so new data means building a new widget.
 */
#include "modules/elections/inspector/vote_rows.h"

#include "modules/common/elided_label.h"
#include "modules/common/wrapped_label.h"
#include "modules/elections/inspector/breakdown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <tuple>

namespace ballotra {

namespace {

constexpr QRgb kNoPartyGrey = 0xFF9E9E9E;

class Dot : public QWidget {
public:
    Dot(QColor color, QWidget *parent) : QWidget(parent), color_(color) { setFixedSize(12, 12); }

protected:
    // The ellipse fills the fixed 12 px square, so the dot is a 12 px circle.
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

class Bar : public QWidget {
public:
    Bar(QColor color, double fraction, QWidget *parent) : QWidget(parent), color_(color), fraction_(fraction) {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The track is the window text colour at alpha 0x1F, roughly 12 % opacity, so it follows
        // the widget's palette instead of a fixed colour.
        QColor track = palette().color(QPalette::WindowText);
        track.setAlpha(0x1F);
        p.setBrush(track);
        p.drawRoundedRect(rect(), 2, 2);
        // Clamping keeps a percent above 100 or below 0 inside the track; e.g. 37.5 % arrives as
        // 0.375 and, at 200 px width, fills 75 px. At zero nothing is drawn over the track.
        const double fraction = std::clamp(fraction_, 0.0, 1.0);
        if (fraction > 0) {
            p.setBrush(color_);
            p.drawRoundedRect(QRectF(0, 0, width() * fraction, height()), 2, 2);
        }
    }

private:
    QColor color_;
    double fraction_;
};

QLabel *label(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent, bool muted = false) {
    auto *l = new QLabel(text, parent);
    // Plain text keeps a name containing markup such as "<b>" from being rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    if (muted) {
        l->setForegroundRole(QPalette::PlaceholderText);
    }
    return l;
}

} // namespace

InfoRow::InfoRow(const QString &labelText, const QString &value, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("infoRow"));
    // Screen readers get label and value as one string, e.g. "Turnout: 61.2%".
    setAccessibleName(labelText + QStringLiteral(": ") + value);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    // A long value (the districts of a precinct) is cut at the panel's edge, the label never.
    auto *name = label(labelText, 13, QFont::Normal, this);
    // A fixed horizontal policy holds the name at its size hint, while the value takes stretch 1
    // and absorbs any shortfall by eliding.
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(name);
    layout->addSpacing(8);
    auto *valueLabel = new ElidedLabel(value, this);
    QFont font = valueLabel->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    valueLabel->setFont(font);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setObjectName(QStringLiteral("infoValue"));
    layout->addWidget(valueLabel, 1);
}

VoteRow::VoteRow(const VoteRowData &data, QWidget *parent) : QWidget(parent), data_(data) {
    setObjectName(QStringLiteral("voteRow"));
    // Without a party the colour is the grey constant and the name "?", so a label "Smith" with no
    // party reads "Smith (?)".
    const QColor color = data.party ? data.party->color() : QColor::fromRgba(kNoPartyGrey);
    const QString partyName = data.party ? data.party->name : QStringLiteral("?");
    const QString text = data.label + QStringLiteral(" (") + partyName + QStringLiteral(")");
    setAccessibleName(text);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(3);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new Dot(color, this));
    auto *name = new ElidedLabel(text, this);
    QFont nameFont = name->font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(data.emphasised ? QFont::Bold : QFont::Normal);
    name->setFont(nameFont);
    name->setObjectName(QStringLiteral("voteLabel"));
    // The name elides but keeps at least 40 px, with the full text in the tooltip; the vote count
    // is a plain QLabel, so it is never shortened.
    name->setMinimumWidth(40);
    name->setToolTip(text);
    top->addWidget(name, 1);
    auto *votes = label(formatNumber(data.votes), 13, QFont::DemiBold, this);
    votes->setObjectName(QStringLiteral("voteCount"));
    top->addWidget(votes);
    column->addLayout(top);

    // A detail that is present but empty adds no line.
    if (data.detail && !data.detail->isEmpty()) {
        auto *detail = new ElidedLabel(*data.detail, this);
        QFont detailFont = detail->font();
        detailFont.setPixelSize(11);
        detail->setFont(detailFont);
        detail->setForegroundRole(QPalette::PlaceholderText);
        detail->setObjectName(QStringLiteral("voteDetail"));
        // The 20 px left margin equals the 12 px dot plus the 8 px row spacing, so the detail
        // starts under the name.
        detail->setContentsMargins(20, 0, 0, 0);
        column->addWidget(detail);
    }
    // The bar takes a 0..1 fraction, so percent 45 becomes 0.45.
    column->addWidget(new Bar(color, data.percent / 100.0, this));
    auto *percent = label(formatPercent(data.percent), 11, QFont::Normal, this, true);
    percent->setObjectName(QStringLiteral("votePercent"));
    percent->setAlignment(Qt::AlignRight);
    column->addWidget(percent);
}

QWidget *makeSectionTitle(const QString &title, const QString &caption, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 4);
    layout->setSpacing(0);
    // Each tuple gives text, pixel size, weight and muted flag: the title at 14 px bold, then the
    // caption at 11 px in the placeholder colour; both elide rather than wrap.
    for (auto [text, size, weight, muted] : {std::tuple{title, 14, QFont::Bold, false},
                                              std::tuple{caption, 11, QFont::Normal, true}}) {
        auto *line = new ElidedLabel(text, box);
        QFont font = line->font();
        font.setPixelSize(size);
        font.setWeight(weight);
        line->setFont(font);
        if (muted) {
            line->setForegroundRole(QPalette::PlaceholderText);
        }
        layout->addWidget(line);
    }
    return box;
}

QWidget *makeListTitle(const QString &title, QWidget *parent) {
    auto *l = label(title, 13, QFont::Bold, parent);
    // Top margin 8 and bottom 2 set the list title apart from the rows above and close to its own
    // rows.
    l->setContentsMargins(0, 8, 0, 2);
    l->setObjectName(QStringLiteral("listTitle"));
    return l;
}

QWidget *makeMutedText(const QString &text, bool bold, QWidget *parent) {
    // A WrappedLabel, so a long message wraps to the panel's width instead of being elided.
    auto *l = new WrappedLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(13);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    l->setFont(font);
    l->setForegroundRole(QPalette::PlaceholderText);
    l->setObjectName(QStringLiteral("mutedText"));
    return l;
}

} // namespace ballotra
