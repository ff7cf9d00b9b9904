/*
 * Builds the settings dialog page by page in code and moves values between its widgets and a
 * settings record that is owned elsewhere. FormShow takes a working copy of the record and fills
 * the widgets from it. btnApplyClick reads the widgets back into that copy, checks the file name
 * scheme, lets the server page add its part, then overwrites the record, writes the settings file
 * and emits applied. A few handlers write into the copy as soon as the user clicks, and a
 * downloaded model goes into it outside Apply. The server page keeps state of its own between its
 * load and apply calls.
 */
#include "gui/settings/FormSettings.h"

#include "gui/widgets/DesignFont.h"
#include "gui/widgets/FileDialog.h"
#include "gui/widgets/MessageBox.h"
#include "core/catalogue/RecordingFileName.h"
#include "core/transcription/CreateEngines.h"
#include "gui/widgets/Named.h"
#include "gui/settings/ServerSettingsPage.h"
#include "core/audio/AudioDevicesList.h"
#include "gui/models/FormModelDownload.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHideEvent>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>

namespace {

// The order must stay ascending: SelectMaxUiLogLines takes the first entry that is large enough.
constexpr std::array kMaxUiLogLinesChoices{100u, 200u, 500u, 1000u, 2000u, 5000u, 10000u};
// The largest thread count the list offers; SelectThreadCount shows a larger one from the settings
// as the default entry.
constexpr int kMaxThreadCount = 32;
constexpr int kDefaultThreadCountIndex = 1;   // "2"

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* NamedLabel(const char* name, const char* text, QWidget* parent)
{
    return Named(new QLabel(text, parent), name);
}

// A number made of digits only; anything else leaves the previous value.
bool ParseUnsigned(const QString& text, uint32_t& value)
{
    // toUInt returns 0 for text it cannot read, so the flag decides and not the number: a failed
    // parse must not put 0 into the setting.
    bool ok = false;
    const uint number = text.toUInt(&ok);
    if (ok)
        value = number;
    return ok;
}

} // namespace

// The pages are built once, without values; FormShow fills them when the window is shown. The
// record is appSettings until setSettings names another one, which has to happen before the
// showing because the working copy is taken then.
TfrmSettings::TfrmSettings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings(&appSettings)
{
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    setFont(DesignFont(font(), "Tahoma"));
    setFixedSize(640, 420);

    pcGeneral = Named(new QTabWidget(this), "pcGeneral");
    pcGeneral->addTab(buildGeneralPage(), "General");
    pcGeneral->addTab(buildAudioPage(), "Audio");
    QWidget* whisperCppPage = buildWhisperCppPage();
    pcGeneral->addTab(whisperCppPage, "Speech to text: whisper.cpp");
    tsServers = new ServerSettingsPage;
    // The language field belongs to the whisper.cpp page but a server test uses it too, so that
    // page has to be built before this line; earlier the pointer would still be null.
    tsServers->setLanguageSource(edWhisperLanguage);
    pcGeneral->addTab(tsServers, "Speech to text: servers");
    pcGeneral->addTab(buildLoggingPage(), "Logging");
    // Chosen here and not in FormShow, so a later showing of the same window opens on the tab the
    // user left.
    pcGeneral->setCurrentWidget(whisperCppPage);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcGeneral);
    layout->addWidget(buildButtonPanel());
}

QWidget* TfrmSettings::buildGeneralPage()
{
    auto* page = Named(new QWidget, "tsGeneral");
    chbAlwaysOnTop = Named(new QCheckBox("Window always on top", page), "chbAlwaysOnTop");
    // clicked comes only from the user, while toggled would also follow the setChecked call in
    // FormShow.
    connect(chbAlwaysOnTop, &QCheckBox::clicked, this, &TfrmSettings::chbAlwaysOnTopClick);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(chbAlwaysOnTop);
    layout->addWidget(buildRecordingsGroup(page));
    layout->addStretch();
    return page;
}

// Where the recordings are and how their names are read.
QWidget* TfrmSettings::buildRecordingsGroup(QWidget* page)
{
    auto* group = Named(new QGroupBox("Recordings", page), "gbRecordings");
    edRecordingsFolder = Named(new QLineEdit(group), "edRecordingsFolder");
    edRecordingsFolder->setToolTip("Absolute, or relative to the application folder");
    auto* btnSelectFolder = Named(new QPushButton("...", group), "btnSelectRecordingsFolder");
    // Push buttons in a dialog are auto-default unless told otherwise: with the focus on this one,
    // Enter would press it instead of OK.
    btnSelectFolder->setAutoDefault(false);
    connect(btnSelectFolder, &QPushButton::clicked, this, &TfrmSettings::btnSelectRecordingsFolderClick);
    chbIncludeSubfolders = Named(new QCheckBox("Include subfolders", group), "chbIncludeSubfolders");
    cbNamingScheme = Named(new QComboBox(group), "cbNamingScheme");
    // Editable because a template is free text; the listed entries are only the ready-made
    // schemes.
    cbNamingScheme->setEditable(true);
    cbNamingScheme->addItems({ "auto", "vellowin", "bcr", "freepbx" });
    cbNamingScheme->setToolTip("auto, vellowin, bcr, freepbx, or a template such as "
                               "{date}_{time}_{direction}_{number}_{name} ({*}: anything)");

    auto* layout = new QGridLayout(group);
    layout->addWidget(NamedLabel("lblRecordingsFolder", "Folder", group), 0, 0);
    layout->addWidget(edRecordingsFolder, 0, 1);
    layout->addWidget(btnSelectFolder, 0, 2);
    layout->addWidget(chbIncludeSubfolders, 1, 1, 1, 2);
    layout->addWidget(NamedLabel("lblNamingScheme", "File names", group), 2, 0);
    layout->addWidget(cbNamingScheme, 2, 1, 1, 2);
    layout->setColumnStretch(1, 1);
    return group;
}

void TfrmSettings::btnSelectRecordingsFolderClick()
{
    const QString folder = GetExistingDirectory(
        this, { "Recordings folder", QString::fromLocal8Bit(GetRecordingsFolder().c_str()), {} });
    // A cancelled dialog gives an empty path, and the folder typed so far has to survive that. The
    // setting itself changes only with Apply.
    if (!folder.isEmpty())
        edRecordingsFolder->setText(folder);
}

QWidget* TfrmSettings::buildAudioPage()
{
    auto* page = Named(new QWidget, "tsAudio");
    cbAudioOutput = Named(new QComboBox(page), "cbAudioOutput");
    auto* btnRefresh = Named(new QPushButton("&Refresh the device list", page), "btnRefreshAudioDevicesLists");
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmSettings::btnRefreshAudioDevicesListsClick);

    auto* layout = new QGridLayout(page);
    layout->addWidget(NamedLabel("lblAudioOutput", "Output", page), 0, 0);
    layout->addWidget(cbAudioOutput, 0, 1);
    layout->addWidget(btnRefresh, 1, 1, Qt::AlignLeft);
    layout->setColumnStretch(1, 1);
    // The empty row below the controls takes the spare height, so they stay together at the top of
    // the page.
    layout->setRowStretch(2, 1);
    return page;
}

QWidget* TfrmSettings::buildWhisperCppPage()
{
    auto* page = Named(new QWidget, "tsWhisperCpp");
    edWhisperExe = Named(new QLineEdit(page), "edWhisperExe");
    edWhisperModel = Named(new QLineEdit(page), "edWhisperModel");
    edWhisperLanguage = Named(new QLineEdit(page), "edWhisperLanguage");
    auto* btnSelectExe = Named(new QPushButton("...", page), "btnSelectWhisperExe");
    auto* btnSelectModel = Named(new QPushButton("...", page), "btnSelectWhisperModel");
    connect(btnSelectExe, &QPushButton::clicked, this, &TfrmSettings::btnSelectWhisperExeClick);
    connect(btnSelectModel, &QPushButton::clicked, this, &TfrmSettings::btnSelectWhisperModelClick);
    auto* btnGetModel = Named(new QPushButton("Get a model…", page), "btnGetModel");
    btnGetModel->setAutoDefault(false);
    connect(btnGetModel, &QPushButton::clicked, this, &TfrmSettings::btnGetModelClick);
    cbWhisperThreadCount = Named(new QComboBox(page), "cbWhisperThreadCount");
    // Entry i must read i + 1, without gaps: SelectThreadCount computes the index from the count,
    // and btnApplyClick reads the number back from the entry's text.
    for (int count = 1; count <= kMaxThreadCount; ++count)
        cbWhisperThreadCount->addItem(QString::number(count));
    chbTranscribeAutomatically
        = Named(new QCheckBox("Transcribe new recordings as they arrive", page), "chbTranscribeAutomatically");

    auto* layout = new QGridLayout(page);
    layout->addWidget(NamedLabel("lblWhisperExe", "whisper.cpp program (whisper-cli)", page), 0, 0);
    layout->addWidget(edWhisperExe, 0, 1);
    layout->addWidget(btnSelectExe, 0, 2);
    layout->addWidget(NamedLabel("lblWhisperModel", "Model file (ggml-XXX.bin)", page), 1, 0);
    layout->addWidget(edWhisperModel, 1, 1);
    layout->addWidget(btnSelectModel, 1, 2);
    layout->addWidget(btnGetModel, 2, 2);
    layout->addWidget(NamedLabel("lblWhisperLanguage", "Language code (optional, for example pl)", page), 2, 0);
    layout->addWidget(edWhisperLanguage, 2, 1);
    layout->addWidget(NamedLabel("lblWhisperThreadCount", "Processor threads per recording", page), 3, 0);
    auto* threads = new QHBoxLayout;
    threads->addWidget(cbWhisperThreadCount);
    auto* threadsNote = NamedLabel("lblWhisperThreadCountNote", "", page);
    // The label is created empty and gets its text here because NamedLabel takes plain text only,
    // and this one has to carry the value of kMostThreadsPerRun.
    threadsNote->setText(QString("Applies when \u201cRecordings at the same time\u201d on the \u201cSpeech to text: "
                                 "servers\u201d page is a number. With Automatic, the processors are shared out as "
                                 "the work needs them (up to %1 threads for each side of a call).")
                             .arg(kMostThreadsPerRun));
    threadsNote->setWordWrap(true);
    // The stretch factor gives the note the width left beside the combo box; a wrapping label
    // needs it to stay at a few lines.
    threads->addWidget(threadsNote, 1);
    layout->addLayout(threads, 3, 1);
    layout->addWidget(chbTranscribeAutomatically, 4, 0, 1, 3);
    layout->addWidget(NamedLabel("lblPathsInfo",
                          "A path that does not start with / is looked for in the application folder first, then "
                          "beside the vellowin program.",
                          page),
                      5, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(6, 1);
    return page;
}

QWidget* TfrmSettings::buildLoggingPage()
{
    auto* page = Named(new QWidget, "pcLogging");
    chbLogToFile = Named(new QCheckBox("Write the log to a file too (vellowin.log)", page), "chbLogToFile");
    connect(chbLogToFile, &QCheckBox::clicked, this, &TfrmSettings::chbAlwaysOnTopClick);
    cmbMaxUiLogLines = Named(new QComboBox(page), "cmbMaxUiLogLines");
    for (uint32_t lines : kMaxUiLogLinesChoices)
        cmbMaxUiLogLines->addItem(QString::number(lines));
    // Only a choice of the user changes the working copy; selecting the
    // nearest entry when the window opens does not.
    connect(cmbMaxUiLogLines, &QComboBox::activated, this, &TfrmSettings::cmbMaxUiLogLinesChange);

    auto* layout = new QGridLayout(page);
    layout->addWidget(chbLogToFile, 0, 0, 1, 2);
    layout->addWidget(NamedLabel("lblUiCapacity", "Lines kept in the log window", page), 1, 0);
    layout->addWidget(cmbMaxUiLogLines, 1, 1, Qt::AlignLeft);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(2, 1);
    return page;
}

// OK applies and closes, Apply applies and stays, Cancel closes and keeps
// what was applied before; the desktop's style orders them.
QWidget* TfrmSettings::buildButtonPanel()
{
    auto* panel = Named(new QDialogButtonBox(this), "pnlBottom");
    // The buttons are connected one by one rather than through the box's accepted and rejected
    // signals, since Apply raises neither of them.
    QPushButton* btnOk = Named(panel->addButton(QDialogButtonBox::Ok), "btnOk");
    QPushButton* btnApply = Named(panel->addButton(QDialogButtonBox::Apply), "btnApply");
    QPushButton* btnCancel = Named(panel->addButton(QDialogButtonBox::Cancel), "btnCancel");
    // The standard buttons bring their own texts, which depend on the platform and on Qt's
    // translations; these replace them.
    btnOk->setText("OK");
    btnApply->setText("&Apply");
    btnCancel->setText("Cancel");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnApply, &QPushButton::clicked, this, &TfrmSettings::btnApplyClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
    return panel;
}

// A spontaneous show event comes from the window system, for example when a minimized window is
// restored. Filling the widgets again then would throw away what the user has typed, so only a
// showing by the program does it.
void TfrmSettings::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

// Runs however the window goes away, by OK, Cancel or its close button, so a server test does not
// go on behind a hidden window.
void TfrmSettings::hideEvent(QHideEvent* event)
{
    tsServers->stopTest();
    QDialog::hideEvent(event);
}

// Starts each showing from the record as it is now, so leftovers of a cancelled showing disappear
// from the widgets and the working copy alike. The copy comes first because every widget below is
// filled from it, including the parts Apply does not read back itself.
void TfrmSettings::FormShow()
{
    tmpSettings = *settings;
    chbAlwaysOnTop->setChecked(tmpSettings.frmMain.alwaysOnTop);
    chbLogToFile->setChecked(tmpSettings.logging.logToFile);
    SelectMaxUiLogLines(tmpSettings.logging.maxUiLogLines);
    edWhisperExe->setText(FromUtf8(tmpSettings.transcription.whisperExe));
    edWhisperModel->setText(FromUtf8(tmpSettings.transcription.model));
    edWhisperLanguage->setText(FromUtf8(tmpSettings.transcription.language));
    SelectThreadCount(tmpSettings.transcription.threadCount);
    edRecordingsFolder->setText(FromUtf8(tmpSettings.recordings.folder));
    chbIncludeSubfolders->setChecked(tmpSettings.recordings.includeSubfolders);
    // On an editable combo box this sets the text even when no entry matches, so a stored template
    // appears as it was written.
    cbNamingScheme->setCurrentText(FromUtf8(tmpSettings.recordings.namingScheme));
    chbTranscribeAutomatically->setChecked(tmpSettings.transcription.automatic);
    // Looks the devices up anew at each showing, so a device plugged in since the last one is
    // offered without the refresh button.
    FillAudioOutputList(tmpSettings.audio.outputDevice);
    tsServers->load(tmpSettings.transcription);
}

// The first entry not below the setting, else the largest one.
void TfrmSettings::SelectMaxUiLogLines(uint32_t lines)
{
    cmbMaxUiLogLines->setCurrentIndex(-1);
    for (int index = 0; index < cmbMaxUiLogLines->count(); ++index) {
        // With 300 stored, 100 and 200 are passed over and 500 is selected; 20000 finds no entry
        // and falls to the last line, which selects 10000.
        if (cmbMaxUiLogLines->itemText(index).toUInt() >= lines) {
            cmbMaxUiLogLines->setCurrentIndex(index);
            return;
        }
    }
    cmbMaxUiLogLines->setCurrentIndex(cmbMaxUiLogLines->count() - 1);
}

// A count of 8 selects index 7. A count outside the list, such as 0 or 40, selects the default
// entry "2", and Apply then stores 2, as it reads the entry shown.
void TfrmSettings::SelectThreadCount(uint32_t threadCount)
{
    const bool listed = threadCount >= 1 && threadCount <= static_cast<uint32_t>(cbWhisperThreadCount->count());
    cbWhisperThreadCount->setCurrentIndex(listed ? static_cast<int>(threadCount) - 1 : kDefaultThreadCountIndex);
}

// Lists the devices as they are now, the default device first. A stored
// device that is not connected stays choosable as "name (not connected)", so
// that Apply keeps it for the day it is back.
void TfrmSettings::FillAudioOutputList(const std::string& outputDevice)
{
    AudioDevicesList& devices = AudioDevicesList::instance();
    // The names are a snapshot, so they have to be refreshed before the list is filled from them.
    devices.refresh();
    cbAudioOutput->clear();
    for (const std::string& name : devices.names())
        cbAudioOutput->addItem(FromUtf8(name));
    cbAudioOutput->setCurrentIndex(-1);   // the combo box selects its first entry by itself

    for (int index = 0; index < cbAudioOutput->count(); ++index) {
        // An empty setting means the default device and so matches the first entry at once.
        // Otherwise the whole name has to be equal.
        if (outputDevice.empty() || cbAudioOutput->itemText(index).toStdString() == outputDevice) {
            cbAudioOutput->setCurrentIndex(index);
            break;
        }
    }
    // Cleared on every fill, as the list may have been rebuilt with the device present again; a
    // flag left over would make ChosenAudioOutput take the last real device for the missing one.
    audioOutputNotFound = false;
    // Nothing is added to an empty list: the entry would get index 0, which ChosenAudioOutput
    // reads as the default device.
    if (cbAudioOutput->currentIndex() < 0 && cbAudioOutput->count() > 0 && !outputDevice.empty()) {
        cbAudioOutput->addItem(QString("%1 (not connected)").arg(FromUtf8(outputDevice)));
        cbAudioOutput->setCurrentIndex(cbAudioOutput->count() - 1);
        audioOutputNotFound = true;
        notFoundAudioOutput = outputDevice;
    }
}

// What the device list stands for now: empty for the default device, the
// missing device's name for the "(not connected)" entry, else the chosen name.
std::string TfrmSettings::ChosenAudioOutput() const
{
    const int index = cbAudioOutput->currentIndex();
    // The first entry is stored as an empty name rather than the device's own, so the setting
    // keeps following whichever device is the default later.
    if (index == 0)
        return {};
    // Goes by position because the entry's text carries a suffix that must not reach the setting.
    // With devices A and B and a stored C, the entries are A, B and "C (not connected)"; index 2
    // gives back "C".
    if (audioOutputNotFound && index == cbAudioOutput->count() - 1)
        return notFoundAudioOutput;
    return cbAudioOutput->currentText().toStdString();
}

void TfrmSettings::btnOkClick()
{
    btnApplyClick();
    accept();
}

// The settings take effect and are written at once, so that a crash later
// does not lose them.
void TfrmSettings::btnApplyClick()
{
    // alwaysOnTop and the number of log lines are not read here: their handlers have already put
    // the user's choice into the working copy.
    tmpSettings.logging.logToFile = chbLogToFile->isChecked();
    tmpSettings.audio.outputDevice = ChosenAudioOutput();
    tmpSettings.transcription.whisperExe = edWhisperExe->text().toStdString();
    tmpSettings.transcription.model = edWhisperModel->text().toStdString();
    tmpSettings.transcription.language = edWhisperLanguage->text().toStdString();
    // The entries are plain numbers, so this fails only when none is selected, and the count in
    // the working copy then stays.
    ParseUnsigned(cbWhisperThreadCount->currentText(), tmpSettings.transcription.threadCount);
    tmpSettings.recordings.folder = edRecordingsFolder->text().trimmed().toStdString();
    // A cleared field, or one with nothing but spaces, goes back to the default folder instead of
    // storing an empty path.
    if (tmpSettings.recordings.folder.empty())
        tmpSettings.recordings.folder = Settings::kDefaultRecordingsFolder;
    tmpSettings.recordings.includeSubfolders = chbIncludeSubfolders->isChecked();
    tmpSettings.recordings.namingScheme = cbNamingScheme->currentText().trimmed().toStdString();
    // Has to come after the scheme is in the working copy, which is where the check reads it, and
    // before the lines below: with a mistake neither the secret store, the record nor the file is
    // touched.
    if (!ReportNamingSchemeMistake())
        return;
    tmpSettings.transcription.automatic = chbTranscribeAutomatically->isChecked();
    // A key that could not be stored has been reported; the other settings
    // still apply.
    tsServers->apply(tmpSettings.transcription);
    *settings = tmpSettings;
    // The record was overwritten as a whole. Whatever changes it while the window is open must
    // change the working copy too, as btnGetModelClick does, or the next Apply puts the old value
    // back.
    settings->write(GetSettingsFilePath());
    // Emitted last, so a receiver finds the new values in the record.
    Q_EMIT applied();
}

void TfrmSettings::btnCancelClick()
{
    // Nothing needs undoing: the edits are in the widgets and the working copy, and FormShow
    // overwrites both at the next showing.
    reject();
}

void TfrmSettings::chbAlwaysOnTopClick()
{
    tmpSettings.frmMain.alwaysOnTop = chbAlwaysOnTop->isChecked();
}

void TfrmSettings::cmbMaxUiLogLinesChange(int index)
{
    // Reads the number from the entry's text. Picking the entry already shown counts as a choice
    // too: a stored 300, shown as 500, becomes 500.
    ParseUnsigned(cmbMaxUiLogLines->itemText(index), tmpSettings.logging.maxUiLogLines);
}

void TfrmSettings::btnSelectWhisperExeClick()
{
    SelectFileInto(edWhisperExe);
}

void TfrmSettings::btnSelectWhisperModelClick()
{
    SelectFileInto(edWhisperModel);
}

// A downloaded model is chosen and saved at once, in the record and in the
// working copy, so that neither Apply nor Cancel undoes it.
void TfrmSettings::btnGetModelClick()
{
    TfrmModelDownload dialog(*settings, GetSettingsFilePath(), this);
    // Starts from the text in the field, which may be typed or picked but not applied yet.
    dialog.selectModelFile(edWhisperModel->text().toStdString());
    dialog.exec();
    // Empty when no model was installed; the field and the working copy then stay as they are.
    if (dialog.installedModel().empty())
        return;
    tmpSettings.transcription.model = dialog.installedModel();
    // The field has to follow, because Apply takes the model from its text and would otherwise put
    // the former one back.
    edWhisperModel->setText(FromUtf8(dialog.installedModel()));
}

// Only the field changes; the path becomes a setting with Apply. A cancelled dialog gives an empty
// path and leaves the text alone.
void TfrmSettings::SelectFileInto(QLineEdit* edit)
{
    const QString path = GetOpenFileName(this);
    if (!path.isEmpty())
        edit->setText(path);
}

// The list is rebuilt as when the window opens, and the entry the user has
// chosen stays chosen if that device is still there.
void TfrmSettings::btnRefreshAudioDevicesListsClick()
{
    // The choice is returned as a string of its own before the list is cleared. A missing device
    // comes back under its plain name, so it is either found this time or added again with a
    // single suffix.
    FillAudioOutputList(ChosenAudioOutput());
}

// A template with a mistake is told before it is stored; false keeps the
// window open.
bool TfrmSettings::ReportNamingSchemeMistake()
{
    NamingScheme scheme;
    std::string error;
    // FromSetting returns 0 for a scheme it can use; otherwise error has the reason shown to the
    // user.
    if (NamingScheme::FromSetting(tmpSettings.recordings.namingScheme, scheme, error) == 0)
        return true;
    ShowMessage(this, windowTitle(),
        QString("The file names cannot be read with \"%1\": %2.")
            .arg(FromUtf8(tmpSettings.recordings.namingScheme), FromUtf8(error)),
        QMessageBox::Warning);
    return false;
}
