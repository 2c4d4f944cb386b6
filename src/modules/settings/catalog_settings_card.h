#pragma once
// The Settings tab's "Catalog" card: the address of the catalog server and an optional CA
// certificate file trusted beside the system's, kept in the preferences.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace ballotra {

class CatalogSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit CatalogSettingsCard(QWidget *parent = nullptr);

    // Checks and stores both fields; false (with the reason shown under them) when a value is
    // refused: the address must be https, and the file must hold a PEM certificate.
    bool save();

private:
    void load();

    QLineEdit *address_ = nullptr;
    QLineEdit *caFile_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace ballotra
