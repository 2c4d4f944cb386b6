// The account screens through QTest: the gate, the sign-in page, the rail's account button
// and menu, and the Settings account section, over a scripted provider; then one sign-in
// from the page through the replaced URL handler against the fake Google server.

#include "modules/auth/account_section.h"
#include "modules/auth/auth_gate.h"
#include "modules/auth/sign_in_page.h"
#include "modules/auth/user_avatar.h"
#include "modules/auth/user_menu_button.h"
#include "modules/main_shell/ballotra_app.h"
#include "modules/main_shell/main_shell.h"
#include "modules/settings/settings_tab.h"
#include "providers/auth_store.h"
#include "providers/google_identity_provider.h"
#include "shell_fixture.h"
#include "support/fake_google_server.h"
#include "support/qstring_printer.h"
#include "support/scripted_identity_provider.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>

using namespace ballotra;
using namespace ballotra::test;

namespace {

// Returns the first button in the dialog whose text matches exactly, or nullptr when none does.
QPushButton *dialogButton(QDialog *dialog, const QString &text) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Returns the first visible top-level QDialog. The tests use it to catch the sign-out question
// once it has opened.
QDialog *openQuestion() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

// Runs the account screens over a ScriptedProvider. Each scripted answer is either returned at
// once, or held until script_->release() so a test can look at the busy state in between.
class AuthViewsTest : public ShellFixture {
protected:
    // The preferences file lives in the fixture's temporary folder, so the skip flag never leaks
    // between tests. Each test gets a fresh script.
    void SetUp() override {
        ShellFixture::SetUp();
        prefs_ = std::make_unique<QSettings>(dir_.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        script_ = std::make_shared<ScriptedProvider::Script>();
    }
    void TearDown() override {
        // The app is destroyed before the auth store is removed, since its widgets were built over
        // that store.
        app_.reset();
        stores_->setAuth(nullptr);
        ShellFixture::TearDown();
    }
    AuthStore &withStore() {
        // The script is shared with the provider, so a test can add answers or release held ones
        // after the store exists.
        stores_->setAuth(std::make_unique<AuthStore>(std::make_unique<ScriptedProvider>(script_), prefs_.get()));
        return *stores_->auth();
    }
    // Builds the whole window over the current stores. With no auth store set, no account widgets
    // appear at all.
    AuthGate &showApp() {
        app_ = std::make_unique<BallotraApp>(*stores_);
        app_->resize(1100, 720);
        app_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
        return *app_->findChild<AuthGate *>();
    }
    // Waits until the store is neither running a step nor restoring a session, which is when the
    // screens have settled.
    bool waitIdle() {
        AuthStore *auth = stores_->auth();
        return waitFor([auth] { return !auth->isAuthBusy() && !auth->isRestoring(); });
    }
    SignInPage *page() { return app_->findChild<SignInPage *>(); }
    MainShell *shell() { return app_->findChild<MainShell *>(); }

    std::unique_ptr<QSettings> prefs_;
    std::shared_ptr<ScriptedProvider::Script> script_;
    std::unique_ptr<BallotraApp> app_;
};

// Without an auth store, the gate goes straight to Main. Neither the account button nor the
// Settings section is created.
TEST_F(AuthViewsTest, WithoutAnAccountStoreTheAppOpensOnTheShellWithNoAccountControls) {
    AuthGate &gate = showApp();
    EXPECT_EQ(gate.screen(), AuthGate::Screen::Main);
    ASSERT_NE(shell(), nullptr);
    EXPECT_EQ(app_->findChild<UserMenuButton *>(), nullptr);
    shell()->selectTab(MainShell::SettingsTab);
    EXPECT_EQ(app_->findChild<AccountSection *>(), nullptr);
    EXPECT_EQ(app_->findChild<SignInPage *>(), nullptr);
}

TEST_F(AuthViewsTest, GateGoesFromRestoringToSignInToShellAndBack) {
    // The restore answer is held, so the gate stays on Restoring until release. It is then
    // cancelled, which leads to SignIn with an empty status line.
    script_->restores = {held(cancelled())};
    withStore();
    AuthGate &gate = showApp();
    EXPECT_EQ(gate.screen(), AuthGate::Screen::Restoring);
    auto *title = gate.current()->findChild<QLabel *>(QStringLiteral("restoringTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Ballotra"));

    script_->release();
    ASSERT_TRUE(waitFor([&] { return gate.screen() == AuthGate::Screen::SignIn; }));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->statusText(), QString());

    // Continue without an account stores the skip flag under kSignInSkippedKey and opens the
    // shell.
    QTest::mouseClick(page()->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shell() != nullptr; }));
    EXPECT_EQ(prefs_->value(QLatin1String(AuthStore::kSignInSkippedKey)).toBool(), true);

    // The rail's sign-in button leads back to the sign-in screen and forgets the skip.
    auto *rail = app_->findChild<UserMenuButton *>();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->button()->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(rail->button()->accessibleDescription(), QStringLiteral("Sign in with Apple or Google"));
    QTest::mouseClick(rail->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gate.screen() == AuthGate::Screen::SignIn; }));
    EXPECT_FALSE(prefs_->contains(QLatin1String(AuthStore::kSignInSkippedKey)));
}

TEST_F(AuthViewsTest, WhileASignInRunsTheButtonsWaitAndTheStatusLineSpins) {
    // The held error keeps the Google step running, so the busy state can be checked before
    // release.
    script_->signIns = {held(serviceError(QStringLiteral("access_denied"), QStringLiteral("Access was denied.")))};
    AuthStore &store = withStore();
    showApp();
    ASSERT_TRUE(waitIdle());
    SignInPage *p = page();
    ASSERT_NE(p, nullptr);

    QTest::mouseClick(p->googleButton(), Qt::LeftButton);
    ASSERT_TRUE(store.isAuthBusy());
    EXPECT_FALSE(p->googleButton()->isEnabled());
    EXPECT_FALSE(p->continueButton()->isEnabled());
    // The Apple button stays enabled but must not start a second step. That is checked by the call
    // count after the clicks.
    EXPECT_TRUE(p->appleButton()->isEnabled()) << "Apple's button stays shown and pressable";
    EXPECT_TRUE(p->busyShown());
    QTest::mouseClick(p->appleButton(), Qt::LeftButton);
    QTest::mouseClick(p->continueButton(), Qt::LeftButton);
    // Neither extra click started a step: the Continue click did not store the skip flag either.
    EXPECT_EQ(script_->signInCalls.size(), 1u) << "a press during a step does nothing";
    EXPECT_FALSE(store.signInSkipped());

    script_->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(p->busyShown());
    // After release, the error's message becomes the status line, and the buttons are enabled
    // again.
    EXPECT_EQ(p->statusText(), QStringLiteral("Access was denied."));
    EXPECT_TRUE(p->googleButton()->isEnabled());
    EXPECT_TRUE(p->continueButton()->isEnabled());
}

TEST_F(AuthViewsTest, CancellingAppleReturnsToTheSignInScreenWithAnEmptyStatusLine) {
    // The answers are used in order. Google gets the error, then Apple gets the cancel, which must
    // clear the earlier message.
    script_->signIns = {serviceError(QStringLiteral("x"), QStringLiteral("Earlier failure.")), cancelled()};
    withStore();
    AuthGate &gate = showApp();
    ASSERT_TRUE(waitIdle());
    QTest::mouseClick(page()->googleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(page()->statusText(), QStringLiteral("Earlier failure."));
    QTest::mouseClick(page()->appleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(gate.screen(), AuthGate::Screen::SignIn);
    EXPECT_EQ(page()->statusText(), QString());
}

TEST_F(AuthViewsTest, PrivacyPolicyOpensThePageInTheBrowser) {
    withStore();
    showApp();
    ASSERT_TRUE(waitIdle());
    QTest::mouseClick(page()->privacyButton(), Qt::LeftButton);
    // opened_ records the URLs the fixture's handler received, so the policy link never reaches a
    // real browser.
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].scheme(), QStringLiteral("https"));
}

TEST_F(AuthViewsTest, SignedInRailShowsTheAccountMenuAndSignsOutAfterConfirmation) {
    // The restore succeeds at once, so the gate goes straight to Main with a signed-in user.
    script_->restores = {gives(ada())};
    AuthStore &store = withStore();
    AuthGate &gate = showApp();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(gate.screen(), AuthGate::Screen::Main);
    auto *rail = app_->findChild<UserMenuButton *>();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->button()->text(), QStringLiteral("Account"));
    auto *avatar = rail->button()->findChild<UserAvatar *>();
    ASSERT_NE(avatar, nullptr);
    // The initials come from the first letters of "Ada Lovelace".
    EXPECT_EQ(avatar->initials(), QStringLiteral("AL"));
    EXPECT_EQ(avatar->width(), 32);

    QTest::mouseClick(rail->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rail->menu() != nullptr && rail->menu()->isVisible(); }));
    QMenu *menu = rail->menu();
    auto *header = menu->findChild<AccountHeader *>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->width(), 260);
    EXPECT_EQ(header->findChild<QLabel *>(QStringLiteral("accountName"))->text(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(header->findChild<QLabel *>(QStringLiteral("accountProvider"))->text(),
              QStringLiteral("Signed in with Google"));
    QAction *signOut = menu->findChild<QAction *>(QStringLiteral("signOutAction"));
    ASSERT_NE(signOut, nullptr);
    EXPECT_EQ(signOut->text(), QStringLiteral("Sign out"));

    // Cancel keeps the user; "Sign out" signs out and the gate shows the sign-in screen.
    signOut->trigger();
    ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }));
    QDialog *dialog = openQuestion();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sign out?"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("questionText"))->text(),
              QStringLiteral("Ballotra returns to the sign-in screen, where you can sign in again or continue without "
                             "an account. Nothing on this Mac is removed."));
    dialogButton(dialog, QStringLiteral("Cancel"))->click();
    // The short wait lets any queued sign-out start before the checks that it did not.
    QTest::qWait(20);
    EXPECT_TRUE(store.user().has_value());
    EXPECT_EQ(script_->signOutCalls, 0);

    signOut->trigger();
    ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }));
    dialogButton(openQuestion(), QStringLiteral("Sign out"))->click();
    ASSERT_TRUE(waitFor([&] { return gate.screen() == AuthGate::Screen::SignIn; }));
    EXPECT_EQ(script_->signOutCalls, 1);
    EXPECT_FALSE(store.user().has_value());
}

TEST_F(AuthViewsTest, AccountHeaderNamesFirebaseForOtherProviders) {
    // The provider id "password" is not Google, so the header names Firebase instead.
    script_->restores = {gives(ada(QStringLiteral("password")))};
    AuthStore &store = withStore();
    ASSERT_TRUE(waitIdle());
    AccountHeader header(store);
    EXPECT_EQ(header.findChild<QLabel *>(QStringLiteral("accountProvider"))->text(),
              QStringLiteral("Signed in with Firebase"));
}

TEST_F(AuthViewsTest, SettingsAccountSectionComesFirstAndLeadsToSignIn) {
    AuthStore &store = withStore();
    // Skipping before the app is shown makes the gate open on the shell. That way the Settings tab
    // can be reached.
    store.continueWithoutSigningIn();
    AuthGate &gate = showApp();
    ASSERT_TRUE(waitIdle());
    ASSERT_NE(shell(), nullptr);
    shell()->selectTab(MainShell::SettingsTab);
    auto *section = app_->findChild<AccountSection *>();
    ASSERT_NE(section, nullptr);
    // First in the column, above "Appearance".
    auto *column = qobject_cast<QBoxLayout *>(section->parentWidget()->layout());
    ASSERT_NE(column, nullptr);
    // Index 0 in the parent's box layout means the section sits above every other setting.
    EXPECT_EQ(column->indexOf(section), 0);
    QStringList texts;
    for (QLabel *label : section->findChildren<QLabel *>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("ACCOUNT")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Not signed in")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Everything works without an account. Sign in with Apple or Google if you prefer.")));
    EXPECT_EQ(section->actionButton()->text(), QStringLiteral("Sign in"));

    // The section's button clears the skip flag and leads back to the sign-in screen, as the rail
    // button does.
    QTest::mouseClick(section->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gate.screen() == AuthGate::Screen::SignIn; }));
    EXPECT_FALSE(prefs_->contains(QLatin1String(AuthStore::kSignInSkippedKey)));
}

TEST_F(AuthViewsTest, SettingsSignInButtonIsDisabledWhileAStepRuns) {
    script_->restores = {gives(ada())};
    // The sign-out answer is held, so the section can be checked while the step is running.
    script_->signOuts = {held(cancelled())};
    AuthStore &store = withStore();
    ASSERT_TRUE(waitIdle());
    AccountSection section(store);
    EXPECT_EQ(section.actionButton()->text(), QStringLiteral("Sign out"));
    store.signOut();
    ASSERT_TRUE(store.isAuthBusy());
    EXPECT_FALSE(section.actionButton()->isEnabled());
    script_->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(section.actionButton()->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(section.actionButton()->isEnabled());
}

// The whole desktop path: the page's Google button, the system browser (the replaced URL
// handler, following the address over HTTP), the loopback answer, the token exchange and
// Firebase, then the main shell with the account button.
TEST_F(AuthViewsTest, GoogleSignInFromThePageThroughTheUrlHandler) {
    // The fake server stands in for Google's authorization, token and Firebase endpoints at local
    // addresses.
    FakeGoogleServer server;
    ASSERT_TRUE(server.listening());
    QNetworkAccessManager browser;
    std::vector<QUrl> visited;
    // The handler acts as the system browser. It fetches the URL over HTTP so the fake server can
    // answer the loopback address the provider listens on. Each reply deletes itself when
    // finished.
    setUrlHandler([&](const QUrl &url) {
        visited.push_back(url);
        QNetworkReply *reply = browser.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    });
    GoogleSignInConfig config;
    config.authorizationUrl = server.authorizationUrl();
    config.tokenUrl = server.tokenUrl();
    config.clientId = QString::fromLatin1(FakeGoogleServer::kClientId);
    config.apiKey = QString::fromLatin1(FakeGoogleServer::kApiKey);
    config.firebaseAuthBaseUrl = server.firebaseAuthBaseUrl();
    config.firebaseTokenUrl = server.firebaseTokenUrl();
    // The real Google provider is used here, with a credential file in the temporary folder. Its
    // URL opener goes through openUrl, which reaches the handler above.
    stores_->setAuth(std::make_unique<AuthStore>(
        std::make_unique<GoogleIdentityProvider>(config,
                                                 std::make_unique<FileCredentialStore>(dir_.file(QStringLiteral("session"))),
                                                 [](const QUrl &url) { return openUrl(url); }),
        prefs_.get()));
    AuthGate &gate = showApp();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(gate.screen(), AuthGate::Screen::SignIn);

    QTest::mouseClick(page()->googleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gate.screen() == AuthGate::Screen::Main; }));
    // Only one URL was opened: the authorization address, whose path is /auth.
    ASSERT_EQ(visited.size(), 1u);
    EXPECT_EQ(visited[0].path(), QStringLiteral("/auth"));
    auto *rail = app_->findChild<UserMenuButton *>();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->button()->text(), QStringLiteral("Account"));
    EXPECT_EQ(stores_->auth()->providerName(), QStringLiteral("Google"));
    // The app is destroyed before the store, in the same order as TearDown.
    app_.reset();
    stores_->setAuth(nullptr);
}
