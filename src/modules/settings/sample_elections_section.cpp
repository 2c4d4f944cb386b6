/*
 * Shows a Settings section with one card whose button, after a yes/no confirmation, asks the
 * ElectionStore to copy the bundled sample elections back and reports the outcome in a snack bar.
 * The store is held by reference, so it must outlive the widget. restoreSampleElections() returns
 * its list directly, so the restore finishes inside restore(); any std::exception it throws
 * becomes the failure message instead of leaving the method. The returned database paths are
 * reduced to a sorted list of distinct election folder names for the message.
 */
#include "modules/settings/sample_elections_section.h"

#include "modules/common/dialogs.h"
#include "modules/common/icons.h"
#include "modules/common/snack_bar.h"
#include "providers/election_store.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ballotra {

namespace {

// "Sample 2016/PA.db", "Sample 2020/IA.db" → "Sample 2016, Sample 2020".
QString electionsOf(const QStringList &paths) {
    // Each path contributes the text before its first '/', or the whole path when it has none. For
    // "Sample 2020/IA.db", "Sample 2016/PA.db", "Sample 2016/OH.db" the list becomes "Sample
    // 2020", "Sample 2016" (the duplicate skipped), and the sort yields "Sample 2016, Sample
    // 2020".
    QStringList elections;
    for (const QString &path : paths) {
        const QString election = path.section(QLatin1Char('/'), 0, 0);
        if (!elections.contains(election)) {
            elections.append(election);
        }
    }
    // QString's comparison orders by code unit and is case-sensitive.
    std::sort(elections.begin(), elections.end());
    return elections.join(QStringLiteral(", "));
}

} // namespace

SampleElectionsSection::SampleElectionsSection(ElectionStore &elections, QWidget *parent)
    : QWidget(parent), elections_(elections) {
    setObjectName(QStringLiteral("sampleElectionsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Sample elections").toUpper(), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setContentsMargins(4, 0, 0, 0);
    column->addWidget(title);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    row->addWidget(new icons::IconView(icons::Glyph::Refresh, 22, icons::Tone::Muted, card));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *rowTitle = new QLabel(QStringLiteral("Sample elections"), card);
    rowTitle->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(rowTitle);
    auto *subtitle = new QLabel(QStringLiteral("Bring back the sample elections you deleted"), card);
    subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    restoreButton_ = new QPushButton(QStringLiteral("Restore sample elections"), card);
    restoreButton_->setObjectName(QStringLiteral("restoreSamplesButton"));
    restoreButton_->setCursor(Qt::PointingHandCursor);
    row->addWidget(restoreButton_);
    column->addWidget(card);

    // The button never restores directly; restore() is private and is reached only through the
    // confirmation.
    connect(restoreButton_, &QPushButton::clicked, this, &SampleElectionsSection::confirmRestore);
}

void SampleElectionsSection::confirmRestore() {
    Question question;
    question.title = QStringLiteral("Restore sample elections");
    question.text = QStringLiteral("Copy the sample elections that come with Ballotra back into your library?");
    question.detail = QStringLiteral("Sample databases you deleted come back. Other elections and databases you "
                                     "changed are left as they are.");
    question.yesText = QStringLiteral("Restore");
    question.destructive = false;
    // Only a yes restores; a no does nothing and shows no message.
    ask(this, question, this, [this](bool yes) {
        if (yes) {
            restore();
        }
    });
}

void SampleElectionsSection::restore() {
    QString message;
    try {
        const QStringList restored = elections_.restoreSampleElections();
        // An empty list means every sample was already in place, so a "complete" message replaces
        // the list of names.
        message = restored.isEmpty()
                      ? QStringLiteral("The sample elections are complete; nothing needed restoring.")
                      : QStringLiteral("Sample elections restored: ") + electionsOf(restored);
    } catch (const std::exception &error) {
        message = QStringLiteral("Could not restore the sample elections: ") + QString::fromUtf8(error.what());
    }
    // A message is shown for success, for nothing to do and for failure alike.
    showSnackBar(this, message);
}

} // namespace ballotra
