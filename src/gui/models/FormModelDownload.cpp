/*
 * Runs the dialog that downloads a speech-to-text model and makes it the one in use. The
 * constructor builds the controls and fills the list from the model catalogue, so a list row is
 * also an index into models. A start hands the work to download and sets a timer going; each tick
 * polls it, draws its progress and, once it has ended, passes the outcome to Finish. Closing the
 * window while a download runs goes through that same tick, so a result is handled in one place.
 * The settings object is held by reference and must outlive the dialog.
 */
#include "gui/models/FormModelDownload.h"

#include "gui/widgets/DesignFont.h"
#include "gui/widgets/MessageBox.h"
#include "gui/widgets/Named.h"
#include "core/settings/Settings.h"
#include "core/models/ModelChoice.h"
#include "core/models/ModelFetch.h"
#include "core/models/ModelFile.h"
#include "core/net/CurlHandle.h"
#include "core/platform/FileSystem.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

namespace {

// The bar counts in thousandths because QProgressBar takes int values, which a size in bytes can
// exceed.
constexpr int kProgressSteps = 1000;
constexpr int kProgressIntervalMs = 100;
constexpr auto kStopWait = std::chrono::seconds(10);

// The order must match the header labels set in the constructor.
enum Column { ColumnName, ColumnSize, ColumnNote, ColumnState };

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TfrmModelDownload::TfrmModelDownload(Settings& settings, std::string settingsPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , settings(settings)
    , settingsPath(std::move(settingsPath))
    , modelsFolder(GetModelsFolder())
    , models(LoadModelCatalogue(&catalogueProblem))
{
    setObjectName("frmModelDownload");
    setWindowTitle("Get a speech-to-text model");
    setFont(DesignFont(font(), "Tahoma"));
    resize(640, 380);

    lvModels = Named(new QTreeWidget(this), "lvModels");
    lvModels->setRootIsDecorated(false);
    lvModels->setHeaderLabels({ "Model", "Size", "Speed and accuracy", "On this computer" });
    lvModels->header()->setStretchLastSection(false);
    lvModels->header()->setSectionResizeMode(ColumnNote, QHeaderView::Stretch);
    // A double click takes the same path as the button, so btnDownloadClick checks the row and the
    // running state itself.
    connect(lvModels, &QTreeWidget::itemDoubleClicked, this, &TfrmModelDownload::btnDownloadClick);
    lblFolder = Named(new QLabel(QString("Models are saved in %1").arg(FromUtf8(modelsFolder)), this), "lblFolder");
    lblFolder->setWordWrap(true);
    lblSource = Named(new QLabel(this), "lblSource");
    lblSource->setWordWrap(true);
    lblSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Connected before FillModelList runs, so that the row it selects already updates the source
    // line.
    connect(lvModels, &QTreeWidget::currentItemChanged, this, &TfrmModelDownload::ShowSource);
    pbDownload = Named(new QProgressBar(this), "pbDownload");
    pbDownload->setRange(0, kProgressSteps);
    pbDownload->setValue(0);
    lblProgress = Named(new QLabel(this), "lblProgress");
    lblStatus = Named(new QLabel(this), "lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tmrProgress = Named(new QTimer(this), "tmrProgress");
    tmrProgress->setInterval(kProgressIntervalMs);
    connect(tmrProgress, &QTimer::timeout, this, &TfrmModelDownload::tmrProgressTimer);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvModels, 1);
    layout->addWidget(lblFolder);
    layout->addWidget(lblSource);
    layout->addWidget(pbDownload);
    layout->addWidget(lblProgress);
    layout->addWidget(lblStatus);
    layout->addWidget(buildButtonPanel());
    FillModelList();
    // An empty catalogue selects no row and so sends no signal; this call still fills the line,
    // with the base address.
    ShowSource();
    SetRunning(false);
    lblStatus->setText(FromUtf8(catalogueProblem));
}

// Only the file name is compared, whatever folder the path names: "/old/place/x.bin" finds the
// entry whose fileName is "x.bin". The match is exact, and the first one wins. Without a match the
// selection stays as it was.
bool TfrmModelDownload::selectModelFile(const std::string& modelPath)
{
    const std::string fileName = std::filesystem::path(modelPath).filename().string();
    for (size_t row = 0; row < models.size(); ++row) {
        if (models[row].fileName == fileName) {
            lvModels->setCurrentItem(lvModels->topLevelItem(static_cast<int>(row)));
            return true;
        }
    }
    return false;
}

// Where the chosen model comes from, without a password the address may hold.
void TfrmModelDownload::ShowSource()
{
    // -1 stands for no selection; the range check then keeps it from being used as an index.
    const int row = lvModels->currentItem() ? lvModels->indexOfTopLevelItem(lvModels->currentItem()) : -1;
    if (row < 0 || static_cast<size_t>(row) >= models.size()) {
        lblSource->setText(QString("Downloaded from %1")
                               .arg(FromUtf8(UrlWithoutCredentials(settings.transcription.modelBaseUrl))));
        return;
    }
    lblSource->setText(QString("Downloaded from %1")
                           .arg(FromUtf8(UrlWithoutCredentials(ModelUrl(settings.transcription.modelBaseUrl, models[row])))));
}

TfrmModelDownload::~TfrmModelDownload() = default;

QWidget* TfrmModelDownload::buildButtonPanel()
{
    auto* panel = Named(new QWidget(this), "pnlBottom");
    btnDownload = Named(new QPushButton("Download", panel), "btnDownload");
    btnCancel = Named(new QPushButton("Cancel", panel), "btnCancel");
    btnClose = Named(new QPushButton("Close", panel), "btnClose");
    // Enter starts the download. The other two give up autoDefault, or they would take over Enter
    // while they have the focus.
    btnDownload->setDefault(true);
    btnCancel->setAutoDefault(false);
    btnClose->setAutoDefault(false);
    connect(btnDownload, &QPushButton::clicked, this, &TfrmModelDownload::btnDownloadClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmModelDownload::btnCancelClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmModelDownload::reject);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(btnDownload);
    layout->addWidget(btnCancel);
    layout->addWidget(btnClose);
    return panel;
}

void TfrmModelDownload::FillModelList()
{
    // The rebuild deletes the items, so the selection is kept as a row number. The first fill has
    // none and takes row 0.
    const int current = lvModels->currentItem() ? lvModels->indexOfTopLevelItem(lvModels->currentItem()) : 0;
    lvModels->clear();
    for (const ModelEntry& model : models) {
        auto* item = new QTreeWidgetItem(lvModels);
        item->setText(ColumnName, FromUtf8(model.name));
        item->setText(ColumnSize, FromUtf8(FormatByteSize(model.size)));
        item->setText(ColumnNote, FromUtf8(model.note));
        item->setText(ColumnState, ModelState(model));
        item->setToolTip(ColumnNote, FromUtf8(model.note));
    }
    // The note column is left out because it stretches over the remaining width.
    for (int column : { ColumnName, ColumnSize, ColumnState })
        lvModels->resizeColumnToContents(column);
    if (QTreeWidgetItem* item = lvModels->topLevelItem(current))
        lvModels->setCurrentItem(item);
}

// A complete file counts before a partial one, so a leftover ".part" beside it is not shown. "in
// use" needs the path to equal, as text, the one the model setting leads to.
QString TfrmModelDownload::ModelState(const ModelEntry& model) const
{
    const std::string path = WithTrailingSeparator(modelsFolder) + model.fileName;
    if (FileExists(path))
        return path == ModelPathLookedFor(settings.transcription.model) ? "in use" : "downloaded";
    std::error_code error;
    const uintmax_t part = std::filesystem::file_size(path + ".part", error);
    // The error is tested first: a failed file_size returns the largest uintmax_t, which would
    // pass for a huge part. An empty part shows nothing.
    if (!error && part > 0)
        return QString("%1 received").arg(FromUtf8(FormatByteSize(part)));
    return {};
}

// Close is not touched here, since reject can deal with a running download.
void TfrmModelDownload::SetRunning(bool running)
{
    lvModels->setEnabled(!running);
    btnDownload->setEnabled(!running && !models.empty());
    btnCancel->setEnabled(running);
}

void TfrmModelDownload::btnDownloadClick()
{
    const int row = lvModels->currentItem() ? lvModels->indexOfTopLevelItem(lvModels->currentItem()) : -1;
    if (row < 0 || static_cast<size_t>(row) >= models.size() || download.running())
        return;
    const ModelEntry& model = models[row];
    if (download.start(ModelDownloadRequest { model, settings.transcription.modelBaseUrl, modelsFolder }) != 0)
        return;
    lblStatus->setText(
        QString("Downloading %1 from %2")
            .arg(FromUtf8(model.name), FromUtf8(UrlWithoutCredentials(settings.transcription.modelBaseUrl))));
    lblProgress->clear();
    pbDownload->setValue(0);
    SetRunning(true);
    tmrProgress->start();
}

// Only asks for the stop. The buttons change back in Finish, when a later tick finds that the
// download has ended.
void TfrmModelDownload::btnCancelClick()
{
    download.cancel();
}

void TfrmModelDownload::tmrProgressTimer()
{
    // Asked first: progress read after the download has ended is its last,
    // not the checksum phase that came just before the end.
    const bool stillRunning = download.running();
    ShowProgress(download.progress());
    if (stillRunning)
        return;
    // Stopped before Finish, which may open a message box: if that runs an event loop, a timer
    // still active could enter Finish a second time.
    tmrProgress->stop();
    Finish(download.outcome());
}

void TfrmModelDownload::ShowProgress(const DownloadProgress& progress)
{
    switch (progress.phase) {
    case DownloadProgress::Phase::Checking:
        lblProgress->setText("Checking what was received before...");
        break;
    case DownloadProgress::Phase::Verifying:
        lblProgress->setText("Verifying the checksum...");
        break;
    case DownloadProgress::Phase::Idle:
        break;
    case DownloadProgress::Phase::Transferring:
    case DownloadProgress::Phase::Finished:
        lblProgress->setText(FromUtf8(DescribeDownloadProgress(progress)));
        break;
    }
    // A range of 0 to 0 makes Qt draw a busy bar. The other phases set the normal range again,
    // which ends that movement.
    if (progress.bytesTotal == 0) {
        // Unknown length: the bar only shows that something happens.
        pbDownload->setRange(0, progress.phase == DownloadProgress::Phase::Transferring ? 0 : kProgressSteps);
        return;
    }
    pbDownload->setRange(0, kProgressSteps);
    // Keeps the bar at its end if more bytes are counted than the total announced.
    const uint64_t done = std::min(progress.bytesDone, progress.bytesTotal);
    // Multiplied before dividing, in 64 bits: 300 of 1200 bytes give 300000 / 1200 = 250 steps,
    // while dividing first would give 0 until the very end.
    pbDownload->setValue(static_cast<int>(done * kProgressSteps / progress.bytesTotal));
}

void TfrmModelDownload::Finish(const DownloadOutcome& outcome)
{
    SetRunning(false);
    QString text = FromUtf8(outcome.message);
    if (outcome.result == DownloadResult::Installed) {
        // The result of ChooseModel only decides the wording. The installed model is read back
        // from the settings in memory, so installedModel reports it even if the file was not
        // written.
        const bool saved = ChooseModel(settings, outcome.modelPath, settingsPath) == 0;
        installed = settings.transcription.model;
        text += " It is now the model for transcriptions.";
        if (!saved)
            text += " The settings file could not be written; the choice is written again when the application closes.";
        pbDownload->setValue(kProgressSteps);
    }
    lblStatus->setText(text);
    // Filled after ChooseModel, so that the state column compares against the new setting; after a
    // cancelled or failed download it shows the part received.
    FillModelList();
    if (outcome.result != DownloadResult::Installed && outcome.result != DownloadResult::Cancelled)
        ShowMessage(this, windowTitle(), text, QMessageBox::Warning);
}

// Close ends here too. The wait blocks the window, so no timer tick can come in between; the tick
// is therefore called by hand. If the download has ended by then, Finish handles its outcome
// before the dialog closes, including a model that was installed just before the cancel.
void TfrmModelDownload::reject()
{
    if (download.running()) {
        download.cancel();
        download.wait(kStopWait);
        tmrProgressTimer();
    }
    QDialog::reject();
}
