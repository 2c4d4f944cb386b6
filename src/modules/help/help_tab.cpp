/*
 * Shows the help Markdown in a stacked layout. A busy bar is shown while a worker thread reads the
 * resource file, then the rendered text replaces it. The constructor starts the read with
 * QtConcurrent and a future watcher, and the watcher's finished signal passes the text to
 * showText, which picks the page to show. An unreadable or blank file adds a failure message page
 * instead and sets failed_. Links are not followed by the browser; they are handed to the system's
 * opener.
 */
#include "modules/help/help_tab.h"

#include "modules/common/app_bar.h"
#include "modules/common/snack_bar.h"
#include "modules/common/url_opener.h"

#include <QFile>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ballotra {

HelpTab::HelpTab(QWidget *parent, const QString &resource) : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new AppBar(QStringLiteral("Help"), this));

    auto *body = new QWidget(this);
    stack_ = new QStackedLayout(body);

    // While loading: a centred busy indicator.
    auto *loading = new QWidget(body);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    // A range of 0 to 0 makes the bar indeterminate, so it shows a busy animation rather than a
    // value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    stack_->addWidget(loading);

    browser_ = new QTextBrowser(body);
    // With link opening off, a click only emits anchorClicked, so the browser never navigates away
    // from the help text.
    browser_->setOpenLinks(false);
    browser_->setFrameShape(QFrame::NoFrame);
    browser_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // Without a program for the address, the user can still copy it from the message.
        if (!url.isEmpty() && !openUrl(url)) {
            showSnackBar(this, QStringLiteral("Link: ") + url.toString());
        }
    });
    // Margins of 40 at the sides and 24 at top and bottom around the text.
    auto *page = new QWidget(body);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(40, 24, 40, 24);
    pageLayout->addWidget(browser_);
    stack_->addWidget(page);
    page_ = page;
    outer->addWidget(body, 1);

    // The watcher is a child of the tab. If the tab is destroyed before the read ends, the watcher
    // and its connection go with it, and the result is dropped.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        showText(watcher->future().result());
        watcher->deleteLater();
    });
    // The worker lambda copies the resource path. A file that cannot be opened yields an empty
    // string, which showText treats the same as an empty file.
    watcher->setFuture(QtConcurrent::run([resource] {
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }));
}

void HelpTab::showText(const QString &markdown) {
    // Whitespace-only text also counts as a failure: a file holding just a newline trims to empty.
    if (markdown.trimmed().isEmpty()) {
        failed_ = true;
        auto *message = new QLabel(QStringLiteral("Failed to load help content."), this);
        message->setAlignment(Qt::AlignCenter);
        // The message page is created only here. showText runs once per tab, because the watcher
        // deletes itself after delivering its single result.
        stack_->addWidget(message);
        stack_->setCurrentWidget(message);
        return;
    }
    browser_->setMarkdown(markdown);
    stack_->setCurrentWidget(page_);
}

} // namespace ballotra
