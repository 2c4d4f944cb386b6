/*
 * Builds the trailing upgrade control for a local database row and runs the upgrade itself.
 * canUpgrade and makeUpgradeControl both look up the file by the store's database key for the
 * election and file name, reading the upgradable set and the upgrade-progress map through peek().
 * A running upgrade takes precedence: a key in the progress map yields a ring, and only otherwise
 * does an upgradable key yield a button. The button's click goes to startUpgrade, which hands the
 * work to a coroutine that reports the outcome in a snack bar over the list's window.
 */
#include "modules/elections/upgrade_controls.h"

#include "modules/common/icons.h"
#include "modules/common/snack_bar.h"
#include "modules/elections/progress_ring.h"
#include "providers/election_store.h"

#include <QPointer>
#include <QToolButton>

#include <QCoro/QCoroTask>

namespace ballotra {

namespace {

// Every argument is taken by value, so it stays valid across the co_await after the caller has
// returned. The anchor is a guarded pointer that becomes null if its window is destroyed, and then
// no message is shown. A false result means the upgrade did not start and shows nothing. Only
// std::exception failures are caught.
QCoro::Task<> runUpgrade(ElectionStore &elections, QPointer<QWidget> anchor, QString election, ElectionSubItem item) {
    // For item "results.db" in election "Spring poll", the subject is "results.db (Spring poll)".
    const QString subject = item.name + QStringLiteral(" (") + election + QLatin1Char(')');
    try {
        QCoro::Task<bool> upgrading = elections.upgradeDb(election, item);
        const bool upgraded = co_await upgrading;
        if (upgraded && anchor) {
            showSnackBar(anchor, subject + QStringLiteral(" upgraded"));
        }
    } catch (const std::exception &) {
        if (anchor) {
            showSnackBar(anchor, QStringLiteral("Could not upgrade ") + subject + QStringLiteral(". Try again later."));
        }
    }
}

} // namespace

// An item without a database name is never upgradable. A file whose upgrade is already running is
// excluded even while it is still in the upgradable set.
bool canUpgrade(const ElectionStore &elections, const QString &election, const ElectionSubItem &item) {
    if (!item.dbName) {
        return false;
    }
    const QString key = ElectionStore::dbKey(election, *item.dbName);
    return elections.upgradableDbs().peek().contains(key) && !elections.upgradeProgress().peek().contains(key);
}

QWidget *makeUpgradeControl(ElectionStore &elections, const QString &election, const ElectionSubItem &item,
                            QWidget *parent) {
    if (!item.dbName) {
        return nullptr;
    }
    const QString key = ElectionStore::dbKey(election, *item.dbName);
    const QMap<QString, double> &progress = elections.upgradeProgress().peek();
    if (progress.contains(key)) {
        auto *ring = new ProgressRing(16, parent);
        ring->setObjectName(QStringLiteral("upgradeProgress"));
        ring->setFraction(progress.value(key));
        return ring;
    }
    if (!elections.upgradableDbs().peek().contains(key)) {
        return nullptr;
    }
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("upgradeButton"));
    button->setIcon(icons::icon(icons::Glyph::Upgrade, false, icons::Tone::Accent));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QStringLiteral("Upgrade ") + item.name);
    button->setAccessibleName(QStringLiteral("Upgrade ") + item.name);
    // The store is captured by reference, so it must outlive the button. The election and item are
    // copies. Because the connection's context is `parent`, the connection ends when the parent is
    // destroyed.
    QObject::connect(button, &QToolButton::clicked, parent, [&elections, parent, election, item] {
        startUpgrade(elections, parent, election, item);
    });
    return button;
}

// A null anchor gives a null guarded pointer: the upgrade still runs, but nothing is reported.
void startUpgrade(ElectionStore &elections, QWidget *anchor, const QString &election, const ElectionSubItem &item) {
    // The list may be rebuilt (and `anchor` deleted) while the upgrade runs: the message then
    // goes over the window that the list belongs to.
    QWidget *window = anchor != nullptr ? anchor->window() : nullptr;
    runUpgrade(elections, QPointer<QWidget>(window), election, item);
}

} // namespace ballotra
