/*
 * Builds the map's Export dialog and keeps its Export button in step with the typed path. The
 * constructor lays out the path row, the size choice and the legend box. validate then runs on
 * every path change and enables Export only for a non-empty path with a .png or .svg suffix in an
 * existing folder. browse fills the path from a save dialog and remembers it in confirmedPath_, so
 * accept asks about replacing an existing file only when that path was not already confirmed
 * there. Callers read the result through path(), size() and withLegend().
 */
#include "modules/elections/map/map_export_dialog.h"

#include "modules/elections/map/map_export.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ballotra {

MapExportDialog::MapExportDialog(const QSize &viewSize, const QString &suggestedPath, bool withLegend,
                                 QWidget *parent)
    : QDialog(parent), viewSizeValue_(viewSize) {
    setWindowTitle(QStringLiteral("Export map"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    auto *pathRow = new QHBoxLayout;
    path_ = new QLineEdit(suggestedPath, this);
    path_->setObjectName(QStringLiteral("exportPath"));
    path_->setMinimumWidth(320);
    auto *browse = new QPushButton(QStringLiteral("Browse…"), this);
    connect(browse, &QPushButton::clicked, this, &MapExportDialog::browse);
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);
    form->addRow(QStringLiteral("File (.png or .svg):"), pathRow);

    auto *sizeBox = new QVBoxLayout;
    viewSize_ = new QRadioButton(
        QStringLiteral("View size (%1 × %2)").arg(viewSize.width()).arg(viewSize.height()), this);
    customSize_ = new QRadioButton(QStringLiteral("Custom:"), this);
    viewSize_->setChecked(true);
    width_ = new QSpinBox(this);
    height_ = new QSpinBox(this);
    // Both spin boxes start disabled and follow the Custom choice through the toggled connection
    // below.
    for (QSpinBox *field : {width_, height_}) {
        field->setRange(1, kMaxSide);
        field->setEnabled(false);
    }
    // The custom size starts at twice the view, kept within 1 to kMaxSide: a 900 × 5000 view gives
    // 1800 × 8192.
    width_->setValue(std::clamp(viewSize.width() * 2, 1, kMaxSide));
    height_->setValue(std::clamp(viewSize.height() * 2, 1, kMaxSide));
    width_->setSuffix(QStringLiteral(" px"));
    height_->setSuffix(QStringLiteral(" px"));
    auto *customRow = new QHBoxLayout;
    customRow->addWidget(customSize_);
    customRow->addWidget(width_);
    customRow->addWidget(new QLabel(QStringLiteral("×"), this));
    customRow->addWidget(height_);
    customRow->addStretch(1);
    sizeBox->addWidget(viewSize_);
    sizeBox->addLayout(customRow);
    form->addRow(QStringLiteral("Size:"), sizeBox);
    // customSize_ also emits toggled(false) when View size is picked, which disables the fields
    // again.
    connect(customSize_, &QRadioButton::toggled, this, [this](bool custom) {
        width_->setEnabled(custom);
        height_->setEnabled(custom);
    });

    legend_ = new QCheckBox(QStringLiteral("Include the legend"), this);
    legend_->setChecked(withLegend);
    form->addRow(QString(), legend_);
    layout->addLayout(form);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("exportProblem"));
    problem_->setWordWrap(true);
    // The line keeps its room while empty, so the dialog does not jump as the user types.
    problem_->setMinimumHeight(problem_->fontMetrics().lineSpacing() * 2);
    problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(problem_);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // As the default button, Export answers Enter while it is enabled, which goes through the
    // overridden accept and its confirmation.
    export_ = buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    export_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(path_, &QLineEdit::textChanged, this, &MapExportDialog::validate);
    // Run once now so the suggested path is checked before the dialog first shows.
    validate();
}

// Trimmed, so spaces around a typed name neither fail the suffix check nor end up in the file
// name.
QString MapExportDialog::path() const { return path_->text().trimmed(); }

QSize MapExportDialog::size() const {
    // Custom sides come from the spin boxes, which keep each one in 1 to kMaxSide; the view size
    // is returned as given.
    return customSize_->isChecked() ? QSize(width_->value(), height_->value()) : viewSizeValue_;
}

bool MapExportDialog::withLegend() const { return legend_->isChecked(); }

void MapExportDialog::accept() {
    // Separators are normalised on both sides, because the field shows native separators while
    // confirmedPath_ holds the save dialog's form. A path edited after browsing no longer matches,
    // so it is asked about again.
    if (QFileInfo::exists(path()) && QDir::fromNativeSeparators(path()) != QDir::fromNativeSeparators(confirmedPath_)) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Export map"),
            QStringLiteral("%1 already exists. Replace it?").arg(QFileInfo(path()).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Any answer but Yes, including closing the question, keeps the dialog open.
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    QDialog::accept();
}

void MapExportDialog::browse() {
    // The save dialog's preselected filter follows the current suffix; anything but .svg,
    // including no usable suffix, preselects PNG.
    QString selectedFilter = exportFormatFor(path()) == MapExportFormat::svg ? QStringLiteral("SVG drawing (*.svg)")
                                                                             : QStringLiteral("PNG image (*.png)");
    QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Export map"), path(),
                                                  QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"),
                                                  &selectedFilter);
    if (chosen.isEmpty()) {
        return;
    }
    // A chosen name without a usable suffix gets the suffix of the filter picked: "result" with
    // the SVG filter becomes "result.svg".
    if (!exportFormatFor(chosen)) {
        chosen += selectedFilter.contains(QLatin1String("svg")) ? QStringLiteral(".svg") : QStringLiteral(".png");
    }
    // The save dialog asked before choosing an existing file (not when a suffix was added).
    confirmedPath_ = chosen;
    // setText emits textChanged, so validate runs again on the chosen path.
    path_->setText(QDir::toNativeSeparators(chosen));
}

void MapExportDialog::validate() {
    QString problem;
    // The checks run in order and only the first problem is shown; the folder is that of the
    // absolute path, so a relative name is tested against the current directory.
    if (path().isEmpty()) {
        problem = QStringLiteral("Choose a file to write.");
    } else if (!exportFormatFor(path())) {
        problem = QStringLiteral("The file name must end in .png or .svg.");
    } else if (!QFileInfo(QFileInfo(path()).absolutePath()).isDir()) {
        problem = QStringLiteral("The folder does not exist.");
    }
    problem_->setText(problem);
    export_->setEnabled(problem.isEmpty());
}

} // namespace ballotra
