#pragma once
// The Help tab: the built-in help text rendered as Markdown; links open in the system's handler,
// and when none can open one, its address is shown in a transient message.

#include <QWidget>

class QStackedLayout;
class QTextBrowser;

namespace ballotra {

class HelpTab : public QWidget {
    Q_OBJECT
public:
    // `resource` is the help text's resource path (tests point it elsewhere).
    explicit HelpTab(QWidget *parent = nullptr,
                     const QString &resource = QStringLiteral(":/assets/help/help.md"));

    QTextBrowser *browser() const { return browser_; }
    bool failed() const { return failed_; }

private:
    void showText(const QString &markdown);

    QStackedLayout *stack_ = nullptr;
    QTextBrowser *browser_ = nullptr;
    QWidget *page_ = nullptr;
    bool failed_ = false;
};

} // namespace ballotra
