/*
 * Builds the Account card: either the signed-in user with a Sign out button, or a "Not signed in"
 * note with a Sign in button. rebuild runs from the constructor and from each AuthStore
 * notification, through a listener that the destructor removes. It replaces the whole card only on
 * the first call or when the signed-in state flips; otherwise it only updates whether the action
 * button is enabled, based on isAuthBusy. The tonal button takes its colours from the current
 * theme, and they are reapplied when the palette changes.
 */
#include "modules/auth/account_section.h"

#include "modules/auth/auth_style.h"
#include "modules/auth/user_avatar.h"
#include "modules/auth/user_menu_button.h"
#include "providers/auth_store.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// The glyph is drawn at 36 pixels, twice the 18-pixel icon size the button sets, so the icon is
// scaled down, never up.
QIcon glyphIcon(auth::Glyph glyph, const QColor &color) {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    auth::paintGlyph(p, glyph, QRectF(0, 0, 36, 36), color);
    p.end();
    return QIcon(pixmap);
}

// A tonal button: secondary container background, its on-colour text. Styled again when
// the theme changes.
void styleTonal(QPushButton *button, auth::Glyph glyph) {
    const ColorScheme c = auth::currentTheme().colors();
    button->setIcon(glyphIcon(glyph, c.onSecondaryContainer));
    // Colours go in as #AARRGGBB so the translucent disabled colours keep their alpha. On hover,
    // darker(106) lowers the container's value by a factor of 1.06.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                                         " padding: 8px 18px; font-size: 13px; font-weight: 600; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(c.secondaryContainer.name(QColor::HexArgb),
                                   c.onSecondaryContainer.name(QColor::HexArgb),
                                   c.secondaryContainer.darker(106).name(QColor::HexArgb),
                                   withOpacity(c.onSurface, 0.12).name(QColor::HexArgb),
                                   withOpacity(c.onSurface, 0.38).name(QColor::HexArgb)));
}

QPushButton *tonalButton(const QString &text, auth::Glyph glyph, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFixedHeight(36); // the 18 px radius needs the full height to round the ends
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    styleTonal(button, glyph);
    return button;
}

QLabel *plainLabel(const QString &text, const char *name, QWidget *parent) {
    auto *label = new QLabel(parent);
    // Plain text shows a display name or provider name that contains markup characters literally,
    // instead of reading it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

AccountSection::AccountSection(AuthStore &store, QWidget *parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("accountSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("Account").toUpper(), this);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(heading);
    rebuild();
    listenerId_ = store_.addListener([this] { rebuild(); });
}

// The listener captures this, so it is removed before the widget goes.
AccountSection::~AccountSection() { store_.removeListener(listenerId_); }

void AccountSection::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // action_ is null only until the first rebuild. styling_ makes any PaletteChange raised while
    // styleAction runs be ignored, so restyling cannot re-enter itself.
    if (!styling_ && action_ != nullptr && event->type() == QEvent::PaletteChange) {
        styleAction();
    }
}

void AccountSection::styleAction() {
    styling_ = true;
    styleTonal(action_, signedIn_ ? auth::Glyph::Logout : auth::Glyph::Login);
    styling_ = false;
}

void AccountSection::rebuild() {
    const bool signedIn = store_.user().has_value();
    // built_ forces the first call to build. After that, only a change such as false to true on
    // sign-in replaces the card; a change in the busy state alone only reaches the setEnabled at
    // the end.
    if (!built_ || signedIn != signedIn_) {
        built_ = true;
        signedIn_ = signedIn;
        // The old card leaves the layout and is hidden at once, but it is deleted later. rebuild
        // may run while a click on the old card's button is still being handled.
        if (card_ != nullptr) {
            layout()->removeWidget(card_);
            card_->hide();
            card_->deleteLater();
        }
        auto *card = new QFrame(this);
        card->setObjectName(QStringLiteral("card"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        if (signedIn) {
            row->addWidget(new UserAvatar(store_, 20, card));
            texts->addWidget(plainLabel(store_.displayName(), "rowTitle", card));
            texts->addWidget(plainLabel(QStringLiteral("Signed in with ") + store_.providerName(), "rowSubtitle", card));
            action_ = tonalButton(QStringLiteral("Sign out"), auth::Glyph::Logout, card);
            action_->setObjectName(QStringLiteral("accountSignOut"));
            // window() is read at click time, so the top-level window the section sits in is
            // passed then.
            connect(action_, &QPushButton::clicked, this, [this] { confirmSignOut(window(), store_); });
        } else {
            row->addWidget(new auth::GlyphView(auth::Glyph::Person, 22, QPalette::PlaceholderText, card));
            texts->addWidget(plainLabel(QStringLiteral("Not signed in"), "rowTitle", card));
            auto *subtitle = plainLabel(QStringLiteral("Everything works without an account. Sign in with Apple or "
                                                       "Google if you prefer."),
                                        "rowSubtitle", card);
            subtitle->setWordWrap(true);
            texts->addWidget(subtitle);
            action_ = tonalButton(QStringLiteral("Sign in"), auth::Glyph::Login, card);
            action_->setObjectName(QStringLiteral("accountSignIn"));
            connect(action_, &QPushButton::clicked, this, [this] { store_.showSignIn(); });
        }
        // A stretch of 1 gives the texts the spare width, so the subtitle wraps while the button
        // keeps its size at the right, vertically centred.
        row->addLayout(texts, 1);
        row->addWidget(action_, 0, Qt::AlignVCenter);
        card_ = card;
        layout()->addWidget(card_);
    }
    // This runs on every notification, even when the card was kept, so the button is disabled
    // while the store reports it is busy.
    action_->setEnabled(!store_.isAuthBusy());
}

} // namespace ballotra
