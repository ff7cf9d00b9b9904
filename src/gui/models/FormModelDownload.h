#pragma once

#include "core/models/ModelCatalogue.h"
#include "core/models/ModelDownload.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class Settings;

// Lists the speech-to-text models that can be downloaded and downloads the
// chosen one with its progress; Cancel keeps what was received for the next
// try. A model that arrives verified becomes the model setting, and the
// settings are written at once.
class TfrmModelDownload : public QDialog {
    Q_OBJECT

public:
    TfrmModelDownload(Settings& settings, std::string settingsPath, QWidget* parent = nullptr);
    ~TfrmModelDownload() override;

    // The model setting a download has made, empty while none has.
    const std::string& installedModel() const { return installed; }
    // Chooses the model of the list that would be saved as modelPath's file
    // (a missing or damaged model's setting); false when none would.
    bool selectModelFile(const std::string& modelPath);

    void btnDownloadClick();
    void btnCancelClick();
    void tmrProgressTimer();

public Q_SLOTS:
    // Closing the window stops a running download; its part stays.
    void reject() override;

private:
    QWidget* buildButtonPanel();
    void FillModelList();
    QString ModelState(const ModelEntry& model) const;
    void ShowSource();
    void SetRunning(bool running);
    void ShowProgress(const DownloadProgress& progress);
    void Finish(const DownloadOutcome& outcome);

    Settings& settings;
    std::string settingsPath;
    std::string modelsFolder;
    std::string catalogueProblem; // declared before models, which are read with it
    std::vector<ModelEntry> models;
    ModelDownload download;
    std::string installed;

    QTreeWidget* lvModels = nullptr;
    QLabel* lblFolder = nullptr;
    QLabel* lblSource = nullptr;
    QProgressBar* pbDownload = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* tmrProgress = nullptr;
};
