/*
 * Builds a settings card with two fields, the catalog's base address and an optional extra CA
 * certificate file, fills them from ProgramSettings at construction and writes them back on Save
 * or on Enter in the address field. save() normalises and checks both values before storing
 * either, so a refused value leaves both stored settings as they were. After storing, the address
 * field is refilled from ProgramSettings::catalogBaseUrl(). The status label under the fields
 * shows the refusal reason, the saved confirmation, or a note that the command line overrides the
 * stored values.
 */
#include "modules/settings/catalog_settings_card.h"

#include "core/platform/program_settings.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QUrl>
#include <QVBoxLayout>

namespace ballotra {

namespace {
// The same key names serve the override check in load() and the writes in save(), so the two stay
// in step.
const QString kAddressKey = QStringLiteral("catalogBaseUrl");
const QString kCaKey = QStringLiteral("caFile");
} // namespace

CatalogSettingsCard::CatalogSettingsCard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *form = new QFormLayout;
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("catalogAddress"));
    address_->setPlaceholderText(QStringLiteral("https://example.org/elections/"));
    address_->setAccessibleName(QStringLiteral("Catalog address"));
    form->addRow(QStringLiteral("Catalog address"), address_);

    auto *caRow = new QHBoxLayout;
    caFile_ = new QLineEdit(this);
    caFile_->setObjectName(QStringLiteral("catalogCaFile"));
    caFile_->setPlaceholderText(QStringLiteral("none: the system's certificates only"));
    caFile_->setAccessibleName(QStringLiteral("Extra CA certificate"));
    auto *browse = new QPushButton(QStringLiteral("Browse…"), this);
    // The dialog opens at the path already typed; cancelling returns an empty name, which leaves
    // the field unchanged.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA certificate"), caFile_->text(),
                                                          QStringLiteral("PEM certificates (*.pem *.crt);;All files (*)"));
        if (!file.isEmpty()) {
            caFile_->setText(file);
        }
    });
    caRow->addWidget(caFile_, 1);
    caRow->addWidget(browse);
    form->addRow(QStringLiteral("Extra CA certificate"), caRow);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("rowSubtitle"));
    status_->setWordWrap(true);
    auto *saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveCatalog"));
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    // Enter in the address field saves as well; the CA field has no such shortcut and is saved
    // only through the button or this path.
    connect(address_, &QLineEdit::returnPressed, this, [this] { save(); });
    buttons->addWidget(status_, 1);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);
    // Must run after every widget above exists, since load() writes straight into the fields and
    // the status label.
    load();
}

void CatalogSettingsCard::load() {
    address_->setText(ProgramSettings::catalogBaseUrl());
    caFile_->setText(ProgramSettings::caFile());
    // The label stays empty unless either value comes from the command line.
    if (ProgramSettings::isOverridden(kAddressKey) || ProgramSettings::isOverridden(kCaKey)) {
        status_->setText(QStringLiteral("The command line sets the catalog for this run."));
    }
}

bool CatalogSettingsCard::save() {
    QString address = address_->text().trimmed();
    if (!address.isEmpty() && !address.endsWith(QLatin1Char('/'))) {
        address += QLatin1Char('/');
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!address.isEmpty() && (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())) {
        status_->setText(QStringLiteral("The catalog address must start with https://"));
        return false;
    }
    const QString ca = caFile_->text().trimmed();
    // An empty path means no extra certificate. Otherwise the path must name an existing regular
    // file from which at least one PEM certificate can be read.
    if (!ca.isEmpty() && (!QFileInfo(ca).isFile() || QSslCertificate::fromPath(ca, QSsl::Pem).isEmpty())) {
        status_->setText(QStringLiteral("No PEM certificate could be read from ") + ca);
        return false;
    }
    ProgramSettings::setStoredValue(kAddressKey, address);
    // A relative path is made absolute against the working directory at save time; an empty entry
    // is stored as a null string.
    ProgramSettings::setStoredValue(kCaKey, ca.isEmpty() ? QString() : QFileInfo(ca).absoluteFilePath());
    // Both writes happen only after both checks passed, so a failure never stores half the change.
    address_->setText(ProgramSettings::catalogBaseUrl());
    status_->setText(QStringLiteral("Saved. The catalog is read from this address from now on."));
    return true;
}

} // namespace ballotra
