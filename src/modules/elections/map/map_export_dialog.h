#pragma once
// The Export dialog of the map: where to write (PNG or SVG, by the file's suffix), at the
// view's size or a chosen one, with or without the legend.

#include <QDialog>
#include <QSize>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ballotra {

class MapExportDialog : public QDialog {
    Q_OBJECT
public:
    // The largest side of an exported image (8192 × 8192 × 4 bytes is 256 MiB).
    static constexpr int kMaxSide = 8192;

    MapExportDialog(const QSize &viewSize, const QString &suggestedPath, bool withLegend, QWidget *parent = nullptr);

    QString path() const;
    QSize size() const;
    bool withLegend() const;

    QLineEdit *pathField() const { return path_; }
    QRadioButton *viewSizeChoice() const { return viewSize_; }
    QRadioButton *customSizeChoice() const { return customSize_; }
    QSpinBox *widthField() const { return width_; }
    QSpinBox *heightField() const { return height_; }
    QCheckBox *legendChoice() const { return legend_; }
    QPushButton *exportButton() const { return export_; }

    // Asks before replacing an existing file.
    void accept() override;

private:
    void browse();
    void validate();

    QSize viewSizeValue_;
    // A path the save dialog already asked about.
    QString confirmedPath_;
    QLineEdit *path_ = nullptr;
    QRadioButton *viewSize_ = nullptr;
    QRadioButton *customSize_ = nullptr;
    QSpinBox *width_ = nullptr;
    QSpinBox *height_ = nullptr;
    QCheckBox *legend_ = nullptr;
    QLabel *problem_ = nullptr;
    QPushButton *export_ = nullptr;
};

} // namespace ballotra
