/*
 * Builds the sign-in screen and keeps it in step with the account store. The constructor lays out
 * a centred card, wires each button to a store call, styles the widgets, runs sync once and then
 * registers sync as a listener, which the destructor removes. sync switches the status line: while
 * a step runs it disables the Google and continue buttons and shows the spinner, otherwise it
 * shows the store's error text. applyStyle turns the current theme into style sheets and reruns on
 * palette or style changes.
 */
#include "modules/auth/sign_in_page.h"

#include "core/platform/program_settings.h"
#include "modules/auth/auth_style.h"
#include "modules/common/icons.h"
#include "modules/common/url_opener.h"
#include "providers/auth_store.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// Apple's button: 44 high, corner radius 8, logo at the left; white on a dark theme,
// black on a light one. It stays enabled while a step runs (the page ignores the press).
class AppleButton : public QAbstractButton {
public:
    explicit AppleButton(QWidget *parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Sign in with Apple"));
        setAccessibleName(text());
        setObjectName(QStringLiteral("appleButton"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(44);
        setMinimumWidth(200);
    }
    QSize sizeHint() const override { return QSize(320, 44); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = auth::currentTheme().brightness() == Brightness::Dark;
        const QColor background = dark ? QColor(Qt::white) : QColor(Qt::black);
        const QColor foreground = dark ? QColor(Qt::black) : QColor(Qt::white);
        QColor fill = background;
        if (isDown()) {
            fill = dark ? fill.darker(112) : fill.lighter(160);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // The half-pixel inset keeps the antialiased edge inside the widget; the focus ring below
        // is inset 1 with a 2-pixel pen for the same reason.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(auth::currentTheme().colors().primary, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        // The logo sits 14 pixels from the left and is centred vertically: with the fixed height
        // of 44 its 20-pixel box starts at (44 − 20) / 2 = 12. The text is centred across the
        // whole button, independent of the logo.
        auth::paintGlyph(p, auth::Glyph::AppleLogo, QRectF(14, (height() - 20) / 2.0, 20, 20), foreground);
        QFont font = p.font();
        font.setPixelSize(15);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(foreground);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QIcon googleIcon() {
    // The glyph is drawn at 40×40 and the button shows it at 20×20 through setIconSize, so it is
    // scaled down; the black passed in is ignored because the G keeps its own colours.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    auth::paintGlyph(p, auth::Glyph::GoogleG, QRectF(0, 0, 40, 40), Qt::black);
    p.end();
    return QIcon(pixmap);
}

} // namespace

SignInPage::SignInPage(AuthStore &store, QWidget *parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("card"));
    // With the stretches on both sides of the row these limits keep the card between 300 and 380
    // pixels wide and centred; the stretches above and below centre it vertically.
    card_->setMaximumWidth(380);
    card_->setMinimumWidth(300);
    card_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(card_);
    column->setContentsMargins(28, 28, 28, 16);
    column->setSpacing(12);

    // 1. Product.
    column->addWidget(new icons::IconView(icons::Glyph::Ballot, 48, icons::Tone::Accent, card_), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Ballotra"), card_);
    title->setObjectName(QStringLiteral("signInTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *blurb = new QLabel(QStringLiteral("Explore U.S. election results precinct by precinct. Sign in, or continue "
                                            "without an account."),
                             card_);
    blurb->setObjectName(QStringLiteral("signInBlurb"));
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignCenter);
    blurb->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(blurb);
    column->addSpacing(8);

    // 2. Google.
    google_ = new QPushButton(googleIcon(), QStringLiteral("Sign in with Google"), card_);
    google_->setObjectName(QStringLiteral("googleButton"));
    google_->setIconSize(QSize(20, 20));
    google_->setFixedHeight(44);
    google_->setCursor(Qt::PointingHandCursor);
    // sync disables this button while a step runs, so unlike the Apple button below it needs no
    // busy check.
    connect(google_, &QPushButton::clicked, this, [this] { store_.signInWithGoogle(); });
    column->addWidget(google_);

    // 3. Apple.
    apple_ = new AppleButton(card_);
    connect(apple_, &QAbstractButton::clicked, this, [this] {
        // The Apple button is never disabled, so a press during a running step reaches this lambda
        // and is dropped here.
        if (!store_.isAuthBusy()) {
            store_.signInWithApple();
        }
    });
    column->addWidget(apple_);

    // 4. Status line, 36 high.
    auto *status = new QWidget(card_);
    status->setObjectName(QStringLiteral("statusLine"));
    // The fixed height keeps the card from changing size when the line switches between the
    // spinner, an empty label and a wrapped error.
    status->setFixedHeight(36);
    auto *stack = new QStackedLayout(status);
    // The holder keeps the spinner at 20×20 and centred instead of letting the stack stretch it;
    // sync finds the holder again through spinner_->parentWidget().
    auto *spinnerHolder = new QWidget(status);
    auto *spinnerLayout = new QHBoxLayout(spinnerHolder);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new auth::Spinner(20, spinnerHolder);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    error_ = new QLabel(status);
    error_->setObjectName(QStringLiteral("signInError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    stack->addWidget(error_);
    stack->addWidget(spinnerHolder);
    column->addWidget(status);

    // 5. Continue without an account.
    continue_ = new QPushButton(QStringLiteral("Continue without signing in"), card_);
    continue_->setObjectName(QStringLiteral("continueButton"));
    continue_->setFlat(true);
    continue_->setCursor(Qt::PointingHandCursor);
    connect(continue_, &QPushButton::clicked, this, [this] { store_.continueWithoutSigningIn(); });
    column->addWidget(continue_, 0, Qt::AlignHCenter);

    // 6. Privacy policy.
    privacy_ = new QPushButton(QStringLiteral("Privacy Policy"), card_);
    privacy_->setObjectName(QStringLiteral("privacyButton"));
    privacy_->setFlat(true);
    privacy_->setCursor(Qt::PointingHandCursor);
    connect(privacy_, &QPushButton::clicked, this, [] { openUrl(QUrl(ProgramSettings::privacyPolicyUrl())); });
    column->addWidget(privacy_, 0, Qt::AlignHCenter);

    row->addWidget(card_, 1);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    // Every widget exists before the listener is added, so a notification can reach sync only once
    // everything it touches is built; the direct sync call shows the store's state at
    // construction.
    applyStyle();
    sync();
    listenerId_ = store_.addListener([this] { sync(); });
}

// Removing the listener stops the store from calling sync on a deleted page.
SignInPage::~SignInPage() { store_.removeListener(listenerId_); }

// isVisibleTo asks whether the widget would be visible were the page shown, so the answer does not
// depend on the page being on screen; while the spinner page is current the label is hidden and ""
// comes back.
QString SignInPage::statusText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

bool SignInPage::busyShown() const { return spinner_->isVisibleTo(this); }

void SignInPage::sync() {
    const bool busy = store_.isAuthBusy();
    google_->setEnabled(!busy);
    continue_->setEnabled(!busy);
    // The cast holds because error_ was created as a child of the status widget, whose layout is
    // the QStackedLayout.
    auto *stack = static_cast<QStackedLayout *>(error_->parentWidget()->layout());
    if (busy) {
        // Switching pages hides the other one, and hiding or showing the holder stops or starts
        // the spinner's timer through its hide and show events.
        stack->setCurrentWidget(spinner_->parentWidget());
    } else {
        // With no error in the store the label gets an empty string, so the line is blank rather
        // than showing an old message.
        error_->setText(store_.errorText().value_or(QString()));
        stack->setCurrentWidget(error_);
    }
}

void SignInPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // styling_ is set while applyStyle runs, so a change event raised by its own style sheet calls
    // does not start it again.
    if (!styling_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        applyStyle();
    }
}

void SignInPage::applyStyle() {
    styling_ = true;
    const AppTheme theme = auth::currentTheme();
    const ColorScheme &c = theme.colors();
    // HexArgb writes #AARRGGBB, keeping the alpha channel the translucent hover and disabled
    // colours need in the style sheets.
    const auto rgba = [](const QColor &color) { return color.name(QColor::HexArgb); };
    google_->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 22px; background: transparent;"
                       " color: %2; font-size: 14px; font-weight: 600; padding: 0 16px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:disabled { color: %4; border-color: %4; }")
            .arg(rgba(c.outline), rgba(c.primary), rgba(withOpacity(c.primary, 0.08)),
                 rgba(withOpacity(c.onSurface, 0.38))));
    const QString textButton = QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                              " font-size: %2px; font-weight: 600; padding: 6px 12px; }"
                                              "QPushButton:hover { background: %3; border-radius: 16px; }"
                                              "QPushButton:disabled { color: %4; }");
    // Each arg call fills the lowest remaining placeholder: the colour goes to %1, 13 to %2, and
    // the two-argument call fills %3 and %4. The privacy link differs only in its colour and its
    // 11-pixel font.
    continue_->setStyleSheet(textButton.arg(rgba(c.primary)).arg(13).arg(rgba(withOpacity(c.primary, 0.08)),
                                                                         rgba(withOpacity(c.onSurface, 0.38))));
    privacy_->setStyleSheet(textButton.arg(rgba(c.onSurfaceVariant)).arg(11).arg(rgba(withOpacity(c.primary, 0.08)),
                                                                                 rgba(withOpacity(c.onSurface, 0.38))));
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(rgba(c.error)));
    styling_ = false;
}

} // namespace ballotra
