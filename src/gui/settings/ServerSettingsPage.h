#pragma once

#include "core/settings/Settings.h"
#include "core/transcription/ServerCheck.h"

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class SecretStore;

// The settings window's page of the speech-to-text engine: the program on
// this machine or servers, how many recordings at once, the servers with
// their keys, the model name a server is asked for, and a test of a server.
// Keys go to the secret store when the window's settings are applied, never
// to the settings record.
class ServerSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit ServerSettingsPage(QWidget* parent = nullptr);
    ~ServerSettingsPage() override;

    // Fills the controls; the keys are read from the secret store when
    // their server is first selected.
    void load(const Settings::Transcription& transcription);
    // Reads the controls into the record and stores, replaces or forgets
    // the keys that changed (also those of removed servers). False when a
    // key could not be stored; the user has then been told why.
    bool apply(Settings::Transcription& transcription);
    // Ends a running test (the window closes).
    void stopTest();

    // The language the test asks for, from the program's page.
    void setLanguageSource(QLineEdit* languageEdit) { edLanguage = languageEdit; }

public Q_SLOTS:
    void btnAddServerClick();
    void btnRemoveServerClick();
    void btnTestServerClick();
    void lvServersSelectionChange();
    void edServerKeyChange(const QString& text);
    void tmrServerTestTimer();

private:
    struct KeyState {
        std::string key;
        bool changed = false;
    };

    std::string selectedServer() const;
    std::vector<std::string> listedServers() const;
    void showKeyOf(const std::string& server);
    SecretStore& secretStore();
    void showTestResult(const QString& text);

    std::vector<std::string> loadedServers;
    std::map<std::string, KeyState> keys;
    std::unique_ptr<SecretStore> store;
    ServerCheck check;

    QComboBox* cbTranscriptionEngine = nullptr;
    QComboBox* cbParallelJobs = nullptr;
    QCheckBox* chbSkipSilence = nullptr;
    QListWidget* lvServers = nullptr;
    QLineEdit* edServerUrl = nullptr;
    QPushButton* btnAddServer = nullptr;
    QPushButton* btnRemoveServer = nullptr;
    QPushButton* btnTestServer = nullptr;
    QLineEdit* edServerKey = nullptr;
    QLineEdit* edServerModel = nullptr;
    QLabel* lblServerTestResult = nullptr;
    QLineEdit* edLanguage = nullptr;
    QTimer* tmrServerTest = nullptr;
};
