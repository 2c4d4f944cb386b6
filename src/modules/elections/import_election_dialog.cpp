/*
 * Runs the import of an election through a separate importer program and shows each step in one
 * dialog. Adding files starts an "inspect" child, whose JSON answer fills the format, state, layer
 * and column menus and the column table. "Preview" runs the full import as a dry run and shows the
 * result as a tree. "Import" repeats it for real, but only while the settings still give exactly
 * the previewed arguments. Only one child runs at a time: process_, running_, pending_,
 * finalResult_ and stderrText_ belong to that run and are reset by startChild. After a successful
 * import the dialog emits imported and closes; openImportedElection then lists and selects the new
 * database.
 */
#include "modules/elections/import_election_dialog.h"

#include "models/election_sub_item.h"
#include "providers/election_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ballotra {

namespace {

// A state's postal code and full name. The menu shows "Name (CODE)" and keeps the code as item
// data, which is what --state receives and what the inspection's detected state is matched
// against.
struct StateName {
    const char *code;
    const char *name;
};
// The state menu lists these in this order, after an empty first entry.
const StateName kStates[] = {
    {"AL", "Alabama"}, {"AK", "Alaska"}, {"AZ", "Arizona"}, {"AR", "Arkansas"}, {"CA", "California"}, {"CO", "Colorado"},
    {"CT", "Connecticut"}, {"DE", "Delaware"}, {"DC", "District of Columbia"}, {"FL", "Florida"}, {"GA", "Georgia"},
    {"HI", "Hawaii"}, {"ID", "Idaho"}, {"IL", "Illinois"}, {"IN", "Indiana"}, {"IA", "Iowa"}, {"KS", "Kansas"},
    {"KY", "Kentucky"}, {"LA", "Louisiana"}, {"ME", "Maine"}, {"MD", "Maryland"}, {"MA", "Massachusetts"},
    {"MI", "Michigan"}, {"MN", "Minnesota"}, {"MS", "Mississippi"}, {"MO", "Missouri"}, {"MT", "Montana"},
    {"NE", "Nebraska"}, {"NV", "Nevada"}, {"NH", "New Hampshire"}, {"NJ", "New Jersey"}, {"NM", "New Mexico"},
    {"NY", "New York"}, {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"}, {"OK", "Oklahoma"},
    {"OR", "Oregon"}, {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"}, {"SD", "South Dakota"},
    {"TN", "Tennessee"}, {"TX", "Texas"}, {"UT", "Utah"}, {"VT", "Vermont"}, {"VA", "Virginia"}, {"WA", "Washington"},
    {"WV", "West Virginia"}, {"WI", "Wisconsin"}, {"WY", "Wyoming"}};

// id is the format word given to the importer and stored as the menu's item data; label is what
// the menu shows.
struct FormatChoice {
    const char *id;
    const char *label;
};
// applyInspection selects a detected format by looking up its id with findData, so a detected id
// that is not listed here leaves the menu as it is.
const FormatChoice kFormats[] = {
    {"vest", "VEST precinct results (G20PREDBID columns)"},
    {"nyt", "NYT precinct results (votes_dem, votes_rep, votes_total)"},
    {"columns", "One column per candidate (map the columns below)"},
    {"openelections", "OpenElections results table joined to precincts"},
    {"medsl", "MEDSL precinct returns joined to precincts"}};

// The two formats that join a separate results table to precinct boundaries. They need the join
// columns and take their files through --results and --boundaries instead of after "--".
bool isJoined(const QString &format) { return format == QLatin1String("openelections") || format == QLatin1String("medsl"); }

// Always groups digits the English way, whatever the system locale, e.g. 1234567 becomes
// "1,234,567".
QString withCommas(qint64 value) { return QLocale(QLocale::English).toString(value); }

// Refills a column menu with an empty first entry, so "no column" can be chosen. The user's
// current text is kept when it still names a field in any letter case; otherwise preferred is
// used.
void setChoices(QComboBox *box, const QStringList &fields, const QString &preferred) {
    const QString current = box->currentText();
    box->clear();
    box->addItem(QString());
    box->addItems(fields);
    QString pick = current;
    // Example: current "precinct" is kept when the fields hold "PRECINCT". An empty preferred
    // matches only the empty entry at index 0.
    if (pick.isEmpty() || !fields.contains(pick, Qt::CaseInsensitive)) pick = preferred;
    for (int i = 0; i < box->count(); ++i) {
        // The loop does not stop at the first hit, so when two entries differ only in letter case,
        // the later one is selected.
        if (box->itemText(i).compare(pick, Qt::CaseInsensitive) == 0) box->setCurrentIndex(i);
    }
}

// The first field whose name is one of `names` (any letter case), or "".
QString firstOf(const QStringList &fields, std::initializer_list<const char *> names) {
    // The names are tried in order, so the list is a priority: with fields "ID" and "GEOID20", the
    // names {"GEOID", "GEOID20", …, "ID"} give "GEOID20". The field's own spelling is returned.
    for (const char *name : names) {
        for (const QString &f : fields) {
            if (f.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return f;
        }
    }
    return {};
}

} // namespace

// The environment variable wins without any check that it exists. Next come the three places
// beside the application, then the search path. An empty result makes the constructor show an
// error, and startChild then does nothing.
QString ImportElectionDialog::findImporter() {
    const QString fromEnvironment = qEnvironmentVariable("BALLOTRA_IMPORT_PROGRAM");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {appDir + QStringLiteral("/ballotra-import"), appDir + QStringLiteral("/ballotra-import.exe"),
                                    appDir + QStringLiteral("/../../tools/import/ballotra-import")};
    for (const QString &candidate : candidates) {
        // canonicalFilePath resolves the "../.." of the last candidate and any links into a plain
        // path.
        if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("ballotra-import"));
}

// temp_ lives as long as the dialog. In the columns format, importArguments writes map.json into
// it, and both the preview and the import read that file.
ImportElectionDialog::ImportElectionDialog(Options options, QWidget *parent)
    : QDialog(parent), options_(std::move(options)), temp_(std::make_unique<QTemporaryDir>()) {
    setWindowTitle(QStringLiteral("Import election"));
    setObjectName(QStringLiteral("importElectionDialog"));
    resize(1100, 720);
    auto *layout = new QVBoxLayout(this);

    // Files.
    auto *filesBox = new QGroupBox(QStringLiteral("Files"), this);
    auto *filesLayout = new QVBoxLayout(filesBox);
    auto *filesRow = new QHBoxLayout;
    fileList_ = new QListWidget(filesBox);
    fileList_->setObjectName(QStringLiteral("importFiles"));
    fileList_->setMaximumHeight(90);
    fileList_->setAccessibleName(QStringLiteral("Files to import"));
    filesRow->addWidget(fileList_, 1);
    auto *fileButtons = new QVBoxLayout;
    auto *add = new QPushButton(QStringLiteral("&Add files…"), filesBox);
    add->setObjectName(QStringLiteral("addFilesButton"));
    auto *remove = new QPushButton(QStringLiteral("&Remove"), filesBox);
    fileButtons->addWidget(add);
    fileButtons->addWidget(remove);
    fileButtons->addStretch(1);
    filesRow->addLayout(fileButtons);
    filesLayout->addLayout(filesRow);
    // This hint stays until applyInspection replaces it with one line per inspected file.
    recognised_ = new QLabel(QStringLiteral("Add the precinct files (a state split by county may be several files), and for a "
                                            "results table also the precinct boundaries."),
                             filesBox);
    recognised_->setObjectName(QStringLiteral("recognisedLabel"));
    recognised_->setWordWrap(true);
    filesLayout->addWidget(recognised_);
    layout->addWidget(filesBox);
    // A cancelled file dialog returns an empty list and changes nothing. Otherwise addFiles starts
    // a new inspection.
    connect(add, &QPushButton::clicked, this, [this] {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Choose precinct files"), QString(),
            QStringLiteral("Precinct data (*.shp *.zip *.geojson *.json *.gpkg *.csv);;All files (*)"));
        if (!chosen.isEmpty()) addFiles(chosen);
    });
    // Deleting a QListWidgetItem takes it out of the list, and deleting a null current item does
    // nothing. The remaining files are then inspected again; inspect returns at once if none
    // remain.
    connect(remove, &QPushButton::clicked, this, [this] {
        delete fileList_->currentItem();
        inspect();
    });

    // What to import.
    auto *settingsBox = new QGroupBox(QStringLiteral("Import as"), this);
    auto *form = new QFormLayout(settingsBox);
    format_ = new QComboBox(settingsBox);
    format_->setObjectName(QStringLiteral("importFormat"));
    // Item data holds the format id, which format_->currentData() reads wherever the format is
    // needed.
    for (const FormatChoice &f : kFormats) format_->addItem(QString::fromLatin1(f.label), QString::fromLatin1(f.id));
    form->addRow(QStringLiteral("&Format"), format_);
    state_ = new QComboBox(settingsBox);
    state_->setObjectName(QStringLiteral("importState"));
    // The empty first entry has empty data, so importArguments refuses with "Choose the state."
    // until a state is picked or detected.
    state_->addItem(QString(), QString());
    for (const StateName &s : kStates) state_->addItem(QStringLiteral("%1 (%2)").arg(QLatin1String(s.name), QLatin1String(s.code)), QLatin1String(s.code));
    form->addRow(QStringLiteral("&State"), state_);
    election_ = new QLineEdit(settingsBox);
    election_->setObjectName(QStringLiteral("importElectionName"));
    election_->setPlaceholderText(QStringLiteral("A new or existing election, e.g. \"Illinois 2020\""));
    form->addRow(QStringLiteral("&Election"), election_);
    // The layer row is shown only when the inspection found more than one layer
    // (updateFormatWidgets).
    layerLabel_ = new QLabel(QStringLiteral("&Layer"), settingsBox);
    layer_ = new QComboBox(settingsBox);
    layer_->setObjectName(QStringLiteral("importLayer"));
    layerLabel_->setBuddy(layer_);
    form->addRow(layerLabel_, layer_);
    // The column menus are editable, so a column the inspection did not offer can still be typed
    // in by name.
    auto fieldBox = [&](const char *name) {
        auto *box = new QComboBox(settingsBox);
        box->setObjectName(QLatin1String(name));
        box->setEditable(true);
        return box;
    };
    idField_ = fieldBox("importIdField");
    nameField_ = fieldBox("importNameField");
    countyField_ = fieldBox("importCountyField");
    districtField_ = fieldBox("importDistrictField");
    form->addRow(QStringLiteral("Precinct &id column"), idField_);
    form->addRow(QStringLiteral("Precinct &name column"), nameField_);
    form->addRow(QStringLiteral("&County column"), countyField_);
    form->addRow(QStringLiteral("Congressional &district column"), districtField_);
    // The join columns share one form row, which updateFormatWidgets shows only for the joined
    // formats.
    joinRow_ = new QWidget(settingsBox);
    auto *joinLayout = new QHBoxLayout(joinRow_);
    joinLayout->setContentsMargins(0, 0, 0, 0);
    joinCounty_ = fieldBox("importJoinCounty");
    joinPrecinct_ = fieldBox("importJoinPrecinct");
    joinLayout->addWidget(new QLabel(QStringLiteral("county"), joinRow_));
    joinLayout->addWidget(joinCounty_, 1);
    joinLayout->addWidget(new QLabel(QStringLiteral("precinct"), joinRow_));
    joinLayout->addWidget(joinPrecinct_, 1);
    form->addRow(QStringLiteral("Match results to precincts by"), joinRow_);
    // The form is kept so updateFormatWidgets can hide and show its rows later.
    form_ = form;
    offices_ = new QLineEdit(settingsBox);
    offices_->setObjectName(QStringLiteral("importOffices"));
    offices_->setPlaceholderText(QStringLiteral("All offices (or e.g. \"President, US Senate\")"));
    form->addRow(QStringLiteral("Only these &offices"), offices_);
    sourceCrs_ = new QLineEdit(settingsBox);
    sourceCrs_->setPlaceholderText(QStringLiteral("As the files say (or e.g. EPSG:26915)"));
    form->addRow(QStringLiteral("Coordinate system"), sourceCrs_);
    missingZero_ = new QCheckBox(QStringLiteral("Count missing votes as 0"), settingsBox);
    allowUnmatched_ = new QCheckBox(QStringLiteral("Import even when results that match no precinct hold more than 1% of the votes"), settingsBox);
    missingZero_->setObjectName(QStringLiteral("importMissingZero"));
    allowUnmatched_->setObjectName(QStringLiteral("importAllowUnmatched"));
    form->addRow(QString(), missingZero_);
    form->addRow(QString(), allowUnmatched_);
    // Settings on the left, the preview on the right.
    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(settingsBox);
    columns->addLayout(left, 0);
    layout->addLayout(columns, 1);

    // The column map (columns format).
    mappingBox_ = new QGroupBox(QStringLiteral("Columns"), this);
    auto *mappingLayout = new QVBoxLayout(mappingBox_);
    // The columns are, by index: 0 a check box, 1 the file's column name (read-only), 2 office, 3
    // party, 4 candidate. mapJson and loadMap rely on these indexes.
    mapping_ = new QTableWidget(0, 5, mappingBox_);
    mapping_->setObjectName(QStringLiteral("columnMapping"));
    mapping_->setHorizontalHeaderLabels({QStringLiteral("Use"), QStringLiteral("Column"), QStringLiteral("Office"),
                                         QStringLiteral("Party"), QStringLiteral("Candidate")});
    mapping_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    mapping_->verticalHeader()->hide();
    mappingLayout->addWidget(mapping_);
    auto *mapButtons = new QHBoxLayout;
    auto *saveMapButton = new QPushButton(QStringLiteral("Save map…"), mappingBox_);
    auto *loadMapButton = new QPushButton(QStringLiteral("Load map…"), mappingBox_);
    mapButtons->addStretch(1);
    mapButtons->addWidget(loadMapButton);
    mapButtons->addWidget(saveMapButton);
    mappingLayout->addLayout(mapButtons);
    left->addWidget(mappingBox_, 1);
    left->addStretch(0);
    // An empty path means the save dialog was cancelled. Nothing is shown then.
    connect(saveMapButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the column map"), QString(), QStringLiteral("Map (*.json)"));
        if (!path.isEmpty() && !saveMap(path)) showError(QStringLiteral("Cannot write %1").arg(path));
    });
    connect(loadMapButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load a column map"), QString(), QStringLiteral("Map (*.json)"));
        if (!path.isEmpty() && !loadMap(path)) showError(QStringLiteral("%1 is not a column map").arg(path));
    });

    // Preview, messages, progress.
    previewTree_ = new QTreeWidget(this);
    previewTree_->setObjectName(QStringLiteral("importPreview"));
    previewTree_->setHeaderLabels({QStringLiteral("Preview"), QStringLiteral("Votes")});
    previewTree_->header()->setStretchLastSection(false);
    previewTree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    previewTree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    notes_ = new QPlainTextEdit(this);
    notes_->setReadOnly(true);
    notes_->setObjectName(QStringLiteral("importNotes"));
    notes_->setPlaceholderText(QStringLiteral("Notes of the preview and the import"));
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(previewTree_);
    split->addWidget(notes_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setMinimumWidth(420);
    columns->addWidget(split, 1);
    // error_ stays hidden until showError, and errorText reports "" while it is hidden.
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("importError"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    error_->hide();
    layout->addWidget(error_);
    auto *progressRow = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("importStatus"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("importProgress"));
    // The range 0..1000 lets a progress share from 0 to 1 be shown in thousandths.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->hide();
    progressRow->addWidget(status_, 1);
    progressRow->addWidget(progress_, 1);
    layout->addLayout(progressRow);

    auto *buttons = new QDialogButtonBox(this);
    previewButton_ = buttons->addButton(QStringLiteral("&Preview"), QDialogButtonBox::ActionRole);
    previewButton_->setObjectName(QStringLiteral("previewButton"));
    importButton_ = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
    importButton_->setObjectName(QStringLiteral("importButton"));
    cancelButton_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);
    connect(previewButton_, &QPushButton::clicked, this, &ImportElectionDialog::preview);
    connect(importButton_, &QPushButton::clicked, this, &ImportElectionDialog::startImport);
    connect(cancelButton_, &QPushButton::clicked, this, &ImportElectionDialog::cancel);
    // Enter runs the preview, never the import.
    previewButton_->setDefault(true);

    // Every edit goes through settingsChanged, which checks the settings again and turns Import
    // off once the arguments no longer match the preview.
    for (QComboBox *box : {format_, state_, layer_, idField_, nameField_, countyField_, districtField_, joinCounty_, joinPrecinct_}) {
        connect(box, &QComboBox::currentTextChanged, this, &ImportElectionDialog::settingsChanged);
    }
    // activated fires only on a user's choice. Choosing another layer inspects again with --layer.
    connect(layer_, &QComboBox::activated, this, [this] { inspect(); });
    for (QLineEdit *edit : {election_, offices_, sourceCrs_}) connect(edit, &QLineEdit::textChanged, this, &ImportElectionDialog::settingsChanged);
    for (QCheckBox *box : {missingZero_, allowUnmatched_}) connect(box, &QCheckBox::toggled, this, &ImportElectionDialog::settingsChanged);
    connect(mapping_, &QTableWidget::itemChanged, this, &ImportElectionDialog::settingsChanged);

    // Cancel first asks the child to end. If it is still running when this timer fires after
    // options_.killAfterMs, it is killed.
    killTimer_ = new QTimer(this);
    killTimer_->setSingleShot(true);
    killTimer_->setInterval(options_.killAfterMs);
    connect(killTimer_, &QTimer::timeout, this, [this] {
        if (process_ != nullptr) process_->kill();
    });
    // Sets the initial visibility of the rows and the initial button state before any file is
    // added.
    updateFormatWidgets();
    settingsChanged();
    if (options_.program.isEmpty()) {
        showError(QStringLiteral("ballotra-import was not found beside the program; set BALLOTRA_IMPORT_PROGRAM to its path."));
    }
}

// Disconnecting first keeps onChildFinished from running on a dialog being destroyed. The child is
// killed and given up to 5 s to end. After an import, its staged files are then removed.
ImportElectionDialog::~ImportElectionDialog() {
    if (process_ != nullptr) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(5000);
        if (running_ == Run::Import) removeLeftovers();
    }
}

// A path already in the list is skipped. An empty election name is filled from the first new file,
// e.g. "il_2020.shp" gives "il_2020".
void ImportElectionDialog::addFiles(const QStringList &files) {
    for (const QString &f : files) {
        if (fileList_->findItems(f, Qt::MatchExactly).isEmpty()) fileList_->addItem(f);
    }
    if (election_->text().isEmpty() && !files.isEmpty()) election_->setText(QFileInfo(files.front()).completeBaseName());
    inspect();
}

QStringList ImportElectionDialog::files() const {
    QStringList list;
    for (int i = 0; i < fileList_->count(); ++i) list << fileList_->item(i)->text();
    return list;
}

QString ImportElectionDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// process_ is set by startChild and cleared by onChildFinished, so this is true only while a child
// runs.
bool ImportElectionDialog::isRunning() const { return process_ != nullptr; }

// Gives 0 when no child is running.
qint64 ImportElectionDialog::childProcessId() const { return process_ != nullptr ? process_->processId() : 0; }

// Skipped while another child runs, because there is a single process_. The options go before the
// "inspect" word and the files come last.
void ImportElectionDialog::inspect() {
    if (isRunning() || files().isEmpty()) return;
    QStringList arguments;
    if (!options_.atlas.isEmpty()) arguments << QStringLiteral("--atlas") << options_.atlas;
    if (!layer_->currentText().isEmpty()) arguments << QStringLiteral("--layer") << layer_->currentText();
    if (!sourceCrs_->text().trimmed().isEmpty()) arguments << QStringLiteral("--source-crs") << sourceCrs_->text().trimmed();
    arguments << QStringLiteral("inspect") << QStringLiteral("--json") << files();
    startChild(Run::Inspect, arguments);
}

// Resets everything that belongs to one run, so output, errors or a cancel from the previous child
// cannot leak into this one.
void ImportElectionDialog::startChild(Run run, const QStringList &arguments) {
    if (options_.program.isEmpty()) return;
    clearError();
    running_ = run;
    pending_.clear();
    finalResult_ = {};
    stderrText_.clear();
    cancelRequested_ = false;
    process_ = new QProcess(this);
    // Output arrives in arbitrary chunks. Each complete line is handed on, and an unfinished tail
    // waits in pending_, e.g. the chunk `{"progress":0.5}\n{"ok` handles one line and keeps `{"ok`
    // for the next chunk.
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
        pending_ += process_->readAllStandardOutput();
        for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            onChildLine(line);
        }
    });
    // stderr is only collected, to build the error message when the run fails.
    connect(process_, &QProcess::readyReadStandardError, this, [this] { stderrText_ += QString::fromUtf8(process_->readAllStandardError()); });
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        onChildFinished(exitCode, status == QProcess::CrashExit);
    });
    // A child that fails to start never emits finished, so that case is ended here as a crash with
    // exit code -1. Other errors are followed by finished.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) onChildFinished(-1, true);
    });
    const QString what = run == Run::Inspect ? QStringLiteral("Reading the files…")
                         : run == Run::Preview ? QStringLiteral("Reading and checking everything (nothing is written)…")
                                               : QStringLiteral("Importing…");
    setBusy(true, what);
    process_->start(options_.program, arguments);
}

// Lines that are not JSON objects are ignored. A line with "progress" moves the bar; any other
// object replaces finalResult_, so the last such object is the result.
void ImportElectionDialog::onChildLine(const QByteArray &line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) return;
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("progress"))) {
        const double share = object.value(QStringLiteral("progress")).toDouble();
        // Setting the range again ends the busy indicator that setBusy started with range 0..0.
        // Example: a share of 0.375 shows as 375.
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(share * 1000));
        status_->setText(object.value(QStringLiteral("step")).toString());
        emit progressChanged(share);
        return;
    }
    finalResult_ = object;
}

// The null check makes a second call for the same child harmless. A last line sent without a
// newline is still handled here.
void ImportElectionDialog::onChildFinished(int exitCode, bool crashed) {
    if (process_ == nullptr) return;
    if (!pending_.isEmpty()) {
        onChildLine(pending_);
        pending_.clear();
    }
    stderrText_ += QString::fromUtf8(process_->readAllStandardError());
    // deleteLater, because this usually runs inside one of the process's own signals.
    process_->deleteLater();
    process_ = nullptr;
    killTimer_->stop();
    const Run run = running_;
    running_ = Run::None;
    setBusy(false, QString());
    // An inspection needs only a clean exit with code 0. A preview or an import must also report
    // "ok": true.
    const bool ok = !crashed && exitCode == 0 && (run == Run::Inspect || finalResult_.value(QStringLiteral("ok")).toBool());
    if (!ok) {
        QString message = finalResult_.value(QStringLiteral("error")).toString();
        // The message is chosen in this order: a cancel the user asked for, a crash (with the last
        // 300 characters of stderr), a "cancelled" reported by the importer, then the importer's
        // own error, stderr, or a plain failure text.
        if (crashed && cancelRequested_) message = QStringLiteral("Import cancelled.");
        else if (crashed) message = QStringLiteral("ballotra-import stopped unexpectedly (%1). Nothing was imported.").arg(stderrText_.trimmed().right(300));
        else if (message == QLatin1String("cancelled")) message = QStringLiteral("Import cancelled; nothing was changed.");
        else if (message.isEmpty()) message = stderrText_.trimmed().isEmpty() ? QStringLiteral("ballotra-import failed.") : stderrText_.trimmed();
        // A failed or cancelled import may have left staged files behind, so they are removed.
        if (run == Run::Import) removeLeftovers();
        showError(message);
        // The importer's notes are shown even when it failed, if it sent any.
        QStringList notes;
        for (const QJsonValue &n : finalResult_.value(QStringLiteral("notes")).toArray()) notes << n.toString();
        if (!notes.isEmpty()) notes_->setPlainText(notes.join(QLatin1Char('\n')));
        // Each kind of run reports its end even when it failed, so anything waiting on these
        // signals gets an answer.
        if (run == Run::Preview) emit previewed(false);
        if (run == Run::Import) emit importFinished(false);
        if (run == Run::Inspect) emit inspected();
        return;
    }
    if (run == Run::Inspect) {
        applyInspection(finalResult_);
        emit inspected();
        return;
    }
    if (run == Run::Preview) {
        showPreview(finalResult_);
        emit previewed(true);
        return;
    }
    // Imported.
    const QString election = finalResult_.value(QStringLiteral("election")).toString();
    const QString stateFile = finalResult_.value(QStringLiteral("stateFile")).toString();
    status_->setText(finalResult_.value(QStringLiteral("summary")).toString());
    emit importFinished(true);
    emit imported(election, stateFile);
    accept();
}

// Keeps the whole inspection, which importArguments, fillFieldChoices and rebuildMappingTable read
// later.
void ImportElectionDialog::applyInspection(const QJsonObject &result) {
    inspection_ = result;
    detectedFormat_ = result.value(QStringLiteral("format")).toString();
    detectedState_ = result.value(QStringLiteral("state")).toString();
    QStringList lines;
    QStringList layers;
    for (const QJsonValue &value : result.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        const QString name = QFileInfo(file.value(QStringLiteral("file")).toString()).fileName();
        if (file.contains(QStringLiteral("error"))) {
            lines << QStringLiteral("%1: %2").arg(name, file.value(QStringLiteral("error")).toString());
        } else {
            QString line = QStringLiteral("%1: %2").arg(name, file.value(QStringLiteral("recognised")).toString());
            if (file.contains(QStringLiteral("features"))) line += QStringLiteral(", %1 features").arg(withCommas(file.value(QStringLiteral("features")).toInteger()));
            lines << line;
        }
        // The layer list comes from the first file that lists any layers.
        if (layers.isEmpty()) {
            for (const QJsonValue &l : file.value(QStringLiteral("layers")).toArray()) layers << l.toString();
        }
    }
    if (!detectedState_.isEmpty()) {
        // Example: a stateShare of 0.973 shows as "97%".
        lines << QStringLiteral("The precincts lie in %1 (%2% of them); confirm the state below.")
                     .arg(result.value(QStringLiteral("stateName")).toString())
                     .arg(qRound(result.value(QStringLiteral("stateShare")).toDouble() * 100));
    }
    recognised_->setText(lines.join(QLatin1Char('\n')));
    // Layers of a file with several.
    const QString currentLayer = layer_->currentText();
    // Signals are blocked so that emptying and refilling the menu does not check the settings
    // halfway through. With one layer or none the menu stays empty, so no --layer is passed.
    // setCurrentText keeps an earlier choice that is still listed.
    layer_->blockSignals(true);
    layer_->clear();
    if (layers.size() > 1) {
        layer_->addItem(QString());
        layer_->addItems(layers);
        layer_->setCurrentText(currentLayer);
    }
    layer_->blockSignals(false);
    // A detected format or state is selected only when the menu holds it, and the user can still
    // change it afterwards.
    if (!detectedFormat_.isEmpty()) {
        const int index = format_->findData(detectedFormat_);
        if (index >= 0) format_->setCurrentIndex(index);
    }
    if (!detectedState_.isEmpty()) {
        const int index = state_->findData(detectedState_);
        if (index >= 0) state_->setCurrentIndex(index);
    }
    // The column choices depend on the format just selected (the nyt format has no preferred id),
    // so they are filled after it. Then come the table, the visible rows and one final check.
    fillFieldChoices();
    rebuildMappingTable();
    updateFormatWidgets();
    settingsChanged();
}

// Column names come from the first vector file only. Tables and any further vector files are not
// read.
void ImportElectionDialog::fillFieldChoices() {
    QStringList fields;
    for (const QJsonValue &value : inspection_.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value(QStringLiteral("kind")).toString() != QLatin1String("vector")) continue;
        for (const QJsonValue &f : file.value(QStringLiteral("fields")).toArray()) fields << f.toObject().value(QStringLiteral("name")).toString();
        break;
    }
    const QString format = format_->currentData().toString();
    // The nyt format gets no preferred id column, so the id menu starts on the empty entry.
    setChoices(idField_, fields, format == QLatin1String("nyt") ? QString() : firstOf(fields, {"GEOID", "GEOID20", "GEOID10", "VTD", "PRECINCTID", "UNIQUE_ID", "ID"}));
    setChoices(nameField_, fields, firstOf(fields, {"NAME", "NAME20", "PRECINCT", "PCTNAME", "PREC_NAME", "PRECNAME"}));
    setChoices(countyField_, fields, firstOf(fields, {"COUNTYFP", "COUNTYFP20", "COUNTYFIPS", "COUNTY", "CNTY_NAME", "COUNTYNAME"}));
    setChoices(districtField_, fields, firstOf(fields, {"CD", "CONGDIST", "CD116FP", "CD118FP", "DISTRICT"}));
    setChoices(joinCounty_, fields, firstOf(fields, {"COUNTY", "COUNTYNAME", "CNTY_NAME", "COUNTYFP"}));
    setChoices(joinPrecinct_, fields, firstOf(fields, {"NAME", "PRECINCT", "PRECNAME", "PCTNAME", "NAME20"}));
}

// Makes one row per numeric field of the first vector file. Any ticks and names typed earlier are
// lost. Signals are blocked so itemChanged does not fire for every cell.
void ImportElectionDialog::rebuildMappingTable() {
    mapping_->blockSignals(true);
    mapping_->setRowCount(0);
    for (const QJsonValue &value : inspection_.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value(QStringLiteral("kind")).toString() != QLatin1String("vector")) continue;
        for (const QJsonValue &f : file.value(QStringLiteral("fields")).toArray()) {
            const QJsonObject field = f.toObject();
            if (!field.value(QStringLiteral("numeric")).toBool()) continue;
            const int row = mapping_->rowCount();
            mapping_->insertRow(row);
            auto *use = new QTableWidgetItem;
            use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            use->setCheckState(Qt::Unchecked);
            mapping_->setItem(row, 0, use);
            auto *column = new QTableWidgetItem(field.value(QStringLiteral("name")).toString());
            column->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            mapping_->setItem(row, 1, column);
            // Empty editable items are put in the office, party and candidate cells so mapJson and
            // loadMap always find an item there.
            for (int c = 2; c < 5; ++c) mapping_->setItem(row, c, new QTableWidgetItem);
        }
        break;
    }
    mapping_->blockSignals(false);
}

// Ticked rows are grouped by office in order of first appearance. Example: A (President), B
// (Senate), C (President) give the contests President {A, C} and Senate {B}. Rows with no office
// form a group with office "", which importArguments refuses.
QJsonObject ImportElectionDialog::mapJson() const {
    QJsonObject map;
    auto put = [&](const char *key, QComboBox *box) {
        if (!box->currentText().trimmed().isEmpty()) map.insert(QLatin1String(key), box->currentText().trimmed());
    };
    put("id", idField_);
    put("name", nameField_);
    put("county", countyField_);
    put("district", districtField_);
    QJsonArray contests;
    QStringList offices;
    QList<QJsonArray> candidates;
    for (int row = 0; row < mapping_->rowCount(); ++row) {
        if (mapping_->item(row, 0)->checkState() != Qt::Checked) continue;
        const QString office = mapping_->item(row, 2)->text().trimmed();
        QJsonObject candidate{{QStringLiteral("column"), mapping_->item(row, 1)->text()}};
        const QString party = mapping_->item(row, 3)->text().trimmed();
        const QString name = mapping_->item(row, 4)->text().trimmed();
        if (!party.isEmpty()) candidate.insert(QStringLiteral("party"), party);
        if (!name.isEmpty()) candidate.insert(QStringLiteral("name"), name);
        qsizetype index = offices.indexOf(office);
        if (index < 0) {
            offices << office;
            candidates << QJsonArray();
            index = offices.size() - 1;
        }
        candidates[index].append(candidate);
    }
    for (qsizetype i = 0; i < offices.size(); ++i) {
        contests.append(QJsonObject{{QStringLiteral("office"), offices[i]}, {QStringLiteral("candidates"), candidates[i]}});
    }
    map.insert(QStringLiteral("contests"), contests);
    return map;
}

// Fails when the file cannot be opened or nothing was written.
bool ImportElectionDialog::saveMap(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(QJsonDocument(mapJson()).toJson(QJsonDocument::Indented)) > 0;
}

// Fails only when the file is unreadable or not a JSON object. A missing key leaves that menu as
// it is.
bool ImportElectionDialog::loadMap(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return false;
    const QJsonObject map = document.object();
    auto take = [&](const char *key, QComboBox *box) {
        if (map.contains(QLatin1String(key))) box->setCurrentText(map.value(QLatin1String(key)).toString());
    };
    take("id", idField_);
    take("name", nameField_);
    take("county", countyField_);
    take("district", districtField_);
    mapping_->blockSignals(true);
    // All ticks are cleared first, so the loaded map replaces the current choice of columns
    // instead of adding to it.
    for (int row = 0; row < mapping_->rowCount(); ++row) mapping_->item(row, 0)->setCheckState(Qt::Unchecked);
    for (const QJsonValue &c : map.value(QStringLiteral("contests")).toArray()) {
        const QJsonObject contest = c.toObject();
        for (const QJsonValue &k : contest.value(QStringLiteral("candidates")).toArray()) {
            const QJsonObject candidate = k.toObject();
            const QString column = candidate.value(QStringLiteral("column")).toString();
            int row = -1;
            for (int r = 0; r < mapping_->rowCount(); ++r) {
                // Column names match in any letter case. The last matching row wins.
                if (mapping_->item(r, 1)->text().compare(column, Qt::CaseInsensitive) == 0) row = r;
            }
            if (row < 0) {
                // A column the inspection did not list (text-typed votes): add it.
                row = mapping_->rowCount();
                mapping_->insertRow(row);
                auto *use = new QTableWidgetItem;
                use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                mapping_->setItem(row, 0, use);
                mapping_->setItem(row, 1, new QTableWidgetItem(column));
                for (int col = 2; col < 5; ++col) mapping_->setItem(row, col, new QTableWidgetItem);
            }
            mapping_->item(row, 0)->setCheckState(Qt::Checked);
            mapping_->item(row, 2)->setText(contest.value(QStringLiteral("office")).toString());
            mapping_->item(row, 3)->setText(candidate.value(QStringLiteral("party")).toString());
            mapping_->item(row, 4)->setText(candidate.value(QStringLiteral("name")).toString());
        }
    }
    mapping_->blockSignals(false);
    // Signals stay blocked during the edits, so the settings are checked once, here.
    settingsChanged();
    return true;
}

// Shows the join and unmatched-results rows only for the joined formats, the layer row only when
// there are several layers, and the column table only for the columns format.
void ImportElectionDialog::updateFormatWidgets() {
    const QString format = format_->currentData().toString();
    const bool joined = isJoined(format);
    form_->setRowVisible(joinRow_, joined);
    form_->setRowVisible(allowUnmatched_, joined);
    form_->setRowVisible(layer_, layer_->count() > 1);
    mappingBox_->setVisible(format == QLatin1String("columns"));
}

// The dry-run arguments double as the check of the settings. In the columns format each call also
// rewrites the temporary map file.
void ImportElectionDialog::settingsChanged() {
    updateFormatWidgets();
    QString error;
    const QStringList arguments = importArguments(true, &error);
    const bool ready = error.isEmpty() && !isRunning();
    previewButton_->setEnabled(ready);
    // An import needs a preview of exactly these settings (it shows what would be replaced).
    importButton_->setEnabled(ready && !preview_.isEmpty() && arguments.join(QChar(0x1f)) == previewedArguments_);
    // A missing setting is named in the status only once files were added. Otherwise the status
    // shows "Ready to import." or nothing.
    if (!isRunning() && !error.isEmpty() && !files().isEmpty()) status_->setText(error);
    else if (!isRunning()) status_->setText(importButton_->isEnabled() ? QStringLiteral("Ready to import.") : QString());
}

// Returns an empty list and sets *error for the first unmet condition: files, inspection, state,
// election, then what the format needs. Otherwise *error is cleared. Order: global options, the
// format word, its options, --dry-run or JSON progress, --json, then for non-joined formats "--"
// and the vector files.
QStringList ImportElectionDialog::importArguments(bool dryRun, QString *error) {
    const QString format = format_->currentData().toString();
    const QString state = state_->currentData().toString();
    const QString election = election_->text().trimmed();
    QStringList vectors, tables;
    for (const QJsonValue &value : inspection_.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        (file.value(QStringLiteral("kind")).toString() == QLatin1String("table") ? tables : vectors) << file.value(QStringLiteral("file")).toString();
    }
    auto fail = [&](const QString &why) {
        if (error != nullptr) *error = why;
        return QStringList();
    };
    if (files().isEmpty()) return fail(QStringLiteral("Add the files to import."));
    // inspection_ stays empty until the first inspection answers, so its "Reading the files…"
    // message shows during that wait.
    if (inspection_.isEmpty()) return fail(QStringLiteral("Reading the files…"));
    if (state.isEmpty()) return fail(QStringLiteral("Choose the state."));
    if (election.isEmpty()) return fail(QStringLiteral("Name the election."));
    QStringList arguments{QStringLiteral("--data-dir"), options_.dataDir};
    if (!options_.atlas.isEmpty()) arguments << QStringLiteral("--atlas") << options_.atlas;
    arguments << format << QStringLiteral("--election") << election << QStringLiteral("--state") << state;
    auto option = [&](const char *name, const QString &value) {
        if (!value.trimmed().isEmpty()) arguments << QLatin1String(name) << value.trimmed();
    };
    option("--layer", layer_->currentText());
    option("--id-field", idField_->currentText());
    option("--name-field", nameField_->currentText());
    option("--county-field", countyField_->currentText());
    option("--district-field", districtField_->currentText());
    option("--offices", offices_->text());
    option("--source-crs", sourceCrs_->text());
    if (missingZero_->isChecked()) arguments << QStringLiteral("--missing-votes") << QStringLiteral("zero");
    if (isJoined(format)) {
        if (tables.isEmpty()) return fail(QStringLiteral("Add the results table (CSV) to the files."));
        if (vectors.isEmpty()) return fail(QStringLiteral("Add the precinct boundaries to the files."));
        if (joinPrecinct_->currentText().trimmed().isEmpty()) return fail(QStringLiteral("Choose the precinct column to match results by."));
        QString join = QStringLiteral("precinct=") + joinPrecinct_->currentText().trimmed();
        // Example: county column "COUNTY" and precinct column "PRECINCT" give
        // "county=COUNTY,precinct=PRECINCT". Without a county column, only "precinct=PRECINCT" is
        // passed.
        if (!joinCounty_->currentText().trimmed().isEmpty()) join = QStringLiteral("county=") + joinCounty_->currentText().trimmed() + QLatin1Char(',') + join;
        arguments << QStringLiteral("--join") << join;
        if (allowUnmatched_->isChecked()) arguments << QStringLiteral("--allow-unmatched");
        for (const QString &t : tables) arguments << QStringLiteral("--results") << t;
        for (const QString &v : vectors) arguments << QStringLiteral("--boundaries") << v;
    } else {
        // A table among the files is accepted only by the two joined formats.
        if (!tables.isEmpty()) return fail(QStringLiteral("A results table needs the OpenElections or MEDSL format."));
        if (format == QLatin1String("columns")) {
            const QJsonObject map = mapJson();
            if (map.value(QStringLiteral("contests")).toArray().isEmpty()) return fail(QStringLiteral("Tick the columns that hold votes and name their office."));
            for (const QJsonValue &c : map.value(QStringLiteral("contests")).toArray()) {
                if (c.toObject().value(QStringLiteral("office")).toString().isEmpty()) return fail(QStringLiteral("Every ticked column needs an office."));
            }
            // The path is the same on every call, so the preview's arguments and the import's
            // arguments can compare equal.
            const QString path = temp_->filePath(QStringLiteral("map.json"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(map).toJson()) <= 0) {
                return fail(QStringLiteral("Cannot write the column map."));
            }
            arguments << QStringLiteral("--map") << path;
        }
    }
    // The real import asks for JSON progress lines, which onChildLine turns into bar movement.
    if (dryRun) arguments << QStringLiteral("--dry-run");
    else arguments << QStringLiteral("--progress") << QStringLiteral("json");
    arguments << QStringLiteral("--json");
    // "--" ends the options, so a file name that starts with "-" is still read as a file.
    if (!isJoined(format)) arguments << QStringLiteral("--") << vectors;
    if (error != nullptr) error->clear();
    return arguments;
}

// preview_ is cleared before the run, so Import stays off until this preview succeeds. The
// arguments it records are the ones settingsChanged and startImport compare against.
void ImportElectionDialog::preview() {
    if (isRunning()) return;
    QString error;
    const QStringList arguments = importArguments(true, &error);
    if (!error.isEmpty()) {
        showError(error);
        return;
    }
    preview_ = {};
    previewedArguments_ = arguments.join(QChar(0x1f));
    previewTree_->clear();
    notes_->clear();
    startChild(Run::Preview, arguments);
}

// The tree has two summary rows (state and precinct count, then counties and districts), then one
// row per contest holding its candidates. Calling settingsChanged at the end enables Import now
// that preview_ is set.
void ImportElectionDialog::showPreview(const QJsonObject &result) {
    preview_ = result;
    previewTree_->clear();
    auto add = [&](QTreeWidgetItem *parent, const QString &text, const QString &votes) {
        auto *item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(previewTree_);
        item->setText(0, text);
        item->setText(1, votes);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        return item;
    };
    add(nullptr, QStringLiteral("%1, %2 precincts").arg(result.value(QStringLiteral("stateName")).toString(),
                                                         withCommas(result.value(QStringLiteral("precincts")).toInteger())), QString());
    const qint64 counties = result.value(QStringLiteral("counties")).toInteger();
    const qint64 districts = result.value(QStringLiteral("districts")).toInteger();
    // The singular is used only for exactly 1, e.g. "1 county, 4 congressional districts".
    add(nullptr, QStringLiteral("%1 %2, %3 congressional %4")
                     .arg(withCommas(counties), counties == 1 ? QStringLiteral("county") : QStringLiteral("counties"), withCommas(districts),
                          districts == 1 ? QStringLiteral("district") : QStringLiteral("districts")),
        QString());
    for (const QJsonValue &c : result.value(QStringLiteral("contests")).toArray()) {
        const QJsonObject contest = c.toObject();
        QTreeWidgetItem *item = add(nullptr, contest.value(QStringLiteral("name")).toString(), withCommas(contest.value(QStringLiteral("votes")).toInteger()));
        for (const QJsonValue &k : contest.value(QStringLiteral("candidates")).toArray()) {
            const QJsonObject candidate = k.toObject();
            QString label = QStringLiteral("%1 (%2)").arg(candidate.value(QStringLiteral("name")).toString(), candidate.value(QStringLiteral("party")).toString());
            if (!candidate.value(QStringLiteral("district")).toString().isEmpty()) label += QStringLiteral(", district ") + candidate.value(QStringLiteral("district")).toString();
            add(item, label, withCommas(candidate.value(QStringLiteral("votes")).toInteger()));
        }
    }
    // Index 2 is the first contest, after the two summary rows.
    if (previewTree_->topLevelItemCount() > 2) previewTree_->topLevelItem(2)->setExpanded(true);
    QStringList notes;
    for (const QJsonValue &n : result.value(QStringLiteral("notes")).toArray()) notes << n.toString();
    notes_->setPlainText(notes.join(QLatin1Char('\n')));
    QString status = result.value(QStringLiteral("summary")).toString();
    status_->setText(status);
    settingsChanged();
}

// The settings are checked against the preview once more. When the preview reports a "replaces"
// object, the user must confirm replacing it. The target folder and state file are recorded for
// removeLeftovers before the child starts.
void ImportElectionDialog::startImport() {
    if (isRunning() || preview_.isEmpty()) return;
    QString error;
    const QStringList dry = importArguments(true, &error);
    if (!error.isEmpty() || dry.join(QChar(0x1f)) != previewedArguments_) {
        showError(QStringLiteral("The settings changed since the preview; preview again first."));
        return;
    }
    const QJsonValue replaces = preview_.value(QStringLiteral("replaces"));
    if (replaces.isObject()) {
        const QJsonObject r = replaces.toObject();
        const qint64 precincts = r.value(QStringLiteral("precincts")).toInteger();
        // A negative precinct count leaves the count out of the question and shows only the name.
        const QString what = precincts >= 0 ? QStringLiteral("%1: %2 precincts").arg(r.value(QStringLiteral("name")).toString(), withCommas(precincts))
                                            : r.value(QStringLiteral("name")).toString();
        const auto answer = QMessageBox::question(this, QStringLiteral("Replace the state?"),
                                                  QStringLiteral("\"%1\" already holds %2. The import replaces it.").arg(election_->text().trimmed(), what),
                                                  QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) return;
    }
    const QStringList arguments = importArguments(false, &error);
    // Example: dataDir "/d", election "Illinois 2020" and state IL give the folder
    // "/d/Ballotra/Databases/Illinois 2020" and the state file "IL.db".
    importFolder_ = QDir(options_.dataDir).filePath(QStringLiteral("Ballotra/Databases/") + election_->text().trimmed());
    importFolderExisted_ = QFileInfo::exists(importFolder_);
    importStateFile_ = state_->currentData().toString() + QStringLiteral(".db");
    progress_->setValue(0);
    startChild(Run::Import, arguments);
}

// With no child running this closes the dialog; the button reads "Close" then. Otherwise the child
// is asked to end, and onChildFinished reports the cancel through cancelRequested_.
void ImportElectionDialog::cancel() {
    if (process_ == nullptr) {
        reject();
        return;
    }
    cancelRequested_ = true;
    status_->setText(QStringLiteral("Cancelling…"));
    process_->terminate();
    killTimer_->start();
}

// Escape and closing the window also end up here. While a child runs they cancel it instead of
// closing the dialog.
void ImportElectionDialog::reject() {
    if (process_ != nullptr) {
        cancel();
        return;
    }
    QDialog::reject();
}

// Removes "<name>.importing" for the state file, National.db and meta.json, e.g.
// "IL.db.importing". Removing a file that is not there has no effect.
void ImportElectionDialog::removeLeftovers() {
    // What a killed importer may leave: its staged files, and the folder it created.
    if (importFolder_.isEmpty()) return;
    QDir folder(importFolder_);
    for (const QString &name : {importStateFile_, QStringLiteral("National.db"), QStringLiteral("meta.json")}) {
        folder.remove(name + QStringLiteral(".importing"));
    }
    // The folder is removed only when the import created it and it is now empty.
    if (!importFolderExisted_ && folder.exists() && folder.isEmpty()) folder.rmdir(importFolder_);
}

void ImportElectionDialog::showError(const QString &message) {
    error_->setText(message);
    error_->show();
}

void ImportElectionDialog::clearError() {
    error_->clear();
    error_->hide();
}

// While busy, the file list and Preview are locked and Import can only be turned off. Once the run
// ends, settingsChanged works out the buttons again.
void ImportElectionDialog::setBusy(bool busy, const QString &status) {
    progress_->setVisible(busy);
    if (busy) {
        // Range 0..0 shows a moving busy bar until onChildLine sets the real range.
        progress_->setRange(0, 0); // busy until the first progress line
        status_->setText(status);
    }
    fileList_->setEnabled(!busy);
    previewButton_->setEnabled(!busy);
    importButton_->setEnabled(!busy && importButton_->isEnabled());
    cancelButton_->setText(busy ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    if (!busy) settingsChanged();
}

// The arguments are taken by value, so the coroutine keeps its own copies across the co_await.
// Selection is requested before the rescan so the new database is selected as soon as it is
// listed.
QCoro::Task<> openImportedElection(ElectionStore &elections, QString election, QString stateFile) {
    elections.setRemoteMode(false);
    // Another rescan (the one at start, say) may overtake this one; whichever lists the new
    // database first selects it.
    elections.selectWhenListed(election, stateFile);
    co_await elections.refreshLocalDatabases();
}

} // namespace ballotra
