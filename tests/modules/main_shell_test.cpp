/*
 * Tests MainShell's tab handling and update prompt, and BallotraApp's System theme mode, over the
 * stores that ShellFixture provides. MainShellTest builds a shell in SetUp, shows it and waits
 * until it is exposed, then resets it in TearDown before the fixture's own teardown. Setting
 * AppUpdateStore::availableRelease makes the shell open a dialog on its own. The dialog's buttons
 * then clear the release and record dismissedVersion, and Upgrade also opens the release URL,
 * which the fixture captures in opened_. SystemThemeTest saves GTK_THEME and the application-wide
 * palette, font and style sheet, changes the variable, and sends ThemeChange events so the app
 * re-reads the platform's preference.
 */
#include "modules/main_shell/main_shell.h"

#include "core/theme/app_theme.h"
#include "modules/main_shell/ballotra_app.h"

#include "modules/help/help_tab.h"
#include "modules/settings/settings_tab.h"
#include "providers/app_update_store.h"
#include "shell_fixture.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

using namespace ballotra;

namespace {

// Sorted so comparisons do not depend on the order in which the dialog created its buttons.
QStringList buttonTexts(QDialog *dialog) {
    QStringList texts;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        texts << button->text();
    }
    texts.sort();
    return texts;
}

// Left unsorted: callers only ask whether a text is among them.
QStringList labelTexts(QDialog *dialog) {
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts;
}

// Returns the first button whose text matches exactly, or null when none does.
QPushButton *buttonNamed(QDialog *dialog, const QString &text) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class MainShellTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The shell borrows the fixture's stores by reference; TearDown resets shell_ first so it
        // is gone before the fixture's teardown runs.
        shell_ = std::make_unique<MainShell>(*stores_);
        shell_->resize(1000, 700);
        shell_->show();
        // Waiting for exposure matters: the last prompt test shows that a shell not on screen
        // opens no prompt.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_.get()));
    }
    void TearDown() override {
        shell_.reset();
        ShellFixture::TearDown();
    }
    AppUpdateStore &updates() { return stores_->appUpdate(); }
    std::unique_ptr<MainShell> shell_;
};

TEST_F(MainShellTest, OnlyTheSelectedTabExistsAndComingBackBuildsItAfresh) {
    // QPointer becomes null when its widget is deleted, which is how the test sees the old tab
    // discarded.
    QPointer<QWidget> elections = shell_->currentTab();
    ASSERT_NE(elections, nullptr);
    shell_->selectTab(MainShell::HelpTab);
    EXPECT_NE(qobject_cast<HelpTab *>(shell_->currentTab()), nullptr);
    // Deletion may be deferred to the event loop, so the test waits instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return elections.isNull(); })) << "the previous tab is discarded";
    shell_->selectTab(MainShell::SettingsTab);
    EXPECT_NE(qobject_cast<SettingsTab *>(shell_->currentTab()), nullptr);
    shell_->selectTab(MainShell::ElectionsTab);
    EXPECT_EQ(shell_->selectedTab(), MainShell::ElectionsTab);
    // Coming back to Elections, any HelpTab or SettingsTab still found under the shell would mean
    // an unselected tab was kept alive.
    EXPECT_TRUE(waitFor([&] {
        return shell_->findChildren<HelpTab *>().size() + shell_->findChildren<SettingsTab *>().size() == 0;
    })) << "only the selected tab is alive";
}

TEST_F(MainShellTest, ReleaseWithUrlAndNotesOffersUpgradeAndOpensTheUrl) {
    const AppRelease release{QStringLiteral("2.0.0"), QStringLiteral("https://example.org/get"),
                             QStringLiteral("Faster maps.")};
    // Only the store changes; the shell reacts by itself, so the dialog is awaited rather than
    // requested.
    updates().availableRelease.set(release);
    ASSERT_TRUE(waitFor([&] { return shell_->prompt() != nullptr; }));
    QDialog *dialog = shell_->prompt();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Update available"));
    // Upgrade is offered because the release has a URL; the next test, with no URL, gets Later
    // alone.
    EXPECT_EQ(buttonTexts(dialog), (QStringList{QStringLiteral("Later"), QStringLiteral("Upgrade")}));
    EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Ballotra 2.0.0 is available.")));
    EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Faster maps.")));

    // A single click closes the prompt, opens the URL once, clears the release and records 2.0.0
    // as dismissed.
    buttonNamed(dialog, QStringLiteral("Upgrade"))->click();
    EXPECT_FALSE(shell_->promptShowing());
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(QStringLiteral("https://example.org/get")));
    EXPECT_FALSE(updates().availableRelease.peek().has_value());
    EXPECT_EQ(updates().dismissedVersion, QStringLiteral("2.0.0"));
}

TEST_F(MainShellTest, ReleaseWithoutUrlOrNotesShowsOnlyLaterAndTheLine) {
    // No URL and no notes: no Upgrade button and no detail label named questionDetail.
    updates().availableRelease.set(AppRelease{QStringLiteral("2.1.0"), std::nullopt, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return shell_->prompt() != nullptr; }));
    QDialog *dialog = shell_->prompt();
    EXPECT_EQ(buttonTexts(dialog), QStringList{QStringLiteral("Later")});
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("questionDetail")), nullptr);

    buttonNamed(dialog, QStringLiteral("Later"))->click();
    EXPECT_FALSE(shell_->promptShowing());
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(updates().availableRelease.peek().has_value()) << "Later clears the release it showed";
    EXPECT_EQ(updates().dismissedVersion, QStringLiteral("2.1.0"));
}

TEST_F(MainShellTest, ANewReleaseWhileThePromptIsShowingOpensNoSecondDialog) {
    updates().availableRelease.set(AppRelease{QStringLiteral("2.0.0"), std::nullopt, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return shell_->prompt() != nullptr; }));
    QPointer<QDialog> first = shell_->prompt();
    updates().availableRelease.set(AppRelease{QStringLiteral("2.0.1"), std::nullopt, std::nullopt});
    // A short pause lets the shell react to the second release, if it is going to, before the
    // dialog count is checked.
    QTest::qWait(50);
    EXPECT_EQ(shell_->prompt(), first);
    EXPECT_EQ(shell_->findChildren<QDialog *>().size(), 1);

    // Closing the first dismisses 2.0.0 only; 2.0.1 stays available.
    first->reject();
    EXPECT_EQ(updates().dismissedVersion, QStringLiteral("2.0.0"));
    ASSERT_TRUE(updates().availableRelease.peek().has_value());
    EXPECT_EQ(updates().availableRelease.peek()->version, QStringLiteral("2.0.1"));
}

TEST_F(MainShellTest, AShellThatIsNotOnScreenShowsNoPrompt) {
    // Hidden before the release arrives, so the shell has no window on screen to prompt over.
    shell_->hide();
    updates().availableRelease.set(AppRelease{QStringLiteral("3.0.0"), std::nullopt, std::nullopt});
    QTest::qWait(50);
    EXPECT_EQ(shell_->prompt(), nullptr);
    EXPECT_FALSE(shell_->promptShowing());
}

// The root view in "System" mode over the offscreen platform, whose preference the test moves
// through GTK_THEME (read before the platform palette on Linux).
class SystemThemeTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Whether the variable was set is kept apart from its value, so TearDown can unset it
        // rather than leave it set and empty.
        hadGtkTheme_ = qEnvironmentVariableIsSet("GTK_THEME");
        gtkTheme_ = qgetenv("GTK_THEME");
        palette_ = QApplication::palette();
        font_ = QApplication::font();
        styleSheet_ = qApp->styleSheet();
    }
    void TearDown() override {
        // The app is destroyed before the environment and the application-wide look are put back.
        app_.reset();
        if (hadGtkTheme_) {
            qputenv("GTK_THEME", gtkTheme_);
        } else {
            qunsetenv("GTK_THEME");
        }
        // The theme is application-wide: the next tests get the look they started with.
        qApp->setStyleSheet(styleSheet_);
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
        ShellFixture::TearDown();
    }
    // The environment change is followed by a ThemeChange event sent to the app directly, which
    // prompts it to read the platform's preference again.
    void platformTurns(const char *gtkTheme) {
        qputenv("GTK_THEME", gtkTheme);
        QEvent change(QEvent::ThemeChange);
        QApplication::sendEvent(app_.get(), &change);
    }

    std::unique_ptr<BallotraApp> app_;
    bool hadGtkTheme_ = false;
    QByteArray gtkTheme_;
    QPalette palette_;
    QFont font_;
    QString styleSheet_;
};

TEST_F(SystemThemeTest, SystemModeFollowsThePlatformWhileTheProgramRuns) {
    // The fixture's settings must start in System mode for the rest of the test to mean anything.
    ASSERT_EQ(stores_->appSettings().themeMode(), ThemeMode::System);
    qputenv("GTK_THEME", "Adwaita");
    app_ = std::make_unique<BallotraApp>(*stores_);
    app_->show();
    // Before any change the platform prefers light, so the app starts light.
    ASSERT_EQ(app_->brightness(), Brightness::Light);

    platformTurns("Adwaita:dark");
    EXPECT_TRUE(waitFor([&] { return app_->brightness() == Brightness::Dark; }));
    // Lightness runs from 0 to 255, so a window colour below 128 shows a dark palette was
    // installed, not only a changed flag.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128) << "the dark theme is applied";

    platformTurns("Adwaita");
    EXPECT_TRUE(waitFor([&] { return app_->brightness() == Brightness::Light; }));

    // A fixed mode stays what it is.
    stores_->appSettings().setThemeMode(ThemeMode::Light);
    platformTurns("Adwaita:dark");
    // The pause gives any reaction to the event time to arrive before the test checks that the
    // brightness held.
    QTest::qWait(50);
    EXPECT_EQ(app_->brightness(), Brightness::Light);
    // Back to "System", the platform's current look wins.
    stores_->appSettings().setThemeMode(ThemeMode::System);
    // No wait: switching back to System reads the platform at once, and the platform still prefers
    // dark.
    EXPECT_EQ(app_->brightness(), Brightness::Dark);
}
