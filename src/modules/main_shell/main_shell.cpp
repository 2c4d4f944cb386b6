/*
 * Lays out the main window: a fixed 80-pixel rail of three custom-painted destination buttons in
 * an exclusive group, then a divider, then a holder whose layout carries one tab at a time.
 * selectTab is the single path for changing tabs, used by rail clicks, the Ctrl+1..3 shortcuts and
 * the constructor. It builds the new tab through buildTab and schedules the old one for deletion.
 * On the first show, a reaction on the update store's available release schedules showPrompt,
 * which opens one "Update available" question at a time and dismisses the release in the store
 * when it is answered.
 */
#include "modules/main_shell/main_shell.h"

#include "modules/auth/account_section.h"
#include "modules/auth/user_menu_button.h"
#include "modules/common/dialogs.h"
#include "modules/common/icons.h"
#include "modules/common/url_opener.h"
#include "modules/elections/elections_tab.h"
#include "modules/help/help_tab.h"
#include "modules/settings/settings_tab.h"
#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"
#include "providers/stores.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// One destination of the rail: icon above its label, with the selection indicator pill
// behind the icon. Outlined icon normally, filled when selected.
class RailDestination : public QAbstractButton {
public:
    // Each destination is a checkable 80×64 button, and the shell's exclusive button group keeps
    // only one checked. paintEvent draws the whole button itself: pill, icon and label.
    RailDestination(icons::Glyph glyph, const QString &label, QWidget *parent)
        : QAbstractButton(parent), glyph_(glyph) {
        setText(label);
        setAccessibleName(label);
        setObjectName(QStringLiteral("railDestination"));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus); // Ctrl+1..3 switch tabs from the keyboard
        setFixedSize(80, 64);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        // The pill is centred horizontally. With a width of 80 its left edge is (80 − 56) / 2 =
        // 12, so it spans x 12–68 and y 6–38. The 24-pixel icon is centred on (40, 22), and the
        // label's 16-pixel box starts at y 42 and ends at 58, inside the fixed height of 64.
        const QRectF pill((width() - 56) / 2.0, 6, 56, 32);
        // Selection takes precedence over hover. A checked destination always gets the 18%
        // highlight tint, and only unchecked ones get the 6% text-colour tint under the pointer.
        if (isChecked()) {
            QColor indicator = pal.color(QPalette::Highlight);
            indicator.setAlphaF(0.18);
            p.setBrush(indicator);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(pill, 16, 16);
        } else if (underMouse()) {
            QColor hover = pal.color(QPalette::WindowText);
            hover.setAlphaF(0.06);
            p.setBrush(hover);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(pill, 16, 16);
        }
        // The icon's tone follows the selection: normal when checked, muted otherwise. The label
        // below uses the window-text or placeholder colour in the same way.
        const QIcon glyph = icons::icon(glyph_, isChecked(), isChecked() ? icons::Tone::Normal : icons::Tone::Muted);
        glyph.paint(&p, QRect(int(pill.center().x()) - 12, int(pill.center().y()) - 12, 24, 24));
        QFont font = p.font();
        font.setPixelSize(11);
        font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(isChecked() ? pal.color(QPalette::WindowText) : pal.color(QPalette::PlaceholderText));
        p.drawText(QRectF(0, pill.bottom() + 4, width(), 16), Qt::AlignHCenter | Qt::AlignTop, text());
        if (hasFocus() && keyboardFocus_) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
            p.drawRoundedRect(pill.adjusted(-2, -2, 2, 2), 18, 18);
        }
    }
    void focusInEvent(QFocusEvent *event) override {
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    // Repainting on enter and leave makes the hover tint follow the pointer, because the tint
    // depends on underMouse() at paint time.
    void enterEvent(QEnterEvent *event) override {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    icons::Glyph glyph_;
    bool keyboardFocus_ = false;
};

} // namespace

// The order of steps matters. buildRail must run before selectTab, because selectTab checks a
// button in destinations_. content_ must also exist before selectTab, because selectTab adds the
// tab to it.
MainShell::MainShell(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("mainShell"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildRail());
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("verticalDivider"));
    divider->setFixedWidth(1);
    layout->addWidget(divider);
    auto *holder = new QWidget(this);
    content_ = new QVBoxLayout(holder);
    content_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder, 1);
    // current_ is still null here, so this call builds the elections tab even though selectedTab_
    // already equals ElectionsTab.
    selectTab(ElectionsTab);

    // Ctrl+1..3 switch tabs from the keyboard.
    for (int tab = 0; tab < 3; ++tab) {
        // Qt::Key_1 + tab gives the keys 1, 2 and 3 for tab ids 0, 1 and 2. These match the button
        // ids assigned in buildRail.
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab)), this);
        connect(shortcut, &QShortcut::activated, this, [this, tab] { selectTab(tab); });
    }
    // Ctrl+Q closes the window as its close button does (and so asks what closing asks).
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] { window()->close(); });
}

MainShell::~MainShell() {
    // The reaction exists only once the shell has been shown. Disposing it stops it from
    // scheduling prompts for a shell that is being destroyed.
    if (releaseReaction_) {
        releaseReaction_->dispose();
    }
}

QWidget *MainShell::buildRail() {
    auto *rail = new QWidget(this);
    rail->setObjectName(QStringLiteral("navigationRail"));
    rail->setAttribute(Qt::WA_StyledBackground);
    rail->setFixedWidth(80);
    auto *layout = new QVBoxLayout(rail);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(4);
    destinations_ = new QButtonGroup(this);
    destinations_->setExclusive(true);
    // The array order sets the ids: Elections 0, Help 1, Settings 2. These match the Tab values
    // that selectTab and buildTab switch on.
    const struct {
        icons::Glyph glyph;
        const char *label;
    } items[] = {{icons::Glyph::Ballot, "Elections"}, {icons::Glyph::Help, "Help"}, {icons::Glyph::Settings, "Settings"}};
    int id = 0;
    for (const auto &item : items) {
        auto *button = new RailDestination(item.glyph, QString::fromLatin1(item.label), rail);
        destinations_->addButton(button, id++);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    // The account button at the foot of the rail, when there is an account store.
    if (AuthStore *auth = stores_.auth()) {
        layout->addWidget(new UserMenuButton(*auth, rail), 0, Qt::AlignHCenter);
    }
    // idClicked passes the button's id, which is the tab number. Clicking the destination that is
    // already selected returns early in selectTab.
    connect(destinations_, &QButtonGroup::idClicked, this, &MainShell::selectTab);
    return rail;
}

// expandedTo takes the larger width and the larger height separately: a content hint of 700×600
// becomes 900×600.
QSize MainShell::minimumSizeHint() const { return QWidget::minimumSizeHint().expandedTo(kMinimumSize); }

QWidget *MainShell::buildTab(int tab) {
    switch (tab) {
    case HelpTab:
        // Each tab is built without a parent; selectTab then reparents it into the holder widget.
        return new ballotra::HelpTab;
    case SettingsTab: {
        auto *settings = new ballotra::SettingsTab(stores_.appSettings(), stores_.appUpdate(), nullptr, &stores_.election());
        if (AuthStore *auth = stores_.auth()) {
            settings->addTopSection(new AccountSection(*auth));
        }
        return settings;
    }
    default:
        // Any other number, including ElectionsTab, gives the elections tab. selectTab has already
        // rejected values outside 0–2.
        return new ballotra::ElectionsTab(stores_);
    }
}

void MainShell::selectTab(int tab) {
    // An out-of-range id is ignored, leaving current_ and the checked button unchanged.
    if (tab < 0 || tab > 2) {
        return;
    }
    // Selecting the tab already shown does nothing, so its widget and its state are kept. The
    // current_ check lets the very first call through.
    if (current_ != nullptr && tab == selectedTab_) {
        return;
    }
    selectedTab_ = tab;
    if (auto *button = destinations_->button(tab)) {
        button->setChecked(true);
    }
    if (current_ != nullptr) {
        content_->removeWidget(current_);
        current_->hide();
        // The old tab is hidden at once but destroyed only when control returns to the event loop,
        // so code still running on its behalf is not cut off.
        current_->deleteLater();
    }
    current_ = buildTab(tab);
    current_->setParent(content_->parentWidget());
    content_->addWidget(current_);
    current_->show();
}

void MainShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The reaction is created once, on the first show; later shows keep the existing one.
    if (releaseReaction_) {
        return;
    }
    QPointer<MainShell> self(this);
    AppUpdateStore &updates = stores_.appUpdate();
    releaseReaction_ = reactive::autorun([self, &updates] {
        const std::optional<AppRelease> release = updates.availableRelease.get();
        if (!release) {
            return;
        }
        // Right after the current event, never from inside the reaction.
        QTimer::singleShot(0, self, [self, release] {
            if (self) {
                self->showPrompt(*release);
            }
        });
    });
}

void MainShell::showPrompt(const AppRelease &release) {
    // A second call while a prompt is open, or while the shell is hidden, is dropped without
    // calling dismiss.
    if (promptShowing_ || !isVisible()) {
        return;
    }
    promptShowing_ = true;
    Question question;
    question.title = QStringLiteral("Update available");
    question.text = QStringLiteral("Ballotra ") + release.version + QStringLiteral(" is available.");
    question.detail = release.notes;
    question.noText = QStringLiteral("Later");
    // Without a URL the yes text is empty. The callback also checks release.url, so in that case
    // no address is opened.
    question.yesText = release.url ? QStringLiteral("Upgrade") : QString();
    question.destructive = false;
    AppUpdateStore *updates = &stores_.appUpdate();
    // Either answer clears the flag and dismisses the release, so "Later" dismisses it from the
    // store as well. prompt_ is a guarded pointer and becomes null once the dialog is deleted.
    prompt_ = ask(this, question, this, [this, updates, release](bool upgrade) {
        promptShowing_ = false;
        updates->dismiss(release);
        if (upgrade && release.url) {
            openUrl(QUrl(*release.url));
        }
    });
}

} // namespace ballotra
