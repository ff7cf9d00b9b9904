#pragma once

#include "core/settings/Settings.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerSettingsPage;
class QTabWidget;
class QWidget;

// Edits the settings that matter while the application runs. Works on a
// copy of the whole record: Apply copies it back and writes the settings
// file, OK does that and closes, Cancel drops what was not applied.
class TfrmSettings : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // The record to edit; the main window hands it over before every showing.
    void setSettings(Settings& settings) { this->settings = &settings; }

Q_SIGNALS:
    // The record has the window's settings and the file is written.
    void applied();

public Q_SLOTS:
    void btnOkClick();
    void btnApplyClick();
    void btnCancelClick();
    void chbAlwaysOnTopClick();
    void cmbMaxUiLogLinesChange(int index);
    void btnSelectWhisperExeClick();
    void btnSelectWhisperModelClick();
    void btnGetModelClick();
    void btnRefreshAudioDevicesListsClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildRecordingsGroup(QWidget* page);
    void btnSelectRecordingsFolderClick();
    bool ReportNamingSchemeMistake();
    QWidget* buildAudioPage();
    QWidget* buildWhisperCppPage();
    QWidget* buildLoggingPage();
    QWidget* buildButtonPanel();

    void FormShow();
    void SelectMaxUiLogLines(uint32_t lines);
    void SelectThreadCount(uint32_t threadCount);
    void FillAudioOutputList(const std::string& outputDevice);
    std::string ChosenAudioOutput() const;
    void SelectFileInto(QLineEdit* edit);

    Settings* settings;
    Settings tmpSettings;
    // Set while the list's last entry is the added "%s (not connected)" one.
    bool audioOutputNotFound = false;
    std::string notFoundAudioOutput;

    QTabWidget* pcGeneral = nullptr;
    QCheckBox* chbAlwaysOnTop = nullptr;
    QLineEdit* edRecordingsFolder = nullptr;
    QCheckBox* chbIncludeSubfolders = nullptr;
    QComboBox* cbNamingScheme = nullptr;
    QComboBox* cbAudioOutput = nullptr;
    QLineEdit* edWhisperExe = nullptr;
    QLineEdit* edWhisperModel = nullptr;
    QLineEdit* edWhisperLanguage = nullptr;
    QComboBox* cbWhisperThreadCount = nullptr;
    QCheckBox* chbTranscribeAutomatically = nullptr;
    ServerSettingsPage* tsServers = nullptr;
    QCheckBox* chbLogToFile = nullptr;
    QComboBox* cmbMaxUiLogLines = nullptr;
};
