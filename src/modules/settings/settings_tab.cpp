/*
 * Assembles the Settings page: an app bar above a scrollable, centred column of section cards
 * (appearance, optional sample elections, catalog, about). The appearance card's two exclusive
 * button groups write the theme mode and map palette into AppSettingsStore, and a store listener
 * pushes each store change back into the checked buttons, so buttons and store stay in step in
 * both directions. The version text comes from AppVersion, which keeps one QFuture per process;
 * whenReady hands its result back on the GUI thread to the About row and to the feedback mail
 * subject. The destructor removes the listener, so the store must outlive the tab.
 */
#include "modules/settings/settings_tab.h"

#include "modules/settings/catalog_settings_card.h"

#include "core/platform/program_settings.h"
#include "modules/common/app_bar.h"
#include "modules/common/icons.h"
#include "modules/common/snack_bar.h"
#include "modules/common/url_opener.h"
#include "modules/settings/sample_elections_section.h"
#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

namespace ballotra {

namespace {

// A function-local static, so one optional future exists per process; it is filled on the first
// AppVersion::get and cleared only by resetForTesting.
std::optional<QFuture<QString>> &sharedVersion() {
    static std::optional<QFuture<QString>> future;
    return future;
}

// Waits for `future` and calls `done` with its text on this thread, if `context` still exists.
template <typename Fn>
void whenReady(const QFuture<QString> &future, QObject *context, Fn done) {
    // The watcher is a child of `context`, so destroying the context deletes the watcher and drops
    // the connection before `done` can run; the connection's context also places the call on that
    // object's thread.
    auto *watcher = new QFutureWatcher<QString>(context);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, context, [watcher, done] {
        // Futures from AppVersion::get have their failures turned into an empty string, so
        // result() gets a text either way.
        done(watcher->future().result());
        // deleteLater frees the watcher after its single use.
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}

// A clickable card row: icon, title (and subtitle), trailing widget.
class TileRow : public QWidget {
public:
    // The trailing widget is reparented into the row. With an empty onTap the row takes no focus
    // and ignores clicks and keys, which is how the theme, palette and About rows are built.
    TileRow(icons::Glyph glyph, const QString &title, const QString &subtitle, QWidget *trailing,
            std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("tile"));
        setAttribute(Qt::WA_StyledBackground);
        setAccessibleName(title);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->setSpacing(16);
        layout->addWidget(new icons::IconView(glyph, 22, icons::Tone::Muted, this));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *titleLabel = new QLabel(title, this);
        titleLabel->setObjectName(QStringLiteral("rowTitle"));
        texts->addWidget(titleLabel);
        if (!subtitle.isEmpty()) {
            auto *sub = new QLabel(subtitle, this);
            sub->setObjectName(QStringLiteral("rowSubtitle"));
            texts->addWidget(sub);
        }
        layout->addLayout(texts, 1);
        if (trailing != nullptr) {
            trailing->setParent(this);
            layout->addWidget(trailing);
        }
        if (onTap_) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A tap counts only when the left button is released inside the row, so pressing and
        // dragging out cancels it.
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onTap_();
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
        // Return, Enter and Space act as a tap while the row has focus; other keys go to QWidget
        // so focus navigation keeps working.
        if (onTap_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space)) {
            onTap_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onTap_;
};

// Created without a parent; TileRow takes ownership when it reparents the trailing widget.
QWidget *trailingIcon(icons::Glyph glyph) { return new icons::IconView(glyph, 18, icons::Tone::Muted); }

QLabel *sectionTitle(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text.toUpper(), parent);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setContentsMargins(4, 0, 0, 0);
    return label;
}

} // namespace

QFuture<QString> AppVersion::get(AppUpdateStore &updates) {
    auto &shared = sharedVersion();
    // Only the first call looks the version up. It uses the store's versionLookup when set, else
    // platformVersion; every later call returns the cached future and ignores its `updates`
    // argument.
    if (!shared) {
        QFuture<QString> lookup = updates.versionLookup ? updates.versionLookup()
                                                        : AppUpdateStore::platformVersion();
        // Turn a failure into an empty text, logged once.
        shared = lookup.onFailed([](const std::exception &error) {
            qDebug().noquote() << QStringLiteral("SettingsTab: version lookup failed: ") +
                                      QString::fromUtf8(error.what());
            return QString();
        }).onFailed([] {
            qDebug().noquote() << QStringLiteral("SettingsTab: version lookup failed: unknown error");
            return QString();
        });
    }
    return *shared;
}

// The next get() starts a fresh lookup; futures already handed out keep their result.
void AppVersion::resetForTesting() { sharedVersion().reset(); }

SettingsTab::SettingsTab(AppSettingsStore &settings, AppUpdateStore &updates, QWidget *parent,
                         ElectionStore *elections)
    : QWidget(parent), settings_(settings), updates_(updates) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new AppBar(QStringLiteral("Settings"), this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("page"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("page"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(8);

    // Kept so addTopSection can later insert above the Appearance title.
    column_ = column;
    column->addWidget(sectionTitle(QStringLiteral("Appearance"), content));
    column->addWidget(buildAppearanceCard());
    column->addSpacing(16);
    // The sample elections section exists only when a store was passed.
    if (elections != nullptr) {
        column->addWidget(new SampleElectionsSection(*elections, content));
        column->addSpacing(16);
    }
    column->addWidget(sectionTitle(QStringLiteral("Catalog"), content));
    column->addWidget(new CatalogSettingsCard(content));

    column->addWidget(sectionTitle(QStringLiteral("About & Legal"), content));
    column->addWidget(buildAboutCard());
    column->addStretch(1);

    // Keep the column readable on wide windows.
    auto *centre = new QWidget(scroll);
    centre->setObjectName(QStringLiteral("page"));
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addStretch(1);
    // The content stays between 360 and 720 pixels wide; on a wider window the two side stretches
    // share the extra space evenly, keeping the column centred.
    content->setMaximumWidth(720);
    content->setMinimumWidth(360);
    centreLayout->addWidget(content, 4);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);
    outer->addWidget(scroll, 1);

    // Registered after buildAppearanceCard has created both groups; syncThemeSegments uses
    // themeGroup_ without a null check, so this order matters. Any store change re-checks both
    // groups.
    listenerId_ = settings_.addListener([this] {
        syncThemeSegments();
        syncPaletteSegments();
    });

    // versionLabel_ was created by buildAboutCard above. The QPointer skips the update if the
    // label is gone, and whenReady's `this` context drops it if the tab is gone.
    QPointer<QLabel> versionLabel = versionLabel_;
    whenReady(AppVersion::get(updates_), this, [versionLabel](const QString &version) {
        if (versionLabel) {
            versionLabel->setText(QStringLiteral("Version ") + version);
        }
    });
}

SettingsTab::~SettingsTab() { settings_.removeListener(listenerId_); }

QWidget *SettingsTab::buildAppearanceCard() {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 4, 0, 4);

    auto *segments = new QWidget;
    auto *segLayout = new QHBoxLayout(segments);
    segLayout->setContentsMargins(0, 0, 0, 0);
    segLayout->setSpacing(0);
    themeGroup_ = new QButtonGroup(this);
    themeGroup_->setExclusive(true);
    // Each button's group id is the mode's integer value, so idClicked converts straight back with
    // static_cast. "position" records the button's place in the segmented row.
    const struct {
        const char *label;
        ThemeMode mode;
        const char *position;
    } choices[] = {{"System", ThemeMode::System, "first"},
                   {"Light", ThemeMode::Light, "middle"},
                   {"Dark", ThemeMode::Dark, "last"}};
    for (const auto &choice : choices) {
        auto *button = new QPushButton(QString::fromLatin1(choice.label), segments);
        button->setObjectName(QStringLiteral("segment"));
        button->setProperty("position", QString::fromLatin1(choice.position));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        themeGroup_->addButton(button, static_cast<int>(choice.mode));
        segLayout->addWidget(button);
    }
    // A click writes the store, whose listener then calls syncThemeSegments and re-checks the same
    // button.
    connect(themeGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { settings_.setThemeMode(static_cast<ThemeMode>(id)); });
    // The initial check comes from the store's current mode.
    syncThemeSegments();

    // The segments sit in the trailing slot of a row with no tap action, so only the buttons
    // respond.
    layout->addWidget(new TileRow(icons::Glyph::DarkMode, QStringLiteral("Theme"), QString(), segments, {}, card));
    layout->addWidget(makeDivider(card, 54));

    // The map's colours: the parties' own, or a palette that red-green colour blind viewers
    // can tell apart.
    auto *paletteSegments = new QWidget;
    auto *paletteLayout = new QHBoxLayout(paletteSegments);
    paletteLayout->setContentsMargins(0, 0, 0, 0);
    paletteLayout->setSpacing(0);
    paletteGroup_ = new QButtonGroup(this);
    paletteGroup_->setExclusive(true);
    const struct {
        const char *label;
        const char *name;
        MapPalette palette;
        const char *position;
    } palettes[] = {{"Standard", "paletteStandard", MapPalette::standard, "first"},
                    {"Colour-blind-safe", "paletteColorBlindSafe", MapPalette::colorBlindSafe, "last"}};
    for (const auto &choice : palettes) {
        auto *button = new QPushButton(QString::fromLatin1(choice.label), paletteSegments);
        button->setObjectName(QStringLiteral("segment"));
        button->setAccessibleName(QStringLiteral("Map colours: ") + QString::fromLatin1(choice.label));
        button->setProperty("paletteName", QString::fromLatin1(choice.name));
        button->setProperty("position", QString::fromLatin1(choice.position));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // As with themes, ids equal MapPalette's integer values for the cast in idClicked.
        paletteGroup_->addButton(button, static_cast<int>(choice.palette));
        paletteLayout->addWidget(button);
    }
    connect(paletteGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { settings_.setMapPalette(static_cast<MapPalette>(id)); });
    syncPaletteSegments();
    layout->addWidget(new TileRow(icons::Glyph::Layers, QStringLiteral("Map colours"),
                                  QStringLiteral("Safe for red-green colour blindness"),
                                  paletteSegments, {}, card));
    return card;
}

QWidget *SettingsTab::buildAboutCard() {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    layout->addWidget(new TileRow(icons::Glyph::Mail, QStringLiteral("Feedback"),
                                  QStringLiteral("Email us about a bug or an idea"),
                                  trailingIcon(icons::Glyph::OpenExternal), [this] { sendFeedbackMail(); },
                                  card));
    layout->addWidget(makeDivider(card, 54));
    layout->addWidget(new TileRow(icons::Glyph::Privacy, QStringLiteral("Privacy Policy"), QString(),
                                  trailingIcon(icons::Glyph::OpenExternal), [this] { openPrivacyPolicy(); },
                                  card));
    layout->addWidget(makeDivider(card, 54));
    // Parentless until TileRow reparents it. It reads "Version " until the lookup finishes and
    // stays so when the lookup gave an empty text.
    versionLabel_ = new QLabel(QStringLiteral("Version "));
    versionLabel_->setObjectName(QStringLiteral("versionText"));
    layout->addWidget(new TileRow(icons::Glyph::Info, QStringLiteral("About"), QString(), versionLabel_, {}, card));
    return card;
}

void SettingsTab::syncThemeSegments() {
    // If the store holds a mode with no button, nothing is checked anew.
    if (auto *button = themeGroup_->button(static_cast<int>(settings_.themeMode()))) {
        button->setChecked(true);
    }
}

void SettingsTab::syncPaletteSegments() {
    // Unlike the theme sync, this one checks paletteGroup_ for null before using it.
    if (auto *button = paletteGroup_ ? paletteGroup_->button(static_cast<int>(settings_.mapPalette())) : nullptr) {
        button->setChecked(true);
    }
}

void SettingsTab::sendFeedbackMail() {
    // The QPointer lets the callback skip all work if the tab was destroyed while the version was
    // pending.
    QPointer<SettingsTab> self(this);
    whenReady(AppVersion::get(updates_), this, [self](const QString &version) {
        if (!self) {
            return;
        }
        const QString email = ProgramSettings::feedbackEmail();
        QUrl url;
        url.setScheme(QStringLiteral("mailto"));
        // The feedback address goes in the mailto path; the query carries only the subject.
        url.setPath(email);
        // Mail programs read "+" in a mailto query as a space, so it is encoded like every
        // other character outside the unreserved set ("1.2.1+3" must stay "1.2.1+3").
        const QString subject = QStringLiteral("Ballotra (v") + version + QStringLiteral(")");
        // The subject is encoded by hand and passed in StrictMode, so setQuery takes it as fully
        // encoded. For version "1.2.1+3", "Ballotra (v1.2.1+3)" becomes
        // "Ballotra%20%28v1.2.1%2B3%29"; an empty version gives "Ballotra (v)".
        url.setQuery(QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject)),
                     QUrl::StrictMode);
        // When no mail program opens, the address is shown so the user can write by hand.
        if (!openUrl(url) && self) {
            showSnackBar(self, QStringLiteral("Feedback: ") + email);
        }
    });
}

void SettingsTab::addTopSection(QWidget *section) {
    // The section becomes a child of the content widget and goes to index 0, so each later call
    // places its section above the one before.
    section->setParent(column_->parentWidget());
    column_->insertWidget(0, section);
}

void SettingsTab::openPrivacyPolicy() {
    const QString address = ProgramSettings::privacyPolicyUrl();
    // As with feedback, a failed open falls back to showing the address.
    if (!openUrl(QUrl(address))) {
        showSnackBar(this, QStringLiteral("Privacy Policy: ") + address);
    }
}

} // namespace ballotra
