// The account store's state machine over a scripted identity provider: every transition,
// the error texts, the "signInSkipped" preference and the one-step-at-a-time rule.

#include "providers/auth_store.h"
#include "support/scripted_identity_provider.h"
#include "support/qstring_printer.h"
#include "support/temp_dir.h"

#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>


using namespace ballotra;
using namespace ballotra::test;

namespace {

// Each test builds its store through make(), which pairs a new ScriptedProvider with the shared
// script. This lets the test queue outcomes, release held ones and count calls. The store is also
// handed a raw pointer to the fixture's preferences.
class AuthStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<QSettings>(dir_.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        script_ = std::make_shared<ScriptedProvider::Script>();
    }
    void TearDown() override {
        // The store is ended first, while the preferences object it holds a pointer to still
        // exists.
        store_.reset();
        prefs_.reset();
    }
    AuthStore &make() {
        store_ = std::make_unique<AuthStore>(std::make_unique<ScriptedProvider>(script_), prefs_.get());
        // Records whether the store was busy at each notification. The list is not cleared between
        // make() calls, so tests clear it when only later notifications matter.
        store_->addListener([this] { busyAtNotify_.push_back(store_->isAuthBusy()); });
        return *store_;
    }
    bool waitIdle() {
        // qWaitFor keeps the event loop running so queued provider answers can arrive. It returns
        // false after 10 s, which the tests turn into an assertion failure.
        return QTest::qWaitFor([this] { return !store_->isAuthBusy() && !store_->isRestoring(); }, 10000);
    }
    // What the preferences file holds for the skip choice: none when absent.
    std::optional<bool> storedSkip() {
        // A separate QSettings over the same file, so the check sees the stored entry rather than
        // the store's own view of it.
        QSettings reread(dir_.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        if (!reread.contains(QLatin1String(AuthStore::kSignInSkippedKey))) {
            return std::nullopt;
        }
        return reread.value(QLatin1String(AuthStore::kSignInSkippedKey)).toBool();
    }

    test::TempDir dir_;
    std::unique_ptr<QSettings> prefs_;
    std::shared_ptr<ScriptedProvider::Script> script_;
    std::unique_ptr<AuthStore> store_;
    std::vector<bool> busyAtNotify_;
};

} // namespace

TEST_F(AuthStoreTest, StartStateFollowsTheSkipPreferenceAndTheRestoredSession) {
    const struct {
        const char *name;
        bool skipped;
        Outcome restored;
        bool canEnter, isGuest, hasUser;
        std::optional<QString> error;
    } cases[] = {
        {"fresh start", false, cancelled(), false, false, false, std::nullopt},
        {"guest from last run", true, cancelled(), true, true, false, std::nullopt},
        {"restored user", false, gives(ada()), true, false, true, std::nullopt},
        {"restored user, skip left over", true, gives(ada()), true, false, true, std::nullopt},
        {"expired session", false,
         serviceError(QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("Your saved sign-in has expired.")), false,
         false, false, QStringLiteral("Your saved sign-in has expired.")},
        {"offline at start", false, otherError("connection refused"), false, false, false,
         QString::fromLatin1(AuthStore::kGenericError)},
    };
    // Preferences are cleared each round and the skip key is set only where the case asks, so
    // rounds do not leak into each other. A skip with a cancelled restore gives a guest. A
    // restored user wins over a leftover skip, yet signInSkipped still reports it. A service error
    // shows its own message, while any other failure shows kGenericError.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefs_->clear();
        if (c.skipped) {
            prefs_->setValue(QLatin1String(AuthStore::kSignInSkippedKey), true);
        }
        script_->restores = {c.restored};
        AuthStore &store = make();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(store.canEnter(), c.canEnter);
        EXPECT_EQ(store.isGuest(), c.isGuest);
        EXPECT_EQ(store.user().has_value(), c.hasUser);
        EXPECT_EQ(store.errorText(), c.error);
        EXPECT_EQ(store.signInSkipped(), c.skipped);
    }
}

TEST_F(AuthStoreTest, RestoringLastsUntilTheProviderAnswers) {
    // held(...) keeps the outcome back until release(), so the restore stays pending for as long
    // as the test wants.
    script_->restores = {held(gives(ada()))};
    AuthStore &store = make();
    EXPECT_TRUE(store.isRestoring());
    EXPECT_FALSE(store.canEnter());
    // The 20 ms wait shows that the store does not end the restore on a timer of its own.
    QTest::qWait(20);
    EXPECT_TRUE(store.isRestoring()); // still waiting: nothing decided on a timer
    script_->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.isRestoring());
    EXPECT_EQ(store.displayName(), QStringLiteral("Ada Lovelace"));
    // busyAtNotify_ has a single entry, so construction and the end of the restore together notify
    // only once.
    EXPECT_EQ(busyAtNotify_.size(), 1u) << "one notification when the restore ends";
}

TEST_F(AuthStoreTest, GuestAndSignedOutFollowTheSkipChoiceAndItsPreference) {
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    // On a fresh start no skip key is stored.
    EXPECT_EQ(storedSkip(), std::nullopt);

    store.continueWithoutSigningIn(); // Signed out -> Guest
    EXPECT_TRUE(store.isGuest());
    EXPECT_TRUE(store.canEnter());
    EXPECT_EQ(storedSkip(), std::optional<bool>(true));

    store.showSignIn(); // Guest -> Signed out
    EXPECT_FALSE(store.canEnter());
    // Turning back to sign-in removes the entry, so storedSkip sees it absent rather than false.
    EXPECT_EQ(storedSkip(), std::nullopt) << "the key is removed, not set to false";

    store.continueWithoutSigningIn();
    // Without a preferences store nothing is persisted, and nothing breaks.
    AuthStore memoryOnly(std::make_unique<ScriptedProvider>(script_), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memoryOnly.isRestoring(); }, 10000));
    memoryOnly.continueWithoutSigningIn();
    EXPECT_TRUE(memoryOnly.isGuest());
}

TEST_F(AuthStoreTest, ShowSignInClearsTheLastError) {
    script_->signIns = {serviceError(QStringLiteral("x"), QStringLiteral("Refused."))};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(store.errorText(), std::optional<QString>(QStringLiteral("Refused.")));
    // continueWithoutSigningIn already clears the error, and showSignIn must keep it clear.
    store.continueWithoutSigningIn();
    EXPECT_EQ(store.errorText(), std::nullopt);
    store.showSignIn();
    EXPECT_EQ(store.errorText(), std::nullopt);
}

TEST_F(AuthStoreTest, SignInOutcomesSetUserOrErrorText) {
    const struct {
        const char *name;
        bool apple;
        Outcome outcome;
        bool signedIn;
        std::optional<QString> error;
    } cases[] = {
        {"google success", false, gives(ada()), true, std::nullopt},
        {"apple success", true, gives(ada(QStringLiteral("apple.com"))), true, std::nullopt},
        {"google cancelled", false, cancelled(), false, std::nullopt},
        {"apple cancelled", true, cancelled(), false, std::nullopt},
        {"service error shows its message", false,
         serviceError(QStringLiteral("access_denied"), QStringLiteral("Sign-in with Google was denied.")), false,
         QStringLiteral("Sign-in with Google was denied.")},
        {"apple unavailable", true,
         serviceError(QStringLiteral("apple-unavailable"),
                      QStringLiteral("Sign in with Apple is not available on this system.")),
         false, QStringLiteral("Sign in with Apple is not available on this system.")},
        {"other failure shows the generic text", false, otherError("socket closed"), false,
         QString::fromLatin1(AuthStore::kGenericError)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round queues one sign-in outcome and clears the call log, so the single recorded
        // call belongs to this round.
        script_->signIns = {c.outcome};
        script_->signInCalls.clear();
        AuthStore &store = make();
        ASSERT_TRUE(waitIdle());
        // Cleared after the restore, so the list holds only the sign-in's own notifications: busy
        // at the start, not busy at the end.
        busyAtNotify_.clear();
        // The case's apple flag picks the method, and the script records which provider the store
        // asked for.
        c.apple ? store.signInWithApple() : store.signInWithGoogle();
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(script_->signInCalls.size(), 1u);
        EXPECT_EQ(script_->signInCalls[0], c.apple ? SignInProvider::Apple : SignInProvider::Google);
        EXPECT_EQ(store.user().has_value(), c.signedIn);
        EXPECT_EQ(store.canEnter(), c.signedIn);
        EXPECT_EQ(store.errorText(), c.error);
        EXPECT_EQ(busyAtNotify_, (std::vector<bool>{true, false})) << "busy is announced, then its end";
    }
}

TEST_F(AuthStoreTest, RequestsWhileAStepRunsAreIgnored) {
    // The held sign-in keeps the store busy while the other requests are made.
    script_->signIns = {held(gives(ada()))};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signInWithGoogle();
    ASSERT_TRUE(store.isAuthBusy());
    // Each of these requests is dropped. Afterwards there is exactly one sign-in call and no
    // sign-out, and the skip choice is neither set nor stored.
    store.signInWithGoogle();
    store.signInWithApple();
    store.signOut();
    store.continueWithoutSigningIn();
    EXPECT_FALSE(store.signInSkipped()) << "continue without signing in does nothing during a sign-in";
    EXPECT_EQ(storedSkip(), std::nullopt);
    script_->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(script_->signInCalls.size(), 1u);
    EXPECT_EQ(script_->signOutCalls, 0);
    EXPECT_TRUE(store.user().has_value());
}

TEST_F(AuthStoreTest, GooglePreparationRunsOnceAndIsShared) {
    // The preparation step is held, so the sign-in has to wait for it. After 10 ms the preparation
    // has started once and no sign-in call has been made.
    script_->inits = {held(cancelled())};
    script_->signIns = {gives(ada())};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signInWithGoogle();
    QTest::qWait(10);
    EXPECT_EQ(script_->initCalls, 1);
    EXPECT_TRUE(script_->signInCalls.empty()) << "sign-in waits for the preparation";
    script_->release();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(store.user().has_value());
    store.signOut();
    ASSERT_TRUE(waitIdle());
    // The second sign-in gets a newly queued outcome. initCalls staying at 1 shows that the store
    // runs the preparation once and reuses it.
    script_->signIns = {gives(ada())};
    store.signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(script_->initCalls, 1);
    EXPECT_EQ(script_->signInCalls.size(), 2u);
}

TEST_F(AuthStoreTest, FailedGooglePreparationFailsTheSignInWithItsMessage) {
    // A failed preparation ends the attempt with the preparation's own message, and no sign-in
    // call is made.
    script_->inits = {serviceError(QStringLiteral("not-configured"), QStringLiteral("Not set up."))};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store.errorText(), std::optional<QString>(QStringLiteral("Not set up.")));
    EXPECT_TRUE(script_->signInCalls.empty());
}

TEST_F(AuthStoreTest, SignOutReturnsToTheSignInScreenAndRemovesTheSkipChoice) {
    // The skip key is set before a restored sign-in, to check that signing out removes it.
    prefs_->setValue(QLatin1String(AuthStore::kSignInSkippedKey), true);
    script_->restores = {gives(ada())};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(store.user().has_value());
    store.signOut(); // Signed in -> Signed out
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.user().has_value());
    EXPECT_FALSE(store.canEnter());
    EXPECT_FALSE(store.signInSkipped());
    EXPECT_EQ(storedSkip(), std::nullopt);
    // Signing out calls the provider's sign-out and the service's sign-out once each.
    EXPECT_EQ(script_->providerSignOutCalls, 1);
    EXPECT_EQ(script_->signOutCalls, 1);
    EXPECT_EQ(store.errorText(), std::nullopt);
}

TEST_F(AuthStoreTest, FailingGoogleSignOutDoesNotStopTheSignOut) {
    script_->restores = {gives(ada())};
    // Only the provider sign-out fails here. The service sign-out still runs and no error is
    // shown.
    script_->providerSignOuts = {otherError("google unreachable")};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signOut();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.user().has_value());
    EXPECT_EQ(script_->signOutCalls, 1);
    EXPECT_EQ(store.errorText(), std::nullopt);
}

TEST_F(AuthStoreTest, FailingServiceSignOutKeepsTheUserAndSaysWhy) {
    script_->restores = {gives(ada())};
    // Here the service sign-out fails, so the user stays signed in and the generic text is shown.
    script_->signOuts = {otherError("credential store locked")};
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signOut();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(store.user().has_value());
    EXPECT_EQ(store.errorText(), std::optional<QString>(QString::fromLatin1(AuthStore::kGenericError)));
}

// Runs of spaces and a tab both split words, and surrounding blanks are ignored. Letters are
// upper-cased, é to É included. A single word gives one letter, and an empty name gives an empty
// result.
TEST(AuthStoreDerived, InitialsTakeTheFirstLettersOfTheFirstTwoWords) {
    const struct {
        const char *name;
        const char *expected;
    } cases[] = {
        {"Ada   Lovelace    King", "AL"},
        {"  ada lovelace ", "AL"},
        {"Plato", "P"},
        {"Account", "A"},
        {"\u00e9mile\tzola", "\u00c9Z"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AuthStore::initialsOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST_F(AuthStoreTest, DisplayNameInitialsAndProviderFollowTheUser) {
    const struct {
        const char *name;
        std::optional<AuthUser> user;
        const char *displayName, *initials, *provider;
    } cases[] = {
        {"no user", std::nullopt, "Account", "A", "Firebase"},
        {"google", ada(), "Ada Lovelace", "AL", "Google"},
        {"apple", ada(QStringLiteral("apple.com")), "Ada Lovelace", "AL", "Apple"},
        {"email and password", ada(QStringLiteral("password")), "Ada Lovelace", "AL", "Firebase"},
        {"no name", AuthUser{QStringLiteral("u"), QString(), QString(), QString(), QStringLiteral("google.com")},
         "Account", "A", "Google"},
    };
    // With no user or no name, the display name falls back to "Account" with initials "A". The
    // provider id "apple.com" reads as Apple and "google.com" as Google. Both "password" and
    // having no user read as Firebase.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script_->restores = {c.user ? gives(*c.user) : cancelled()};
        AuthStore &store = make();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(store.displayName(), QString::fromLatin1(c.displayName));
        EXPECT_EQ(store.initials(), QString::fromLatin1(c.initials));
        EXPECT_EQ(store.providerName(), QString::fromLatin1(c.provider));
    }
}
