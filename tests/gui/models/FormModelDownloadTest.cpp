// The model download window, driven on the offscreen platform against the
// stand-in download server, and the two ways to it: the settings window's
// "Get a model…" and the missing-model warning of "Transcribe".

#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "ModelServer.h"
#include "TempDir.h"
#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "gui/models/FormModelDownload.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

constexpr int kDownloadWaitMs = 60000;
constexpr const char* kFileName = "ggml-test-tiny.bin";
const std::string kModelSetting = std::string("whisper.cpp/models/") + kFileName;

template <class T> T* Control(const QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(name);
    if (!found)
        qFatal("no control %s", name);
    return found;
}

QString LabelText(const QWidget* window, const char* name)
{
    return Control<QLabel>(window, name)->text();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kDownloadWaitMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs action on the model window once it is open: it runs modally, so the
// test acts from inside its event loop.
void WhenModelWindowOpens(std::function<void(TfrmModelDownload&)> action)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* window = qobject_cast<TfrmModelDownload*>(QApplication::activeModalWidget());
        if (!window)
            return;
        timer->stop();
        timer->deleteLater();
        action(*window);
    });
    timer->start();
}

// Chooses the first model, downloads it and reports whether it arrived.
bool DownloadFirstModel(TfrmModelDownload& window)
{
    auto* list = Control<QTreeWidget>(&window, "lvModels");
    list->setCurrentItem(list->topLevelItem(0));
    Control<QPushButton>(&window, "btnDownload")->click();
    return WaitFor([&window] { return !Control<QPushButton>(&window, "btnCancel")->isEnabled(); })
        && !window.installedModel().empty();
}

// An application folder with a catalogue of one model, the generated
// random-weight one, and the settings pointing at the stand-in server.
struct ModelFixture {
    TempAppFolder app;
    TempDir served { "vellowin-served" };
    std::string folder = app.file("whisper.cpp/models");
    std::string modelBytes;
    std::unique_ptr<ModelServer> server;

    explicit ModelFixture(const std::vector<std::string>& serverOptions = {})
    {
        appSettings = Settings();
        MakeTestModel(served.file(kFileName));
        modelBytes = ReadFile(served.file(kFileName));
        WriteFile(app.file("models.json"),
            "{ \"models\": [ { \"name\": \"test-tiny\", \"fileName\": \"" + std::string(kFileName)
                + "\", \"size\": " + std::to_string(modelBytes.size()) + ", \"exactSize\": true, \"sha1\": \""
                + Sha1Sum(served.file(kFileName)) + "\", \"note\": \"Random weights, for tests\" } ] }");
        server = std::make_unique<ModelServer>(served.path(), serverOptions);
        appSettings.transcription.modelBaseUrl = server->baseUrl();
    }

    std::string finalPath() const { return folder + "/" + kFileName; }
    std::string partPath() const { return finalPath() + ".part"; }
    // The part holds all that a server started with "--stall-after 1000000" sends.
    bool stalled() const
    {
        std::error_code error;
        return std::filesystem::file_size(partPath(), error) == 1000000;
    }
};

} // namespace

class FormModelDownloadTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmModelDownload> open(const ModelFixture& fixture)
    {
        if (!fixture.server->ok())
            qFatal("the stand-in download server did not start");
        auto window = std::make_unique<TfrmModelDownload>(appSettings, GetSettingsFilePath());
        window->show();
        return window;
    }

    static QTreeWidget* list(const TfrmModelDownload& window) { return Control<QTreeWidget>(&window, "lvModels"); }
    static QPushButton* button(const TfrmModelDownload& window, const char* name)
    {
        return Control<QPushButton>(&window, name);
    }
    static void startFirst(TfrmModelDownload& window)
    {
        list(window)->setCurrentItem(list(window)->topLevelItem(0));
        button(window, "btnDownload")->click();
    }
    static bool waitUntilIdle(const TfrmModelDownload& window)
    {
        return WaitFor([&window] { return button(window, "btnDownload")->isEnabled(); });
    }

private Q_SLOTS:
    void cleanup()
    {
        appTranscription.stop();
        appTranscription.wait(std::chrono::seconds(20));
        while (appTranscription.popFinished()) { }
        appSettings = Settings();
    }

    void listShowsTheBuiltInModelsWithoutACatalogueFile()
    {
        TempAppFolder app;
        TfrmModelDownload window(appSettings, app.file("vellowin.json"));
        QTreeWidget* models = list(window);
        QCOMPARE(models->topLevelItemCount(), 10);
        QCOMPARE(models->topLevelItem(0)->text(0), QString("tiny.en"));
        QCOMPARE(models->topLevelItem(0)->text(1), QString("75 MiB"));
        QVERIFY(!models->topLevelItem(0)->text(2).isEmpty());
        QCOMPARE(models->topLevelItem(9)->text(0), QString("large-v3-turbo"));
        QCOMPARE(models->topLevelItem(6)->text(1), QString("1.5 GiB"));
        QCOMPARE(LabelText(&window, "lblFolder"),
            QString("Models are saved in %1").arg(QString::fromStdString(app.file("whisper.cpp/models"))));
        QCOMPARE(window.windowTitle(), QString("Get a speech-to-text model"));
        QCOMPARE(LabelText(&window, "lblStatus"), QString());
    }

    void damagedCatalogueFileIsToldAndTheBuiltInModelsAreShown()
    {
        TempAppFolder app;
        WriteFile(app.file("models.json"), "{ \"models\": [ { \"name\": \"x\" } ] }");
        TfrmModelDownload window(appSettings, app.file("vellowin.json"));
        QCOMPARE(list(window)->topLevelItemCount(), 10);
        QCOMPARE(LabelText(&window, "lblStatus"),
            QString("Model catalogue %1 is not used: \"fileName\" is missing or not a text; the built-in list is "
                    "shown.")
                .arg(QString::fromStdString(app.file("models.json"))));
    }

    void downloadShowsProgressChoosesTheModelAndSavesTheSettings()
    {
        ModelFixture f;
        MessageBoxRecorder boxes;
        auto window = open(f);
        QCOMPARE(list(*window)->topLevelItemCount(), 1);
        QCOMPARE(list(*window)->topLevelItem(0)->text(1), QString("7.5 MiB"));
        QVERIFY(!button(*window, "btnCancel")->isEnabled());

        startFirst(*window);
        QVERIFY(!button(*window, "btnDownload")->isEnabled());
        QVERIFY(!list(*window)->isEnabled());
        QVERIFY(waitUntilIdle(*window));
        QCOMPARE(LabelText(window.get(), "lblStatus"),
            QString("The model test-tiny is installed as %1. It is now the model for transcriptions.")
                .arg(QString::fromStdString(f.finalPath())));
        QVERIFY2(LabelText(window.get(), "lblProgress").startsWith("7.5 MiB of 7.5 MiB"),
            qPrintable(LabelText(window.get(), "lblProgress")));
        QCOMPARE(Control<QProgressBar>(window.get(), "pbDownload")->value(), 1000);
        QCOMPARE(window->installedModel(), kModelSetting);
        QCOMPARE(appSettings.transcription.model, kModelSetting);
        QCOMPARE(ReadFile(f.finalPath()), f.modelBytes);
        QCOMPARE(list(*window)->topLevelItem(0)->text(3), QString("in use"));
        QVERIFY(boxes.boxes().empty());

        Settings saved;
        QCOMPARE(saved.read(GetSettingsFilePath(), 1920, 1080), 0);
        QCOMPARE(saved.transcription.model, kModelSetting);
        QCOMPARE(saved.transcription.modelBaseUrl, f.server->baseUrl());
    }

    void cancelKeepsWhatArrivedAndTheNextDownloadGoesOn()
    {
        ModelFixture f({ "--stall-after", "1000000" });
        MessageBoxRecorder boxes;
        auto window = open(f);
        startFirst(*window);
        QVERIFY(WaitFor(
            [&] { return f.stalled() && LabelText(window.get(), "lblProgress").startsWith("976 KiB of 7.5 MiB"); }));
        QVERIFY(button(*window, "btnCancel")->isEnabled());
        button(*window, "btnCancel")->click();
        QVERIFY(waitUntilIdle(*window));
        QCOMPARE(LabelText(window.get(), "lblStatus"),
            QString("The download of test-tiny was cancelled. The 976 KiB received so far are kept in %1 and the "
                    "next download of this model goes on from there.")
                .arg(QString::fromStdString(f.partPath())));
        QVERIFY(boxes.boxes().empty());
        QCOMPARE(std::filesystem::file_size(f.partPath()), uintmax_t(1000000));
        QCOMPARE(list(*window)->topLevelItem(0)->text(3), QString("976 KiB received"));
        QCOMPARE(appSettings.transcription.model, std::string(Settings::kDefaultModel));

        startFirst(*window);
        QVERIFY(waitUntilIdle(*window));
        QCOMPARE(window->installedModel(), kModelSetting);
        QCOMPARE(f.server->requests().back(), std::string("/models/") + kFileName + " bytes=1000000- 206");
        QCOMPARE(ReadFile(f.finalPath()), f.modelBytes);
    }

    void failureIsShownInAWarningAndInTheWindow()
    {
        ModelFixture f({ "--status", "404" });
        LogCapture log;
        MessageBoxRecorder boxes;
        auto window = open(f);
        startFirst(*window);
        QVERIFY(waitUntilIdle(*window));
        QCOMPARE(boxes.boxes().size(), size_t(1));
        const MessageBoxRequest& box = boxes.boxes().front();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QString("Get a speech-to-text model"));
        QVERIFY2(box.text.startsWith("The server answered \"HTTP 404 Not Found\" for http://127.0.0.1:"),
            qPrintable(box.text));
        QCOMPARE(LabelText(window.get(), "lblStatus"), box.text);
        QVERIFY(window->installedModel().empty());
        QVERIFY(!std::filesystem::exists(f.finalPath()));
        QVERIFY(log.containsText("Model download of test-tiny ended: The server answered \"HTTP 404 Not Found\""));
    }

    void closingTheWindowStopsTheDownloadAndKeepsThePart()
    {
        ModelFixture f({ "--stall-after", "1000000" });
        MessageBoxRecorder boxes;
        auto window = open(f);
        startFirst(*window);
        QVERIFY(WaitFor([&] { return f.stalled() && LabelText(window.get(), "lblProgress").startsWith("976 KiB"); }));
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(button(*window, "btnDownload")->isEnabled());
        QCOMPARE(std::filesystem::file_size(f.partPath()), uintmax_t(1000000));
        QVERIFY(!std::filesystem::exists(f.finalPath()));
        QVERIFY(boxes.boxes().empty());
    }

    void settingsWindowGetsAModelThatCancelDoesNotUndo()
    {
        ModelFixture f;
        QVERIFY(f.server->ok());
        TfrmSettings settingsWindow;
        settingsWindow.setSettings(appSettings);
        settingsWindow.show();
        QCOMPARE(Control<QPushButton>(&settingsWindow, "btnGetModel")->text(), QString("Get a model…"));
        bool downloaded = false;
        WhenModelWindowOpens([&downloaded](TfrmModelDownload& window) {
            downloaded = DownloadFirstModel(window);
            window.reject();
        });
        Control<QPushButton>(&settingsWindow, "btnGetModel")->click();
        QVERIFY(downloaded);
        QCOMPARE(Control<QLineEdit>(&settingsWindow, "edWhisperModel")->text(), QString::fromStdString(kModelSetting));
        Control<QPushButton>(&settingsWindow, "btnCancel")->click();
        QCOMPARE(appSettings.transcription.model, kModelSetting);
    }

    // "Transcribe" without a model: the warning names where the model was
    // looked for and offers the download; with the model downloaded the
    // transcription starts with it (the stand-in program shows the model it
    // was given; the core tests run the real one on a downloaded model).
    void missingModelWarningOffersADownloadAndTheTranscriptionGoesOn()
    {
        ModelFixture f;
        QVERIFY(f.server->ok());
        FakeWhisper whisper(f.app.path());
        appSettings.transcription.whisperExe = whisper.path();
        // The tones of these recordings are no speech: the whole channel goes to the program.
        appSettings.transcription.skipSilence = false;
        SoxRecording(RecordingName("20240101", "100000", "1", "123", ".wav"));
        TfrmRecordings recordings;
        recordings.show();
        QVERIFY(WaitFor([&recordings] { return !recordings.findChild<QTimer*>("tmrStartup")->isActive(); }, 5000));
        auto* table = recordings.findChild<QTableView*>("lvRecords");
        QCOMPARE(table->model()->rowCount(), 1);
        table->selectRow(0);

        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::Open);
        bool downloaded = false;
        WhenModelWindowOpens([&downloaded](TfrmModelDownload& window) {
            downloaded = DownloadFirstModel(window);
            window.reject();
        });
        recordings.findChild<QAction*>("miTranscribeFile")->trigger();
        QCOMPARE(boxes.boxes().size(), size_t(1));
        const MessageBoxRequest& box = boxes.boxes().front();
        QVERIFY2(box.text.startsWith(QString("whisper.cpp model file not found:\n%1\n")
                                         .arg(QString::fromStdString(f.app.file(Settings::kDefaultModel)))),
            qPrintable(box.text));
        QCOMPARE(box.buttons, QMessageBox::Open | QMessageBox::Close);
        QCOMPARE(box.defaultButton, QMessageBox::Close);
        QCOMPARE(box.buttonTexts.size(), size_t(1));
        QCOMPARE(box.buttonTexts.front().second, QString("Get a model…"));
        QVERIFY(downloaded);
        QCOMPARE(appSettings.transcription.model, kModelSetting);
        QVERIFY(appTranscription.wait(std::chrono::minutes(1)));
        const std::vector<std::string> arguments = whisper.lastArguments();
        const auto model = std::find(arguments.begin(), arguments.end(), "-m");
        QVERIFY(model != arguments.end() && model + 1 != arguments.end());
        QCOMPARE(*(model + 1), f.finalPath());
        QVERIFY(WaitFor([table] {
            return table->model()->index(0, RecordsTableModel::ColumnTranscription).data().toString() == "mono";
        }));
    }

    // "Get a model…" of the warning opens the list on the model the setting
    // names, whether its file is missing or not a model, and says where it
    // comes from.
    void theWarningsDownloadWindowChoosesTheModelOfTheSetting()
    {
        ModelFixture f;
        QVERIFY(f.server->ok());
        // A second model before the one of the setting.
        WriteFile(f.app.file("models.json"),
            "{ \"models\": [ { \"name\": \"other\", \"fileName\": \"ggml-other.bin\", \"size\": 10, \"sha1\": \""
                + std::string(40, 'a') + "\", \"note\": \"\" }, { \"name\": \"test-tiny\", \"fileName\": \""
                + kFileName + "\", \"size\": " + std::to_string(f.modelBytes.size()) + ", \"sha1\": \""
                + Sha1Sum(f.served.file(kFileName)) + "\", \"note\": \"\" } ] }");
        appSettings.transcription.whisperExe = "/bin/true";
        appSettings.transcription.model = kModelSetting;
        SoxRecording(RecordingName("20240101", "100000", "1", "123", ".wav"));
        TfrmRecordings recordings;
        recordings.show();
        QVERIFY(WaitFor([&recordings] { return !recordings.findChild<QTimer*>("tmrStartup")->isActive(); }, 5000));
        recordings.findChild<QTableView*>("lvRecords")->selectRow(0);

        for (const bool present : { false, true }) {
            if (present) {
                std::filesystem::create_directories(f.folder);
                WriteFile(f.finalPath(), "<html>not a model</html>");
            }
            MessageBoxRecorder boxes;
            boxes.answerNext(QMessageBox::Open);
            QString chosen;
            QString source;
            WhenModelWindowOpens([&](TfrmModelDownload& window) {
                if (QTreeWidgetItem* item = list(window)->currentItem())
                    chosen = item->text(0);
                source = LabelText(&window, "lblSource");
                window.reject();
            });
            recordings.findChild<QAction*>("miTranscribeFile")->trigger();
            QCOMPARE(boxes.boxes().size(), size_t(1));
            QCOMPARE(boxes.boxes().front().buttonTexts.front().second, QString("Get a model…"));
            QVERIFY2(boxes.boxes().front().text.startsWith(present ? "The file " : "whisper.cpp model file not found"),
                qPrintable(boxes.boxes().front().text));
            QCOMPARE(chosen, QString("test-tiny"));
            QCOMPARE(source, QString::fromStdString("Downloaded from " + f.server->baseUrl() + "/" + kFileName));
            QVERIFY(!appTranscription.busy());
        }
    }

    // The address is shown without the password it may hold.
    void theWindowShowsWhereTheChosenModelComesFrom()
    {
        TempAppFolder app;
        appSettings.transcription.modelBaseUrl = "https://mirror:s3cr3t@models.example.org/whisper/";
        TfrmModelDownload window(appSettings, app.file("vellowin.json"));
        QCOMPARE(list(window)->currentItem()->text(0), QString("tiny.en"));
        QCOMPARE(LabelText(&window, "lblSource"),
            QString("Downloaded from https://models.example.org/whisper/ggml-tiny.en.bin"));
        QVERIFY(window.selectModelFile("/somewhere/else/ggml-large-v3-turbo.bin"));
        QCOMPARE(list(window)->currentItem()->text(0), QString("large-v3-turbo"));
        QCOMPARE(LabelText(&window, "lblSource"),
            QString("Downloaded from https://models.example.org/whisper/ggml-large-v3-turbo.bin"));
        QVERIFY(!window.selectModelFile("whisper.cpp/models/my-own.bin"));
        QCOMPARE(list(window)->currentItem()->text(0), QString("large-v3-turbo"));
    }

    // A file that is not the published one is deleted, and the user reads what to do.
    void aWrongChecksumSaysWhatToDo()
    {
        ModelFixture f({ "--corrupt" });
        MessageBoxRecorder boxes;
        auto window = open(f);
        startFirst(*window);
        QVERIFY(waitUntilIdle(*window));
        QCOMPARE(boxes.boxes().size(), size_t(1));
        const QString text = boxes.boxes().front().text;
        QVERIFY2(text.startsWith("The downloaded file of test-tiny does not match its published checksum"), qPrintable(text));
        QVERIFY2(text.endsWith(" It was deleted. Press Download to fetch it again; should the same happen again, the "
                               "server does not send the published file: choose another model, or another server in "
                               "the settings file (transcription.modelBaseUrl)."),
            qPrintable(text));
        QCOMPARE(LabelText(window.get(), "lblStatus"), text);
        QVERIFY(!std::filesystem::exists(f.finalPath()));
        QVERIFY(!std::filesystem::exists(f.partPath()));
    }

    void fileThatIsNotAModelIsRefusedBeforeAnyJob()
    {
        TempAppFolder app;
        appSettings = Settings();
        appSettings.transcription.whisperExe = "/bin/true";
        WriteFile(app.file("page.bin"), "<!DOCTYPE html><html>Sign in to the network</html>");
        appSettings.transcription.model = "page.bin";
        SoxRecording(RecordingName("20240101", "100000", "1", "123", ".wav"));
        TfrmRecordings recordings;
        recordings.show();
        QVERIFY(WaitFor([&recordings] { return !recordings.findChild<QTimer*>("tmrStartup")->isActive(); }, 5000));
        recordings.findChild<QTableView*>("lvRecords")->selectRow(0);

        LogCapture log;
        MessageBoxRecorder boxes;
        recordings.findChild<QAction*>("miTranscribeFile")->trigger();
        recordings.GenerateMissingTranscriptions();
        const QString reason = QString("The file %1 is not a whisper.cpp model: it does not start with the ggml magic "
                                       "number.")
                                   .arg(QString::fromStdString(app.file("page.bin")));
        // Each offers a model instead (the recorder answers Close).
        QCOMPARE(boxes.boxes().size(), size_t(2));
        for (const MessageBoxRequest& box : boxes.boxes()) {
            QCOMPARE(box.text, reason + "\nGet one with \"Get a model…\" or choose another file in Configuration > Settings.");
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::Open | QMessageBox::Close);
            QCOMPARE(box.buttonTexts.front().second, QString("Get a model…"));
        }
        QVERIFY(!appTranscription.busy());
        QVERIFY(log.contains("Transcription refused: " + reason.toStdString()));
    }
};

QTEST_MAIN(FormModelDownloadTest)
#include "FormModelDownloadTest.moc"
