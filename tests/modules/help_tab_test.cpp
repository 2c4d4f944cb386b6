#include "modules/help/help_tab.h"

#include "shell_fixture.h"

#include <QFile>
#include <QLabel>
#include <QTextBrowser>

using namespace ballotra;

class HelpTabTest : public test::ShellFixture {};

TEST_F(HelpTabTest, TheBuiltInTextIsRenderedAsMarkdown) {
    HelpTab tab;
    tab.show();
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty() || tab.failed(); }));
    EXPECT_FALSE(tab.failed());
    EXPECT_TRUE(tab.browser()->toPlainText().contains(QStringLiteral("Fill modes")));
    EXPECT_FALSE(tab.browser()->toPlainText().contains(QStringLiteral("## "))) << "headings are rendered, not shown raw";
}

TEST_F(HelpTabTest, AMissingTextShowsTheFailureMessage) {
    HelpTab tab(nullptr, dir_.file(QStringLiteral("absent.md")));
    tab.show();
    ASSERT_TRUE(waitFor([&] { return tab.failed(); }));
    bool shown = false;
    for (QLabel *label : tab.findChildren<QLabel *>()) {
        shown = shown || (label->text() == QStringLiteral("Failed to load help content.") && label->isVisible());
    }
    EXPECT_TRUE(shown);
}

TEST_F(HelpTabTest, AnEmptyTextCountsAsMissing) {
    const QString path = dir_.file(QStringLiteral("empty.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("  \n");
    file.close();
    HelpTab tab(nullptr, path);
    ASSERT_TRUE(waitFor([&] { return tab.failed(); }));
}

TEST_F(HelpTabTest, ALinkOpensInTheSystemHandler) {
    const QString path = dir_.file(QStringLiteral("links.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("See [the site](https://example.org/help).\n");
    file.close();
    HelpTab tab(nullptr, path);
    tab.show();
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty(); }));
    emit tab.browser()->anchorClicked(QUrl(QStringLiteral("https://example.org/help")));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(QStringLiteral("https://example.org/help")));
}
