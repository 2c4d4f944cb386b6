#pragma once
// The upgrade of a local database from the election list: its trailing control (a progress
// ring while it runs, an upgrade button while the file is upgradable) and the action, which
// tells the outcome in a snack bar.

#include <QString>

class QWidget;

namespace ballotra {

class ElectionStore;
struct ElectionSubItem;

// True when the item's file has a newer published version and is not being upgraded.
bool canUpgrade(const ElectionStore &elections, const QString &election, const ElectionSubItem &item);
// A ring showing the running upgrade, an upgrade button ("Upgrade <name>"), or null.
QWidget *makeUpgradeControl(ElectionStore &elections, const QString &election, const ElectionSubItem &item,
                            QWidget *parent);
// Runs the upgrade; "<name> (<election>) upgraded" on success, "Could not upgrade <name>
// (<election>). Try again later." on failure, nothing when it did not start. The message is
// shown over `anchor`'s window only while `anchor` exists.
void startUpgrade(ElectionStore &elections, QWidget *anchor, const QString &election, const ElectionSubItem &item);

} // namespace ballotra
