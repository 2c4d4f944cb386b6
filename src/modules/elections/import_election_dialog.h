#pragma once
// "Import election…": brings the user's own precinct data into the local library.
//
// The dialog never reads the files itself. Every step runs `ballotra-import` as a child
// process: `inspect --json` says what the chosen files are (the format their columns look
// like, the state their precincts lie in, their fields), `--dry-run --json` previews what an
// import would write (precincts, counties, contests, statewide totals per candidate, the state
// it would replace), and the import itself runs with `--progress json --json`. GDAL thus never
// runs inside the window, and a hostile file that crashes it ends only the child.
//
// Cancel sends the child a terminate request; it stops before it replaces anything. A child
// that does not stop within a few seconds is killed and the dialog removes the staged files it
// left (`<file>.importing` in the election's folder, and the folder when this import created
// it), so a cancelled import leaves the data folder as it was.
//
// When the layout is not recognised ("columns"), a table maps each numeric column to an
// office, a party and a candidate name; it is saved and loaded as the `--map` JSON file.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTemporaryDir;
class QTimer;
class QTreeWidget;

namespace ballotra {

class ElectionStore;

class ImportElectionDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString program;  // the ballotra-import executable
        QString dataDir;  // passed as --data-dir (the support directory holding Ballotra/)
        QString atlas;    // --atlas, when not the importer's own default
        int killAfterMs = 8000; // how long a cancelled child may take to stop before it is killed
    };
    explicit ImportElectionDialog(Options options, QWidget *parent = nullptr);
    ~ImportElectionDialog() override;

    // The importer beside the program (or in the build tree, or on PATH, or named by
    // BALLOTRA_IMPORT_PROGRAM); empty when there is none.
    static QString findImporter();

    // Adds files to the list and inspects the whole list again.
    void addFiles(const QStringList &files);
    QStringList files() const;

    // What the last inspection recognised ("vest", "nyt", "columns", "openelections",
    // "medsl", or "" before one) and the state it found ("IL", or "").
    QString detectedFormat() const { return detectedFormat_; }
    QString detectedState() const { return detectedState_; }
    // The last preview as the importer printed it (empty before one).
    QJsonObject lastPreview() const { return preview_; }
    // The message of the last refusal or failure shown, "" when none.
    QString errorText() const;
    bool isRunning() const;
    // The running child's process id, 0 when none (tests).
    qint64 childProcessId() const;

    // Writes / reads the column map of the table as the --map JSON file.
    bool saveMap(const QString &path);
    bool loadMap(const QString &path);

public slots:
    void preview();
    void startImport();
    // Stops a running import (the dialog stays open); closes the dialog when nothing runs.
    void cancel();

signals:
    void inspected();
    void previewed(bool ok);
    void progressChanged(double share);
    void importFinished(bool ok);
    // The election was written: its name and the state database's file name ("IL.db").
    void imported(const QString &election, const QString &stateFile);

protected:
    void reject() override;

private:
    enum class Run { None, Inspect, Preview, Import };
    void inspect();
    void startChild(Run run, const QStringList &arguments);
    void onChildLine(const QByteArray &line);
    void onChildFinished(int exitCode, bool crashed);
    void applyInspection(const QJsonObject &result);
    void showPreview(const QJsonObject &result);
    void showError(const QString &message);
    void clearError();
    void settingsChanged();
    void updateFormatWidgets();
    void fillFieldChoices();
    void rebuildMappingTable();
    QStringList importArguments(bool dryRun, QString *error);
    QJsonObject mapJson() const;
    void removeLeftovers();
    void setBusy(bool busy, const QString &status);

    Options options_;
    std::unique_ptr<QTemporaryDir> temp_;
    QProcess *process_ = nullptr;
    Run running_ = Run::None;
    QByteArray pending_;
    QJsonObject finalResult_;
    QString stderrText_;
    bool cancelRequested_ = false;
    QTimer *killTimer_ = nullptr;
    // The election folder of the running import and whether it existed before it.
    QString importFolder_;
    bool importFolderExisted_ = true;
    QString importStateFile_;

    QJsonObject inspection_;
    QString detectedFormat_;
    QString detectedState_;
    QJsonObject preview_;
    QString previewedArguments_; // the arguments the preview ran with; an import needs the same

    QFormLayout *form_ = nullptr;
    QListWidget *fileList_ = nullptr;
    QLabel *recognised_ = nullptr;
    QComboBox *format_ = nullptr;
    QComboBox *state_ = nullptr;
    QLineEdit *election_ = nullptr;
    QComboBox *layer_ = nullptr;
    QLabel *layerLabel_ = nullptr;
    QComboBox *idField_ = nullptr;
    QComboBox *nameField_ = nullptr;
    QComboBox *countyField_ = nullptr;
    QComboBox *districtField_ = nullptr;
    QWidget *joinRow_ = nullptr;
    QComboBox *joinCounty_ = nullptr;
    QComboBox *joinPrecinct_ = nullptr;
    QLineEdit *offices_ = nullptr;
    QLineEdit *sourceCrs_ = nullptr;
    QCheckBox *missingZero_ = nullptr;
    QCheckBox *allowUnmatched_ = nullptr;
    QWidget *mappingBox_ = nullptr;
    QTableWidget *mapping_ = nullptr;
    QTreeWidget *previewTree_ = nullptr;
    QPlainTextEdit *notes_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *status_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *previewButton_ = nullptr;
    QPushButton *importButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};

// After an import: rescans the library, then selects the imported state so that it opens.
QCoro::Task<> openImportedElection(ElectionStore &elections, QString election, QString stateFile);

} // namespace ballotra
