/*
 * Drives the transcription commands of the recordings window, mostly with a fake speech-to-text
 * program, and checks what is asked, run, written and shown. A test builds a QueueFixture, writes
 * recordings into its folder and then opens the window, whose start-up scan lists them. The work
 * is done by the process-wide appTranscription, and finished records reach the list when the
 * transcription timer ticks. Most tests therefore wait for the job and then tick by hand. Because
 * the job outlives the window, it is emptied before and after each test.
 */
#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "Command.h"
#include "FakeWhisper.h"
#include "FakeWhisperSettings.h"
#include "Files.h"
#include "LogCapture.h"
#include "SecretServiceSession.h"
#include "StandInServer.h"
#include "TempDir.h"
#include "TempTrash.h"
#include "core/settings/Settings.h"
#include "core/platform/FileSystem.h"
#include "core/catalogue/Record.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/TranscriptCorrection.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "ProgramJobRun.h"
#include "core/transcription/TranscriptionScheduler.h"
#include "gui/transcription/FormTranscription.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace {

// The longest a test waits for the job to become idle; a job that ends sooner ends the wait.
constexpr auto kJobWait = std::chrono::seconds(20);
constexpr int kStartupWaitMs = 3000;

// The message texts are compared whole, so a change of wording in the program has to be made here
// too.
const QString kExeMissing
    = "The speech-to-text program (whisper-cli) was not found.\nChoose it in Configuration > Settings.";
// %1: the path the model was looked for at.
const QString kModelMissing = "whisper.cpp model file not found:\n%1\nNote: there are multiple models available, in "
                              "multiple sizes, English-only or multilingual.\nGet one with \"Get a model…\" or see "
                              "settings.";
// Refuses a single recording that is already in work, while the next text refuses a second batch.
const QString kBeingTranscribed = "This recording is being transcribed already.";
const QString kBatchAlreadyRunning
    = "Recordings are being transcribed already.\nStop that first (Tools > Stop transcribing) to start anew.";

// A recording that the speech-to-text program reads as it is (16 kHz mono
// WAVE), so that the program sees the recording's own path.
std::string DirectRecording(const std::string& name)
{
    const std::string path = RecordingsFolder() + "/" + name;
    // The helpers throw on failure because QVERIFY leaves its function with a plain return, which
    // a function with a result does not allow.
    if (RunCommand({ "sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth", "0.3", "sine", "440" }) != 0)
        throw std::runtime_error("sox failed for " + path);
    return path;
}

// A telephone-rate mono recording: it goes through a temporary file.
std::string MonoRecording(const std::string& name, double seconds = 0.3)
{
    const std::string path = RecordingsFolder() + "/" + name;
    if (RunCommand({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", std::to_string(seconds), "sine",
            "440" })
        != 0)
        throw std::runtime_error("sox failed for " + path);
    return path;
}

// Two channels make two transcriptions, one file for L and one for R, and so two runs of the
// program.
std::string StereoRecording(const std::string& name)
{
    const std::string path = RecordingsFolder() + "/" + name;
    if (RunCommand({ "sox", "-n", "-r", "8000", "-c", "2", "-b", "16", path, "synth", "0.3", "sine", "440" }) != 0)
        throw std::runtime_error("sox failed for " + path);
    return path;
}

// Spells out the expected name instead of asking the program for it: "call.wav" with channel "L"
// gives "call_L.json". The name must have an extension, since the cut is made at the last dot.
std::string TranscriptionFile(const std::string& recording, const std::string& channel)
{
    return recording.substr(0, recording.find_last_of('.')) + "_" + channel + ".json";
}


// Leaves the one process-wide job idle with nothing queued for the next test.
void ResetJob()
{
    // Stopping comes first, or the wait could sit out a program that is still asleep. Finished
    // records are dropped last, as stopping may still add some, and the next test's first tick
    // would take them for its own.
    appTranscription.stop();
    appTranscription.wait(kJobWait);
    while (appTranscription.popFinished()) { }
}

// The recordings window in an application folder with the fake
// speech-to-text program and a model file configured; deleted recordings go
// to a trash of the test's own.
struct QueueFixture {
    // The order of the members matters. The fake program needs the folder's path when it is built,
    // and destruction runs backwards, so the window goes before the program, the folder and the
    // trash it works with.
    TempTrash trash;
    TempAppFolder folder;
    FakeWhisper whisper { folder.path() };
    std::unique_ptr<TfrmRecordings> window;

    QueueFixture()
    {
        // Defaults first, then the fake program's settings on top; the other way round they would
        // be lost.
        appSettings = Settings();
        UseFakeWhisper(folder.path(), whisper);
        appSettings.transcription.language = "en";
        appSettings.transcription.threadCount = 1;
    }

    // Creates the window and waits for its start-up scan. With manualTicks the
    // test drives the transcription timer itself, one tick at a time.
    void open(int expectedRows, bool manualTicks = true)
    {
        window = std::make_unique<TfrmRecordings>();
        // Stopped before the window is shown, so that no tick comes between two steps of a test.
        // The timer belongs to the window and can be reached only once that exists.
        if (manualTicks)
            timer()->stop();
        window->resize(900, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        // Fails here, with both counts, if the scan missed a recording, and not later at some
        // unrelated check.
        QCOMPARE(rows(), expectedRows);
    }

    // findChild compares the exact object name and returns null for any other spelling, so this
    // string has to match the window's.
    QTimer* timer() const { return window->findChild<QTimer*>("tmrTransciption"); }
    // timeout is a private signal that code outside QTimer cannot emit directly, so it goes
    // through the meta-object. It works with the timer stopped, and slots connected directly have
    // run when the call returns.
    void tick() const { QVERIFY(QMetaObject::invokeMethod(timer(), "timeout")); }
    QTableView* table() const { return window->findChild<QTableView*>("lvRecords"); }
    int rows() const { return table()->model()->rowCount(); }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QString label() const { return window->findChild<QLabel*>("lblTranscriptionState")->text(); }
    void trigger(const char* item) const { window->findChild<QAction*>(item)->trigger(); }
    void setFilter(const QString& text) const { window->findChild<QLineEdit*>("edFilter")->setText(text); }

    // The row in the view as now sorted and filtered, or -1 if the number is not shown. It has to
    // be asked for again after each change of the list.
    int rowOf(const QString& number) const
    {
        for (int row = 0; row < rows(); ++row)
            if (cell(row, RecordsTableModel::ColumnNumber) == number)
                return row;
        return -1;
    }
    QString stateOf(const QString& number) const { return cell(rowOf(number), RecordsTableModel::ColumnTranscription); }
    // Row -1 just clears the selection. The selection model is used directly, so the current index
    // stays where it was.
    void select(int row) const
    {
        table()->clearSelection();
        if (row >= 0)
            table()->selectionModel()->select(
                table()->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Clicks the header as a user would, in the middle of the column, since a press near its edge
    // would resize it. The tests rely on the first click giving descending order.
    void sortByNumber() const
    {
        QHeaderView* header = table()->horizontalHeader();
        const int x = header->sectionViewportPosition(RecordsTableModel::ColumnNumber)
            + header->sectionSize(RecordsTableModel::ColumnNumber) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Lets the batch end; a tick then shows every finished record.
    void workOffBatch() const
    {
        QVERIFY(appTranscription.wait(kJobWait));
        tick();
    }
    QProgressBar* progressBar() const { return window->findChild<QProgressBar*>("pbTranscription"); }
};

// A closed window can remain a top-level widget until its deletion is carried out, so only visible
// ones count.
std::vector<TfrmTranscription*> TranscriptionWindows()
{
    std::vector<TfrmTranscription*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TfrmTranscription*>(widget); window && window->isVisible())
            windows.push_back(window);
    return windows;
}

// What "Show transcription" shows for a row.
QString ShownTranscription(const QueueFixture& fixture, int row)
{
    // If there is not exactly one window, the count is returned as text, so that the caller's
    // comparison fails and says why. A window left open by the test itself has the same effect.
    fixture.select(row);
    fixture.trigger("miShowFileTranscription");
    const std::vector<TfrmTranscription*> windows = TranscriptionWindows();
    if (windows.size() != 1)
        return "windows: " + QString::number(windows.size());
    const QString text = windows[0]->findChild<QTextEdit*>("memoMain")->toPlainText();
    windows[0]->close();
    // Deferred deletions otherwise wait for the event loop. Carrying them out here leaves nothing
    // behind for the next call to find.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

std::string Number(int i)
{
    return std::to_string(i);
}

} // namespace

class TranscriptionQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transcribingACorrectedTranscriptAgainAsksAndKeepsTheCorrections()
    {
        QueueFixture f;
        const std::string path = DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        const std::string mono = WriteTranscription(path, "MONO", { { 0, 1000, " old words" } });
        S_RECORD record;
        record.fileName = path;
        LoadTranscriptionState(record);
        // The old text is passed exactly as loaded from the file, blanks included. The correction
        // is made before the window opens, so the start-up scan meets a corrected transcript.
        QCOMPARE(CorrectSegmentText(mono, 0, record.localTranscription.segments()[0].text, "fixed words"), 0);
        const std::string corrected = ReadFile(mono);
        const std::string keptPath = GetCorrectedTranscriptionFileName(mono);
        f.open(1);
        QCOMPARE(f.cell(0, RecordsTableModel::ColumnTranscription),
            QString("mono") + RecordsTableModel::kCorrectedMark);

        MessageBoxRecorder boxes;
        f.select(0);
        f.trigger("miTranscribeFile"); // answered with the default button: No
        QCOMPARE(boxes.boxes().size(), size_t(1));
        // The question names the file that will keep the corrections, without its folder.
        QCOMPARE(boxes.boxes()[0].text,
            QString("This transcript has your corrections. Transcribing again replaces them; the corrections are kept "
                    "in %1.\nTranscribe again?")
                .arg(QString::fromStdString(std::string(GetFileNamePart(keptPath)))));
        QCOMPARE(boxes.boxes()[0].defaultButton, QMessageBox::No);
        // After No there is no job, the transcript is byte for byte the same, and no copy was
        // made.
        QVERIFY(!appTranscription.busy());
        QCOMPARE(ReadFile(mono), corrected);
        QVERIFY(!std::filesystem::exists(keptPath));

        boxes.answerNext(QMessageBox::Yes);
        f.select(0);
        f.trigger("miTranscribeFile");
        QVERIFY(appTranscription.wait(kJobWait));
        f.tick();
        // Counts over the whole test, so it also shows that the No above ran nothing.
        QCOMPARE(int(f.whisper.runs().size()), 1);
        // The corrected text has moved to the kept file, with the same bytes, before the new
        // transcript took its place.
        QCOMPARE(ReadFile(keptPath), corrected);
        QVERIFY(ReadFile(mono) != corrected);
        // The new transcript is the engine's own, so the mark has to go although the kept
        // corrections lie beside it.
        QVERIFY(!IsCorrectedTranscription(mono));
        QCOMPARE(f.cell(0, RecordsTableModel::ColumnTranscription), QString("mono"));
    }

    void init() { ResetJob(); }
    // Also runs when a check fails and leaves its test early, with the fixture gone and the job
    // perhaps still at work.
    void cleanup()
    {
        ResetJob();
        appSettings = Settings();
    }

    void missingToolsWarnBeforeTheBusyTest_data()
    {
        QTest::addColumn<bool>("exeThere");
        QTest::addColumn<QString>("warning");
        // In each row one tool is missing and the other present, so the warning can come from that
        // one alone.
        QTest::newRow("executable missing") << false << kExeMissing;
        QTest::newRow("model missing") << true << kModelMissing;
    }

    void missingToolsWarnBeforeTheBusyTest()
    {
        QFETCH(bool, exeThere);
        QFETCH(QString, warning);
        QueueFixture f;
        DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        if (exeThere)
            appSettings.transcription.model = "missing-model.bin";
        else
            appSettings.transcription.whisperExe = f.folder.file("missing-whisper");
        f.open(1);
        f.select(0);

        MessageBoxRecorder boxes;
        f.trigger("miTranscribeFile");
        // Both commands are tried, first idle and then busy: 2 * 2 gives the four boxes counted
        // below.
        f.window->GenerateMissingTranscriptions();
        // Also while busy: the tools come first.
        f.whisper.setMode("sleep");
        // Makes the job busy without the window, whose commands would stop at the missing tool.
        // The sleeping program keeps it busy during both commands.
        QVERIFY(QueueWithProgram(appTranscription, { f.folder.file("elsewhere.wav") }, f.whisper.path()));
        f.trigger("miTranscribeFile");
        f.window->GenerateMissingTranscriptions();
        ResetJob();
        // The sleeping run was the test's own doing. Without it, the check for no runs at the end
        // covers just the window's commands.
        f.whisper.forgetRuns();

        QCOMPARE(boxes.boxes().size(), size_t(4));
        for (const MessageBoxRequest& box : boxes.boxes()) {
            const QString modelPath = QString::fromStdString(f.folder.file("missing-model.bin"));
            // The text about the model has a place for the path it was looked for at; the text
            // about the program has none, so nothing is filled in.
            QCOMPARE(box.text, exeThere ? warning.arg(modelPath) : warning);
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.title, QString("Recordings"));
            // A missing model offers Open beside Close, a missing program only OK.
            QCOMPARE(box.buttons,
                exeThere ? QMessageBox::Open | QMessageBox::Close : QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QVERIFY(!appTranscription.busy());
        QVERIFY(f.whisper.runs().empty());
    }

    void selectedRowOfASortedFilteredViewIsTranscribed()
    {
        QueueFixture f;
        std::map<QString, std::string> paths;
        // The last digit of the number becomes the last digit of the time: "5551" is recorded at
        // 100001.
        for (const char* number : { "5551", "7777", "5553", "5552" })
            paths[number]
                = DirectRecording(RecordingName("20240101", "10000" + std::string(1, number[3]), "1", number, ".wav"));
        f.open(4, false);
        // Stopping while idle changes nothing.
        f.window->StopTranscribing();
        f.sortByNumber(); // descending: 7777 5553 5552 5551
        // The filter takes out 7777, which leaves 5553, 5552, 5551. Row 1 is now 5552, while the
        // unfiltered view has 5553 there, so a row number used without the filter would pick the
        // wrong recording.
        f.setFilter("555");
        QCOMPARE(f.rows(), 3);
        QCOMPARE(f.cell(1, RecordsTableModel::ColumnNumber), QString("5552"));

        MessageBoxRecorder boxes;
        f.select(1);
        f.trigger("miTranscribeFile");
        // The window's own timer picks up the finished job.
        QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("5552"), QString("mono"), 20000);
        // The fake program notes the path it was given. These recordings are read as they are, so
        // it is the recording's own path.
        QCOMPARE(f.whisper.runs(), std::vector<std::string> { paths["5552"] });
        QVERIFY(boxes.boxes().empty());
        for (const auto& [number, path] : paths) {
            QCOMPARE(FileExists(TranscriptionFile(path, "MONO")), number == "5552");
            // 7777 is left out because the filter hides it and it has no row to read; its missing
            // file is checked above.
            if (number != "5552" && number != "7777")
                QCOMPARE(f.stateOf(number), QString());
        }
        // A mono transcription does not know who speaks, so the heading has the times alone.
        QCOMPARE(ShownTranscription(f, f.rowOf("5552")), "From 0.0 s to 1.0 s:\n fake words");
        // The status line says what happened until the next batch.
        QTRY_COMPARE_WITH_TIMEOUT(f.label(), QString("Transcribed 1 recording"), 5000);
    }

    // The job has ended but the timer has not taken its record yet when the
    // user sorts or deletes: the finished record is still the one reloaded.
    void recordFinishedBeforeTheListChangesIsReloaded_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("sort") << "sort";
        QTest::newRow("delete an earlier record") << "delete";
    }

    void recordFinishedBeforeTheListChangesIsReloaded()
    {
        QFETCH(QString, change);
        QueueFixture f;
        for (int i = 1; i <= 3; ++i)
            DirectRecording(RecordingName("2024010" + Number(i), "100000", "1", Number(i), ".wav"));
        f.open(3);
        f.select(f.rowOf("3"));
        f.trigger("miTranscribeFile");
        // The job is done, but with the timer stopped the list does not know yet. This is the
        // moment in which the list is changed.
        QVERIFY(appTranscription.wait(kJobWait));

        MessageBoxRecorder boxes;
        if (change == "sort") {
            f.sortByNumber(); // descending: 3 2 1
            // The row of "3" has to be looked up again after the change. A job that had remembered
            // a row number instead of the recording would now reload another one.
            QCOMPARE(f.rowOf("3"), 0);
        } else {
            boxes.answerNext(QMessageBox::Yes);
            // Deleting "1" takes a row away while the result for "3" is still waiting.
            f.select(f.rowOf("1"));
            f.trigger("miDeleteFiles");
            QCOMPARE(f.rows(), 2);
        }
        f.tick();
        QCOMPARE(f.stateOf("3"), QString("mono"));
        // The neighbour must stay empty: the result reached one row and no other.
        QCOMPARE(f.stateOf("2"), QString());
    }

    void noSelectedRowStartsNothing()
    {
        QueueFixture f;
        DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        f.open(1);
        // Clears the selection, so that the command has no recording to work on; it must then do
        // nothing and say nothing.
        f.select(-1);
        MessageBoxRecorder boxes;
        f.trigger("miTranscribeFile");
        QVERIFY(boxes.boxes().empty());
        QVERIFY(!appTranscription.busy());
        QVERIFY(f.whisper.runs().empty());
    }

    void reTranscribingAsksFirst_data()
    {
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<int>("runsAfterYes");
        QTest::addColumn<QString>("shownAfterYes");
        QTest::newRow("mono") << false << 1 << "From 0.0 s to 1.0 s:\n fake words";
        // Both channel files exist: after Yes both are transcribed again.
        QTest::newRow("stereo with both channels") << true << 2
                                                   << "1, from 0.0 s to 1.0 s:\n fake words\n"
                                                      "Me, from 0.0 s to 1.0 s:\n fake words";
    }

    void reTranscribingAsksFirst()
    {
        QFETCH(bool, stereo);
        QFETCH(int, runsAfterYes);
        QFETCH(QString, shownAfterYes);
        QueueFixture f;
        const std::string name = RecordingName("20240101", "100000", "1", "1", ".wav");
        // The mono recording needs no conversion, while the two channels of the stereo one are
        // transcribed separately.
        const std::string path = stereo ? StereoRecording(name) : DirectRecording(name);
        if (stereo) {
            WriteTranscription(path, "L", { { 0, 1000, "old local" } });
            WriteTranscription(path, "R", { { 0, 2000, "old remote" } });
        } else {
            WriteTranscription(path, "MONO", { { 0, 1000, "old words" } });
        }
        f.open(1);
        // Taken before the question, to show after No that the transcript is still the old one.
        const QString before = ShownTranscription(f, 0);

        MessageBoxRecorder boxes;
        f.select(0);
        f.trigger("miTranscribeFile"); // answered with the default button: No
        QCOMPARE(boxes.boxes().size(), size_t(1));
        const MessageBoxRequest& question = boxes.boxes()[0];
        QCOMPARE(question.text, "This recording has a transcription already.\nTranscribe it again?");
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QCOMPARE(question.title, QString("Recordings"));
        QVERIFY(!appTranscription.busy());
        // A tick would bring in any result, so the comparison after it shows that No really
        // started nothing.
        f.tick();
        QCOMPARE(ShownTranscription(f, 0), before);

        boxes.answerNext(QMessageBox::Yes);
        f.select(0);
        f.trigger("miTranscribeFile");
        QVERIFY(appTranscription.wait(kJobWait));
        f.tick();
        // The No before added no run, so the total is that of the Yes alone: 1 for mono, 2 for
        // stereo.
        QCOMPARE(int(f.whisper.runs().size()), runsAfterYes);
        QCOMPARE(ShownTranscription(f, 0), shownAfterYes);
        QCOMPARE(f.stateOf("1"), stereo ? QString("stereo") : QString("mono"));
    }

    void startingWhileBusyIsRefused()
    {
        QueueFixture f;
        // One of the two places stays free, so the refusals below come from the recording and the
        // batch in work, not from a lack of room.
        appSettings.transcription.parallelJobs = 2;
        DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        const std::string second = DirectRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        f.open(2);
        f.whisper.setMode("sleep");
        f.select(f.rowOf("1"));
        f.trigger("miTranscribeFile");
        // Waits until the program really runs. Before that, the recording would just be queued,
        // and there would be no process to check.
        const int pid = f.whisper.waitForSleepingPid();
        QVERIFY(pid > 0);

        MessageBoxRecorder boxes;
        // The same recording again, and a second batch, are refused.
        f.trigger("miTranscribeFile");
        f.window->GenerateMissingTranscriptions();
        QVERIFY(appTranscription.busy());
        // The refused commands must not disturb the running program, and the single run shows that
        // they started none.
        QVERIFY(!FakeWhisper::SleeperIsGone(pid));
        QCOMPARE(f.whisper.runs().size(), size_t(1));
        const QStringList expected { kBeingTranscribed, kBatchAlreadyRunning };
        QCOMPARE(boxes.boxes().size(), size_t(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(boxes.boxes()[i].text, expected[i]);
            QCOMPARE(boxes.boxes()[i].icon, QMessageBox::Information);
            QCOMPARE(boxes.boxes()[i].title, QString("Recordings"));
        }

        // Another recording runs beside it.
        f.whisper.setMode("");
        f.select(f.rowOf("2"));
        f.trigger("miTranscribeFile");
        // Waiting for the whole job is no use here, since the first recording is still asleep in
        // it. So each try ticks the timer and looks at the second row.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                f.tick();
                return f.stateOf("2") == "mono";
            }(),
            20000);
        QCOMPARE(f.whisper.runs().size(), size_t(2));
        // The second run is the other recording, started while the first still sleeps, as the next
        // check confirms.
        QCOMPARE(f.whisper.runs()[1], second);
        QVERIFY(!FakeWhisper::SleeperIsGone(pid));
        QCOMPARE(boxes.boxes().size(), size_t(expected.size()));
    }

    void labelShowsTheRunningJob()
    {
        QueueFixture f;
        const std::string path = DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        f.open(1);
        f.whisper.setMode("sleep");
        f.select(0);
        f.trigger("miTranscribeFile");
        const int pid = f.whisper.waitForSleepingPid();
        QVERIFY(pid > 0);
        // The label changes at a tick, not when the job starts.
        f.tick();
        // The recording, not the temporary file.
        QCOMPARE(f.label(), "Transcribing " + QString::fromStdString(std::filesystem::path(path).filename()) + "...");
        // The bar is for a batch; for one recording the label has to do.
        QVERIFY(!f.progressBar()->isVisible());

        f.window->StopTranscribing();
        QVERIFY(appTranscription.wait(kJobWait));
        // Stopping has to end the process as well, not just forget the job.
        QVERIFY(FakeWhisper::SleeperIsGone(pid));
        f.tick();
        // No recording was finished, so the text says so instead of giving a count of 0.
        QCOMPARE(f.label(), QString("Transcription stopped before any recording was transcribed."));
        QVERIFY(!FileExists(TranscriptionFile(path, "MONO")));
    }

    void batchSkipsTranscribedAndUnopenableAndSurvivesAFailure()
    {
        QueueFixture f;
        // In the view (number descending): 9 to do, 8 done, 7 unopenable, 6 failing, 5 to do.
        const std::string todo = DirectRecording(RecordingName("20240101", "100000", "1", "9", ".wav"));
        // Has a transcription already, so the batch must pass over it and leave its file as it is.
        const std::string done = DirectRecording(RecordingName("20240102", "100000", "1", "8", ".wav"));
        const std::string doneFile = WriteTranscription(done, "MONO", { { 0, 500, "already here" } });
        // No program can be started for this one: it fails when the recording is opened.
        const std::string unopenable = RecordingsFolder() + "/" + RecordingName("20240103", "100000", "1", "7", ".wav");
        WriteFile(unopenable, "this is no audio");
        const std::string failing = DirectRecording(RecordingName("20240104", "100000", "1", "6", ".wav"));
        const std::string last = DirectRecording(RecordingName("20240105", "100000", "1", "5", ".wav"));
        // The fake fails for this file name alone, so the recording after it shows that the batch
        // goes on.
        f.whisper.setMode("fail-on " + std::filesystem::path(failing).filename().string());
        f.open(5);
        f.sortByNumber();

        LogCapture log;
        MessageBoxRecorder boxes;
        f.window->GenerateMissingTranscriptions();
        QVERIFY(f.window->isTranscriptionRunning());
        // The batch works off the paths taken when it was made.
        f.setFilter("no row has this");
        QCOMPARE(f.rows(), 0);
        f.workOffBatch();

        // The order is that of the view when the batch was made. Number 8 was skipped, and 7
        // failed before the program was started, so neither is here.
        QCOMPARE(f.whisper.runs(), (std::vector<std::string> { todo, failing, last }));
        QVERIFY(log.contains("Transcription: failed to open source audio file"));
        QVERIFY(log.contains("Failed to transcribe " + std::filesystem::path(failing).filename().string()
            + ", channel MONO with fake-whisper: the program ended with code 1"));
        // Failures in a batch go to the log and the list; a box for each would hold up the work.
        QVERIFY(boxes.boxes().empty());
        QVERIFY(!f.window->isTranscriptionRunning());
        f.tick();
        // Numbers 9 and 5 succeeded, 7 and 6 failed. Number 8 had nothing to do and is in neither
        // count. The label is still the same after a further tick.
        QCOMPARE(f.label(), QString("Transcribed 2 recordings, 2 failed (see View > Log)"));
        f.setFilter("");
        QCOMPARE(f.stateOf("9"), QString("mono"));
        QCOMPARE(f.stateOf("8"), QString("mono"));
        QCOMPARE(f.stateOf("7"), QString("failed"));
        QCOMPARE(f.stateOf("6"), QString("failed"));
        // The tooltip gives the reason of this recording's own failure, which differs between 6
        // and 7.
        QCOMPARE(f.table()->model()->index(f.rowOf("6"), RecordsTableModel::ColumnTranscription).data(Qt::ToolTipRole),
            QVariant("Transcription failed: the program ended with code 1"));
        QCOMPARE(f.table()->model()->index(f.rowOf("7"), RecordsTableModel::ColumnTranscription).data(Qt::ToolTipRole),
            QVariant("Transcription failed: the recording cannot be opened: not a WAVE file"));
        QCOMPARE(f.stateOf("5"), QString("mono"));
        QVERIFY(ReadFile(doneFile).find("already here") != std::string::npos);
        QVERIFY(!FileExists(TranscriptionFile(failing, "MONO")));
        // "failed" stays over a refresh, until a transcription succeeds.
        f.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QCOMPARE(f.stateOf("6"), QString("failed"));
        f.whisper.setMode("");
        f.select(f.rowOf("6"));
        f.trigger("miTranscribeFile");
        QVERIFY(appTranscription.wait(kJobWait));
        f.tick();
        QCOMPARE(f.stateOf("6"), QString("mono"));
    }

    // A failed run keeps what was there, and its tooltip says what that is:
    // the earlier transcription, or the side of a call that was done. The
    // next session, which no longer knows of the failure, shows "one side".
    void aFailureSaysWhatIsKept()
    {
        QueueFixture f;
        const std::string mono = DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        const std::string monoFile = WriteTranscription(mono, "MONO", { { 0, 500, "old words" } });
        const std::string monoBytes = ReadFile(monoFile);
        const std::string stereo = StereoRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        f.open(2);

        MessageBoxRecorder boxes;
        // The answer is for the question about the mono recording, which has a transcription
        // already. The stereo one has none and asks nothing.
        boxes.answerNext(QMessageBox::Yes);
        f.whisper.setMode("fail-on " + std::filesystem::path(mono).filename().string());
        f.select(f.rowOf("1"));
        f.trigger("miTranscribeFile");
        QVERIFY(appTranscription.wait(kJobWait));
        // Set only after the first job has ended, or the first recording would meet the wrong
        // mode. The left channel reaches the program in a file ending in "_L.wav", so the right
        // one still succeeds.
        f.whisper.setMode("fail-on _L.wav");
        f.select(f.rowOf("2"));
        f.trigger("miTranscribeFile");
        QVERIFY(appTranscription.wait(kJobWait));
        // One tick takes the results of both jobs.
        f.tick();
        const auto tip = [&f](const QString& number) {
            return f.table()->model()->index(f.rowOf(number), RecordsTableModel::ColumnTranscription).data(Qt::ToolTipRole);
        };
        QCOMPARE(f.stateOf("1"), QString("failed"));
        QCOMPARE(tip("1"), QVariant("Transcription failed: the program ended with code 1\nThe earlier transcription is kept."));
        // The failed run must not have touched the earlier file, not even by a byte.
        QCOMPARE(ReadFile(monoFile), monoBytes);
        QCOMPARE(f.stateOf("2"), QString("failed"));
        QCOMPARE(tip("2"),
            QVariant("Transcription failed: the program ended with code 1\nOnly the right side (the other party) has a "
                     "transcription."));
        QVERIFY(!FileExists(TranscriptionFile(stereo, "L")));
        QVERIFY(FileExists(TranscriptionFile(stereo, "R")));

        // The old window goes before the new one is made, which then knows only what is on disk.
        // The failure was not kept there: the mono file gives "mono", the lone R file "one side".
        f.window.reset();
        f.open(2);
        QCOMPARE(f.stateOf("1"), QString("mono"));
        QCOMPARE(f.stateOf("2"), QString("one side"));
    }

    void batchOverTranscribedRecordsQueuesNothing()
    {
        QueueFixture f;
        constexpr int kRecordings = 250;
        for (int i = 0; i < kRecordings; ++i) {
            // Numbers from 1000 to 1249 keep the file names apart, since date and time are the
            // same for all.
            const std::string path = WriteRecording(RecordingName("20240101", "100000", "1", Number(1000 + i), ".wav"));
            WriteTranscription(path, "MONO", { { 0, 500, "done" } });
        }
        f.open(kRecordings);
        f.window->GenerateMissingTranscriptions();
        // With nothing left to do, no job is started at all, so there is nothing to wait for
        // before the tick.
        QVERIFY(!f.window->isTranscriptionRunning());
        f.tick();
        QVERIFY(f.whisper.runs().empty());
        QCOMPARE(f.label(), QString("Nothing to transcribe: every recording in the list has a transcription."));
    }

    void batchOverAnEmptyViewDoesNothing()
    {
        QueueFixture f;
        DirectRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        f.open(1);
        // The recording in the folder has no transcription, but the filter hides it. A batch takes
        // the recordings shown in the list, not those in the folder.
        f.setFilter("no row has this");
        f.window->GenerateMissingTranscriptions();
        QVERIFY(!f.window->isTranscriptionRunning());
        f.tick();
        QVERIFY(f.whisper.runs().empty());
        QCOMPARE(f.label(), QString("Nothing to transcribe: the list is empty."));
    }

    void stopEndsTheBatchAndKillsTheProgram()
    {
        QueueFixture f;
        const std::string first = DirectRecording(RecordingName("20240101", "100000", "1", "2", ".wav"));
        const std::string second = DirectRecording(RecordingName("20240102", "100000", "1", "1", ".wav"));
        f.open(2);
        // Puts number 2 on top, so the recording called first is the one the batch begins with.
        f.sortByNumber();
        f.whisper.setMode("sleep");
        f.window->GenerateMissingTranscriptions();
        const int pid = f.whisper.waitForSleepingPid();
        QVERIFY(pid > 0);

        f.window->StopTranscribing();
        QVERIFY(appTranscription.wait(kJobWait));
        QVERIFY(FakeWhisper::SleeperIsGone(pid));
        // Several ticks give a batch that was not really stopped the chance to go on to the second
        // recording; the single run below shows that it did not.
        for (int i = 0; i < 3; ++i)
            f.tick();
        QCOMPARE(f.whisper.runs(), std::vector<std::string> { first });
        QVERIFY(!FileExists(TranscriptionFile(first, "MONO")));
        QVERIFY(!FileExists(TranscriptionFile(second, "MONO")));
        // A stopped recording is not a failed one: its state is empty again.
        QCOMPARE(f.stateOf("2"), QString());
        QVERIFY(!f.window->isTranscriptionRunning());
        QCOMPARE(f.label(), QString("Transcription stopped before any recording was transcribed."));
    }

    void showTranscriptionOpensIndependentWindows()
    {
        QueueFixture f;
        const std::string path = WriteRecording(RecordingName("20240101", "100000", "1", "123", ".wav"));
        WriteTranscription(path, "L", { { 0, 1000, "Hello." } });
        WriteTranscription(path, "R", { { 0, 1000, "Hi." } });
        f.open(1);

        f.select(-1);
        f.trigger("miShowFileTranscription");
        QVERIFY(TranscriptionWindows().empty());

        f.select(0);
        f.trigger("miShowFileTranscription");
        // The same recording opens a second window and does not bring the first to the front.
        f.trigger("miShowFileTranscription");
        std::vector<TfrmTranscription*> windows = TranscriptionWindows();
        QCOMPARE(windows.size(), size_t(2));
        for (TfrmTranscription* window : windows) {
            QCOMPARE(window->windowTitle(), QString("Transcription: Call from 123"));
            QVERIFY(window->isWindow());
            // Without a parent each is a window of its own, yet the last check shows that they
            // still go with the recordings window.
            QCOMPARE(window->parentWidget(), nullptr);
        }
        // Both sides run from 0 to 1000 ms, and on such a tie the other party comes first.
        QCOMPARE(windows[0]->findChild<QTextEdit*>("memoMain")->toPlainText(),
            "123, from 0.0 s to 1.0 s:\n Hi.\nMe, from 0.0 s to 1.0 s:\n Hello.");

        // The list may change afterwards: the windows keep what they show.
        QPointer<TfrmTranscription> kept = windows[1];
        // Closing one window must leave the other open. The deletion is carried out at once so
        // that the count is right.
        windows[0]->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(TranscriptionWindows().size(), size_t(1));
        f.window.reset(); // windows still open go with the recordings window
        // A QPointer turns null when its object is destroyed, so this proves the deletion and not
        // just the hiding.
        QVERIFY(kept.isNull());
    }

    // Four at once, each with temporary files of its own; the list is
    // sorted, refreshed and thinned while they run, the recording being
    // transcribed included; every record ends with the right state.
    void parallelBatchKeepsTheListUsable()
    {
        QueueFixture f;
        appSettings.transcription.parallelJobs = 4;
        std::map<QString, std::string> paths;
        for (int i = 1; i <= 8; ++i)
            paths[QString::number(i)] = MonoRecording(RecordingName("2024010" + Number(i), "100000", "1", Number(i), ".wav"));
        f.open(8);
        // The programs wait until this file exists, so the four stay at work for as long as the
        // test needs them.
        const std::string gate = f.folder.file("gate");
        f.whisper.setMode("gate " + gate);

        LogCapture log;
        MessageBoxRecorder boxes;
        f.window->GenerateMissingTranscriptions();
        QCOMPARE(f.whisper.waitForStartedRuns(4), size_t(4));
        const std::vector<std::string> started = f.whisper.runs();
        // These recordings are converted first, so the program sees temporary files. Four
        // different paths show that no two jobs share one.
        QCOMPARE(std::set<std::string>(started.begin(), started.end()).size(), size_t(4));
        f.tick();
        QCOMPARE(f.label(), QString("Transcribing 4 at once: 0 of 8 done"));
        QVERIFY(f.progressBar()->isVisible());
        // The bar counts recordings: 8 in the batch, none done while the gate is shut.
        QCOMPARE(f.progressBar()->maximum(), 8);
        QCOMPARE(f.progressBar()->value(), 0);

        // Sort, refresh, filter and delete while they run.
        f.sortByNumber();
        QCOMPARE(f.cell(0, RecordsTableModel::ColumnNumber), QString("8"));
        f.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QCOMPARE(f.rows(), 8);
        // These are the recordings' own paths, not the temporary files that the program sees, so
        // they can be compared with paths.
        const std::vector<std::string> running = appTranscription.runningPaths();
        QCOMPARE(running.size(), size_t(4));
        QString runningNumber, waitingNumber;
        for (const auto& [number, path] : paths) {
            const bool isRunning = std::find(running.begin(), running.end(), path) != running.end();
            // Picks the first recording at work and the first still waiting, since a deletion has
            // to deal with each in its own way.
            if (isRunning && runningNumber.isEmpty())
                runningNumber = number;
            if (!isRunning && waitingNumber.isEmpty())
                waitingNumber = number;
        }
        boxes.answerNext(QMessageBox::Yes);
        f.table()->clearSelection();
        // Both rows are added to one selection by hand, as the fixture's select would clear the
        // first. One question then covers both.
        for (const QString& number : { runningNumber, waitingNumber })
            f.table()->selectionModel()->select(f.table()->model()->index(f.rowOf(number), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        f.trigger("miDeleteFiles");
        QCOMPARE(f.rows(), 6);
        // Hides most of the list while the batch ends, so the results must reach records that have
        // no row at that moment.
        f.setFilter("5");

        // Opens the gate: the four programs end and the remaining recordings follow.
        WriteFile(gate, "");
        f.workOffBatch();
        f.setFilter("");
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(!f.window->isTranscriptionRunning());
        for (const auto& [number, path] : paths) {
            const bool deleted = number == runningNumber || number == waitingNumber;
            QCOMPARE(f.rowOf(number) < 0, deleted);
            // The recording deleted while at work must not get a transcription file from its run,
            // which would then lie there without a recording.
            QCOMPARE(FileExists(TranscriptionFile(path, "MONO")), !deleted);
            if (!deleted)
                QCOMPARE(f.stateOf(number), QString("mono"));
        }
        // Every recording once; the deleted waiting one never.
        const std::vector<std::string> runs = f.whisper.runs();
        // Of 8 recordings the deleted waiting one was never started, which leaves 7 runs.
        QCOMPARE(runs.size(), size_t(7));
        QCOMPARE(std::set<std::string>(runs.begin(), runs.end()).size(), size_t(7));
        QVERIFY(f.folder.temporaryFiles().empty());
        // The 7 runs include the one whose recording was deleted meanwhile. It does not count, so
        // 6 remain.
        QCOMPARE(f.label(), QString("Transcribed 6 recordings"));
        QVERIFY(!f.progressBar()->isVisible());
    }

    // With a server neither the program nor a model is needed here: no
    // warning, and the server transcribes both channels.
    void serverTranscribesWithoutALocalProgramOrModel()
    {
        SecretServiceSession& secrets = SecretServiceSession::forThisProcess();
        // Without the tools the test is skipped; with them, a secret service that does not run is
        // a failure.
        if (secrets.toolsMissing())
            QSKIP(secrets.problem().c_str());
        QVERIFY2(secrets.running(), secrets.problem().c_str());
        StandInServer server({ "ok" });
        QVERIFY(server.running());
        QueueFixture f;
        // Both local tools are set to names that do not exist. If the window still looked for
        // them, it would warn, and the list of boxes would not be empty.
        appSettings.transcription.whisperExe = f.folder.file("missing-whisper");
        appSettings.transcription.model = "missing-model.bin";
        appSettings.transcription.engine = Settings::kEngineServer;
        appSettings.transcription.servers = { server.url() };
        const std::string recording = StereoRecording(RecordingName("20240101", "100000", "1", "321", ".wav"));
        f.open(1, false);

        MessageBoxRecorder boxes;
        f.select(0);
        f.trigger("miTranscribeFile");
        QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("321"), QString("stereo"), 20000);
        QVERIFY(boxes.boxes().empty());
        // One request for each channel.
        QCOMPARE(server.requests().size(), size_t(2));
        QVERIFY(FileExists(TranscriptionFile(recording, "L")));
        QVERIFY(FileExists(TranscriptionFile(recording, "R")));
        QVERIFY(f.whisper.runs().empty());
    }

    // The real whisper.cpp program with a tiny generated model.
    void realSpeechToTextProgramTranscribesAStereoCall()
    {
        const std::string whisperCli = VELLOWIN_WHISPER_CLI;
        if (!std::filesystem::exists(whisperCli))
            QSKIP("whisper-cli is not built (scripts/build-whisper.sh builds it)");
        QueueFixture f;
        // The model is written into the application folder, and the setting below has its bare
        // name, which is looked up there.
        QCOMPARE(
            RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", f.folder.file("tiny.bin") }), 0);
        appSettings.transcription.whisperExe = whisperCli;
        appSettings.transcription.model = "tiny.bin";
        const std::string recording
            = RecordingsFolder() + "/" + RecordingName("20240101", "100000", "1", "123", ".wav");
        for (const char* side : { "local", "remote" }) {
            const std::string spoken = f.folder.file(std::string(side) + ".22k.wav");
            // The same sentence is spoken for both sides and then brought to telephone rate, mono.
            QCOMPARE(RunCommand({ "espeak-ng", "-w", spoken, "Hello, this is a call about the printer." }), 0);
            QCOMPARE(RunCommand({ "sox", "-V1", spoken, "-r", "8000", "-c", "1", "-b", "16",
                         f.folder.file(std::string(side) + ".wav") }),
                0);
        }
        // Merges the two mono files into one stereo recording, the first as the left channel and
        // the second as the right.
        QCOMPARE(RunCommand({ "sox", "-V1", "-M", f.folder.file("local.wav"), f.folder.file("remote.wav"), "-b", "16",
                     recording }),
            0);
        f.open(1, false);

        f.select(0);
        f.trigger("miTranscribeFile");
        // The real program runs twice here, so this wait is far longer than those for the fake
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("123"), QString("stereo"), 120000);
        QVERIFY(FileExists(TranscriptionFile(recording, "L")));
        QVERIFY(FileExists(TranscriptionFile(recording, "R")));
        const QString shown = ShownTranscription(f, 0);
        // What so small a model makes of the speech cannot be foretold, so no words are compared.
        // A heading of either side is enough, and the shown text is printed if there is none.
        QVERIFY2(shown.contains("Me, from ") || shown.contains("123, from "), qPrintable(shown));
    }
};

QTEST_MAIN(TranscriptionQueueTest)
#include "TranscriptionQueueTest.moc"
