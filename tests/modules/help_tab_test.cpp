/*
 * Checks that HelpTab renders its help text, reports a load failure, and hands links to the
 * system. Each test builds a tab, either on the built-in text or on a markdown file written at a
 * path from the fixture's dir_. It then polls with waitFor until the browser holds text or
 * failed() turns true, because loading need not be finished when the constructor returns. Link
 * clicks are simulated by emitting the browser's anchorClicked signal. The outcome is read from
 * the fixture's opened_ list, or from a snack bar when openSucceeds_ is false. The last two tests
 * tie the help wording to the label functions and menu strings the window uses.
 */
#include "modules/help/help_tab.h"

#include "models/layer_type.h"
#include "providers/map_state_store.h"

#include "shell_fixture.h"

#include <QFile>
#include <QLabel>
#include <QTextBrowser>

using namespace ballotra;

class HelpTabTest : public test::ShellFixture {};

TEST_F(HelpTabTest, TheBuiltInTextIsRenderedAsMarkdown) {
    HelpTab tab;
    tab.show();
    // A failed load never fills the browser, so both outcomes end the wait; the next expectation
    // tells them apart.
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty() || tab.failed(); }));
    EXPECT_FALSE(tab.failed());
    EXPECT_TRUE(tab.browser()->toPlainText().contains(QStringLiteral("Fill modes")));
    EXPECT_FALSE(tab.browser()->toPlainText().contains(QStringLiteral("## "))) << "headings are rendered, not shown raw";
}

TEST_F(HelpTabTest, AMissingTextShowsTheFailureMessage) {
    // The second argument points the tab at a file that was never written instead of the built-in
    // text.
    HelpTab tab(nullptr, dir_.file(QStringLiteral("absent.md")));
    tab.show();
    ASSERT_TRUE(waitFor([&] { return tab.failed(); }));
    bool shown = false;
    for (QLabel *label : tab.findChildren<QLabel *>()) {
        // The label must carry the exact message and be visible; a hidden label with the right
        // text does not count.
        shown = shown || (label->text() == QStringLiteral("Failed to load help content.") && label->isVisible());
    }
    EXPECT_TRUE(shown);
}

TEST_F(HelpTabTest, AnEmptyTextCountsAsMissing) {
    const QString path = dir_.file(QStringLiteral("empty.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Whitespace only, so the file exists and opens but still has to end in failed().
    file.write("  \n");
    file.close();
    HelpTab tab(nullptr, path);
    // The tab is never shown here, so the failure must be reached without a show() call.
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
    // The signal is emitted directly, as a click on the rendered link would emit it.
    emit tab.browser()->anchorClicked(QUrl(QStringLiteral("https://example.org/help")));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(QStringLiteral("https://example.org/help")));
}

TEST_F(HelpTabTest, ALinkWithoutAHandlerShowsItsAddress) {
    // The fixture's URL opener now reports failure, so the tab falls back to showing the address.
    openSucceeds_ = false;
    const QString path = dir_.file(QStringLiteral("links.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("See [the site](https://example.org/help).\n");
    file.close();
    HelpTab tab(nullptr, path);
    tab.show();
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty(); }));
    emit tab.browser()->anchorClicked(QUrl(QStringLiteral("https://example.org/help")));
    // The snack bar is looked up by object name on the top-level window, not among the tab's own
    // children.
    ASSERT_TRUE(waitFor([&] { return tab.window()->findChild<QLabel *>(QStringLiteral("snackBar")) != nullptr; }));
    EXPECT_EQ(tab.window()->findChild<QLabel *>(QStringLiteral("snackBar"))->text(),
              QStringLiteral("Link: https://example.org/help"));
}

// The help names the fill modes and layers by the words the menus and chips show.
TEST_F(HelpTabTest, TheHelpUsesTheWordsOfTheWindow) {
    HelpTab tab;
    tab.show();
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty() || tab.failed(); }));
    const QString text = tab.browser()->toPlainText();
    // Help maps the window's words to the identifiers of the command line and files.
    for (FillMode mode : kAllFillModes) {
        // Both the label and the display name of each mode must appear, so adding a mode to
        // kAllFillModes without documenting it fails here.
        EXPECT_TRUE(text.contains(fillModeLabel(mode))) << fillModeLabel(mode).toStdString();
        EXPECT_TRUE(text.contains(fillModeDisplayName(mode))) << fillModeDisplayName(mode).toStdString();
    }
    for (LayerType layer : kAllLayerTypes) {
        EXPECT_TRUE(text.contains(layerTypeName(layer))) << layerTypeName(layer).toStdString();
        EXPECT_TRUE(text.contains(layerLabel(layer))) << layerLabel(layer).toStdString();
    }
    // These are the menu and button captions of the window, matched verbatim including their
    // colons.
    for (const char *menu : {"Fill:", "Filled layer:", "Only See:", "Candidate:", "Layers:", "Interactive layer",
                             "Restore sample elections"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(menu))) << menu;
    }
}

// The map's keys and the palette switch are explained where users look for them.
TEST_F(HelpTabTest, TheHelpListsTheMapKeysAndThePaletteSwitch) {
    HelpTab tab;
    tab.show();
    ASSERT_TRUE(waitFor([&] { return !tab.browser()->toPlainText().isEmpty() || tab.failed(); }));
    const QString text = tab.browser()->toPlainText();
    // Each phrase must appear as written, with the same case and punctuation.
    for (const char *words : {"Keyboard", "Ctrl+F", "Ctrl+E", "Esc", "zoom in", "pan", "Enter",
                              "Map colours", "Colour-blind-safe", "legend", "tooltip", "ballotra render"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words;
    }
}
