/*
 * Tests the settings tab's version label, its feedback mail and privacy-policy links, and its
 * theme and map-colour segments. The fixture swaps appUpdate's versionLookup for a counting lambda
 * that returns an already finished future: either the text "4.5.6+7" or an exception. AppVersion
 * is reset before and after each test, so every test starts without a looked-up version. Opened
 * URLs are recorded by the shell fixture. Setting openSucceeds_ to false makes each recorded open
 * report failure, and the tab then shows the address in a snack bar.
 */
#include "modules/settings/settings_tab.h"

#include "core/platform/program_settings.h"
#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QUrlQuery>

#include <stdexcept>

using namespace ballotra;

namespace {

// The future is finished before it is returned, so anything continuing on it runs without a thread
// or timer.
QFuture<QString> readyVersion(const QString &text) {
    QPromise<QString> promise;
    promise.start();
    promise.addResult(text);
    promise.finish();
    return promise.future();
}

// Finished in the same way, but the future holds an exception, so reading its result throws
// runtime_error instead of giving a version.
QFuture<QString> failedVersion() {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("no version resource")));
    promise.finish();
    return promise.future();
}

// The label is dereferenced unchecked, so the tab must have a child named "versionText".
QString versionText(SettingsTab &tab) {
    return tab.findChild<QLabel *>(QStringLiteral("versionText"))->text();
}

// Picks among buttons named "segment" by their visible text, e.g. "Dark"; returns nullptr when no
// text matches.
QPushButton *segment(SettingsTab &tab, const QString &text) {
    for (QPushButton *button : tab.findChildren<QPushButton *>(QStringLiteral("segment"))) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class SettingsTabTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        AppVersion::resetForTesting();
        // failLookup_ is read when the lookup runs, not when the lambda is made, so a test sets it
        // before makeTab. lookups_ counts every call.
        stores_->appUpdate().versionLookup = [this] {
            ++lookups_;
            return failLookup_ ? failedVersion() : readyVersion(QStringLiteral("4.5.6+7"));
        };
    }
    void TearDown() override {
        AppVersion::resetForTesting();
        ShellFixture::TearDown();
    }
    std::unique_ptr<SettingsTab> makeTab() {
        auto tab = std::make_unique<SettingsTab>(stores_->appSettings(), stores_->appUpdate());
        tab->show();
        return tab;
    }
    int lookups_ = 0;
    bool failLookup_ = false;
};

// The second tab is made after the first is destroyed, yet the count stays at 1. The version from
// the first lookup serves both tabs.
TEST_F(SettingsTabTest, TheVersionIsLookedUpOnceForEveryTabOfTheRun) {
    auto first = makeTab();
    ASSERT_TRUE(waitFor([&] { return versionText(*first) == QStringLiteral("Version 4.5.6+7"); }));
    first.reset();
    auto second = makeTab();
    ASSERT_TRUE(waitFor([&] { return versionText(*second) == QStringLiteral("Version 4.5.6+7"); }));
    EXPECT_EQ(lookups_, 1);
}

TEST_F(SettingsTabTest, FeedbackMailCarriesTheVersionInItsSubject) {
    auto tab = makeTab();
    tab->sendFeedbackMail();
    // The mail is opened only after the version future resolves, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !opened_.empty(); }));
    const QUrl mail = opened_.front();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), ProgramSettings::feedbackEmail());
    EXPECT_EQ(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Ballotra (v4.5.6+7)"));
    // As handed to the mail program: "+" would read as a space there.
    const QString sent = mail.toString(QUrl::FullyEncoded);
    // Encoded, "+" must become %2B; left bare, a mail program would read it as a space and show
    // "4.5.6 7".
    EXPECT_TRUE(sent.endsWith(QStringLiteral("?subject=Ballotra%20%28v4.5.6%2B7%29"))) << sent.toStdString();
    EXPECT_FALSE(mail.query(QUrl::FullyEncoded).contains(QLatin1Char('+'))) << sent.toStdString();
}

TEST_F(SettingsTabTest, AFailedLookupShowsVersionAloneAndAnEmptyVersionInTheSubject) {
    failLookup_ = true;
    auto tab = makeTab();
    tab->sendFeedbackMail();
    ASSERT_TRUE(waitFor([&] { return !opened_.empty(); }));
    // The failed lookup yields an empty version, leaving the trailing space after "Version" and
    // "(v)" in the subject.
    EXPECT_EQ(versionText(*tab), QStringLiteral("Version "));
    EXPECT_EQ(QUrlQuery(opened_.front()).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Ballotra (v)"));
}

TEST_F(SettingsTabTest, WithoutAMailProgramTheAddressIsShownInATransientMessage) {
    openSucceeds_ = false;
    auto tab = makeTab();
    tab->sendFeedbackMail();
    ASSERT_TRUE(waitFor([&] { return tab->window()->findChild<QLabel *>(QStringLiteral("snackBar")) != nullptr; }));
    EXPECT_EQ(tab->window()->findChild<QLabel *>(QStringLiteral("snackBar"))->text(),
              QStringLiteral("Feedback: ") + ProgramSettings::feedbackEmail());
}

TEST_F(SettingsTabTest, WithoutABrowserThePrivacyAddressIsShownInATransientMessage) {
    openSucceeds_ = false;
    auto tab = makeTab();
    tab->openPrivacyPolicy();
    // The URL is still handed to the opener exactly once. Only because that open reports failure
    // does the snack bar show the address.
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_.front(), QUrl(ProgramSettings::privacyPolicyUrl()));
    ASSERT_TRUE(waitFor([&] { return tab->window()->findChild<QLabel *>(QStringLiteral("snackBar")) != nullptr; }));
    EXPECT_EQ(tab->window()->findChild<QLabel *>(QStringLiteral("snackBar"))->text(),
              QStringLiteral("Privacy Policy: ") + ProgramSettings::privacyPolicyUrl());
}

TEST_F(SettingsTabTest, ThemeSegmentsShowAndSetTheMode) {
    auto tab = makeTab();
    // System is checked before anything is set.
    EXPECT_TRUE(segment(*tab, QStringLiteral("System"))->isChecked());
    QTest::mouseClick(segment(*tab, QStringLiteral("Dark")), Qt::LeftButton);
    EXPECT_EQ(stores_->appSettings().themeMode(), ThemeMode::Dark);
    EXPECT_TRUE(segment(*tab, QStringLiteral("Dark"))->isChecked());
    EXPECT_FALSE(segment(*tab, QStringLiteral("System"))->isChecked());

    // A change made elsewhere shows in the segments too.
    stores_->appSettings().setThemeMode(ThemeMode::Light);
    EXPECT_TRUE(segment(*tab, QStringLiteral("Light"))->isChecked());
}

TEST_F(SettingsTabTest, PrivacyPolicyOpensTheConfiguredAddress) {
    auto tab = makeTab();
    tab->openPrivacyPolicy();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(ProgramSettings::privacyPolicyUrl()));
}

TEST_F(SettingsTabTest, TheMapColourSegmentsSetThePaletteOfTheMap) {
    auto tab = makeTab();
    QPushButton *standard = segment(*tab, QStringLiteral("Standard"));
    QPushButton *safe = segment(*tab, QStringLiteral("Colour-blind-safe"));
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(safe, nullptr);
    EXPECT_TRUE(standard->isChecked()) << "the default stays as it was";
    QTest::mouseClick(safe, Qt::LeftButton);
    // One click sets the palette in two places: the settings store and the map state.
    EXPECT_EQ(stores_->appSettings().mapPalette(), MapPalette::colorBlindSafe);
    EXPECT_EQ(stores_->mapState().palette().peek(), MapPalette::colorBlindSafe);
    EXPECT_TRUE(safe->isChecked());

    // A change made elsewhere shows in the segments too.
    stores_->appSettings().setMapPalette(MapPalette::standard);
    // Setting the palette through the settings store updates the segments and the map state
    // without any click.
    EXPECT_TRUE(standard->isChecked());
    EXPECT_EQ(stores_->mapState().palette().peek(), MapPalette::standard);
}
