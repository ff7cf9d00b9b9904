// The recordings window when its folder goes away, grows very large or
// refuses a delete: "Refresh list" shows what is there without a message,
// a recording that could not be deleted keeps its row, and the window keeps
// working. Named pipes under recordings' names never freeze it.

#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "FakeWhisper.h"
#include "FakeWhisperSettings.h"
#include "Files.h"
#include "TempDir.h"
#include "TempTrash.h"
#include "TmpfsMount.h"
#include "core/settings/Settings.h"
#include "core/platform/FileSystem.h"
#include "core/contacts/Contacts.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An upper limit rather than a delay: the wait in started() polls and ends as soon as the startup
// timer is no longer active.
constexpr int kStartupWaitMs = 10000;

// Drives the window as a user would, through child widgets and actions looked up by object name.
// findChild gives null for a name that does not exist and the helpers dereference the result
// unchecked, so renaming a widget in the form crashes these tests instead of failing a check.
struct RecordingsWindow {
    std::unique_ptr<TfrmRecordings> window = std::make_unique<TfrmRecordings>();

    int rows() const { return window->findChild<QTableView*>("lvRecords")->model()->rowCount(); }
    QString label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
    // The QTRY macro leaves only this helper when it fails, with a plain return, which is why the
    // function must be void. The failure is recorded, but the calling test carries on with its
    // next line.
    void started() const
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
    }
    // click() calls directly connected slots before it returns, and the tests rely on that by
    // checking the rows right after it with no wait.
    void refresh() const { window->findChild<QPushButton*>("btnRefreshRecordList")->click(); }
    void selectAll() const { window->findChild<QTableView*>("lvRecords")->selectAll(); }
    void deleteSelected() const { window->findChild<QAction*>("miDeleteFiles")->trigger(); }
};

// Should the window ever block on one of the pipes, this gives each pipe a
// writer for a moment after a while, which lets a blocked open or read go
// on: the test then fails instead of hanging.
class PipeWatchdog {
public:
    // In the initializer the parameter hides the member of the same name, so the list is moved
    // from the argument into the member. The thread starts here, and its 30 seconds run from this
    // point.
    explicit PipeWatchdog(std::vector<std::string> pipes)
        : pipes(std::move(pipes))
        , watcher([this] { watch(); })
    {
    }
    ~PipeWatchdog()
    {
        {
            // The flag is set under the lock so that the change cannot fall between the watcher's
            // check of it and its going to sleep, where the notification would be lost and the
            // join would last until the timeout.
            std::lock_guard guard(lock);
            done = true;
        }
        woken.notify_all();
        // A std::thread that is still joinable when destroyed ends the process, and the watcher
        // uses the members until it returns.
        watcher.join();
    }
    bool fired() const { return firedFlag.load(); }

private:
    void watch()
    {
        std::unique_lock guard(lock);
        // Returns the value of the flag: true once the destructor has set it, false after 30
        // seconds without that. The flag is also checked before the first sleep, so a watchdog
        // destroyed at once does not wait.
        if (woken.wait_for(guard, std::chrono::seconds(30), [this] { return done; }))
            return;
        firedFlag = true;
        for (const std::string& pipe : pipes) {
            // On Linux, opening a pipe for both reading and writing does not wait for another side
            // and counts as a writer. A reader blocked in open gets its partner, and one blocked
            // in read sees the end of the file after the close. A pipe that cannot be opened is
            // skipped.
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::vector<std::string> pipes;
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
    // Atomic because fired() reads it from the test's thread without taking the lock.
    std::atomic<bool> firedFlag { false };
    // Must stay the last member: members are initialized in the order of declaration, and the
    // thread uses all the others as soon as it starts.
    std::thread watcher;
};

// Settings and contacts are globals shared by all tests in this process. Running this both before
// and after each test keeps one from seeing what another left, even when that one failed halfway.
// The transcription scheduler is not reset here.
void ResetProcessState()
{
    appSettings = Settings();
    appContacts.setEntries({});
    appContacts.fileName.clear();
}

} // namespace

class FormRecordingsFaultTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ResetProcessState(); }
    void cleanup() { ResetProcessState(); }

    void refreshAfterTheFolderWentAwayShowsAnEmptyListWithoutAMessage()
    {
        TempAppFolder folder;
        for (const char* number : { "1", "2", "3" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"));
        RecordingsWindow w;
        w.started();
        QCOMPARE(w.rows(), 3);
        // A row is selected so that the refresh also has to cope with a selection whose recording
        // is gone.
        w.window->findChild<QTableView*>("lvRecords")->selectRow(1);

        MessageBoxRecorder boxes;
        std::filesystem::remove_all(RecordingsFolder());
        w.refresh();
        QCOMPARE(w.rows(), 0);
        QCOMPARE(w.label("lblItemsCount"), QString("0"));
        // Only the leading zero is checked, which leaves the unit after it open.
        QVERIFY(w.label("lblItemsSize").startsWith("0"));

        // A plain file where the folder was is no folder either.
        WriteFile(folder.file("recordings"), "not a folder");
        w.refresh();
        QCOMPARE(w.rows(), 0);

        std::filesystem::remove(folder.file("recordings"));
        WriteRecording(RecordingName("20240102", "100000", "1", "4", ".wav"));
        w.refresh();
        QCOMPARE(w.rows(), 1);
        QCOMPARE(w.label("lblItemsCount"), QString("1"));
        QCOMPARE(boxes.boxes().size(), size_t(0));
    }

    void pipesNamedLikeRecordingsFailAtOnceEverywhere()
    {
        TempAppFolder folder;
        FakeWhisper whisper(folder.path());
        UseFakeWhisper(folder.path(), whisper);
        std::vector<std::string> pipes;
        for (const char* extension : { ".wav", ".ogg" }) {
            pipes.push_back(RecordingsFolder() + "/" + RecordingName("20240101", "100000", "1", "5", extension));
            QCOMPARE(::mkfifo(pipes.back().c_str(), 0644), 0);
        }
        // Created before the window and so destroyed after it: the window's construction, listing
        // and destruction are all watched.
        PipeWatchdog watchdog(pipes);
        RecordingsWindow w;
        w.window->resize(900, 500);
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        w.started();
        QCOMPARE(w.rows(), 2);

        MessageBoxRecorder boxes;
        auto* table = w.window->findChild<QTableView*>("lvRecords");
        auto* status = w.window->findChild<QLabel*>("lblPlayerStatus");
        QStringList expected;
        for (const std::string& pipe : pipes)
            expected << "Cannot play " + QString::fromStdString(pipe.substr(pipe.rfind('/') + 1))
                    + ": not a regular file (a pipe, a device or a folder)";
        QStringList shown;
        for (int row = 0; row < 2; ++row) {
            table->selectRow(row);
            w.window->findChild<QPushButton*>("btnPlay")->click();
            // Either message is accepted because the order of the two rows is not assumed; the
            // sorted comparison after the loop proves that each pipe was named exactly once.
            QTRY_VERIFY(expected.contains(status->text()));
            const QString message = status->text();
            shown << message;
            // Cleared before each further way of playing, so that a message left from the previous
            // one cannot pass for a new one.
            status->clear();
            QTest::keyClick(table, Qt::Key_Return);
            QTRY_COMPARE(status->text(), message);
            status->clear();
            const QRect cell = table->visualRect(table->model()->index(row, RecordsTableModel::ColumnNumber));
            // QTest sends only the second press of a double click.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTRY_COMPARE(status->text(), message);
        }
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);

        // "Transcribe recording", then the batch over both: every job ends at once,
        // and the speech-to-text program never runs.
        table->selectRow(0);
        w.window->findChild<QAction*>("miTranscribeFile")->trigger();
        QVERIFY(appTranscription.wait(std::chrono::seconds(20)));
        w.window->GenerateMissingTranscriptions();
        QVERIFY(appTranscription.wait(std::chrono::seconds(20)));
        size_t failed = 0;
        // Adds one for each job that ended as failed and empties the scheduler's list, which the
        // reset between tests does not do.
        while (const auto finished = appTranscription.popFinished())
            failed += finished->ending == TranscriptionScheduler::Ending::Failed;
        // One job from the single recording plus two from the batch, which takes the first
        // recording again because it still has no transcription.
        QCOMPARE(failed, size_t(3));
        QVERIFY(whisper.runs().empty());
        QVERIFY(!watchdog.fired());
        w.window->StopAll();
    }

    // Timing is in bench/; here only that the window takes it.
    void aReadOnlyFolderKeepsTheRowsAndSaysWhy()
    {
        TempAppFolder folder;
        TempTrash trash;
        TmpfsMount mount(RecordingsFolder(), "size=1m");
        if (!mount.ok())
            QSKIP("cannot mount a tmpfs here");
        const std::string first = WriteRecording(RecordingName("20240101", "100000", "1", "101", ".wav"));
        const std::string second = WriteRecording(RecordingName("20240102", "100000", "1", "102", ".wav"));
        // Permissions do not stop root: a read-only file system does.
        QVERIFY(mount.makeReadOnly());
        RecordingsWindow w;
        w.window->show();
        w.started();
        QCOMPARE(w.rows(), 2);

        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::Yes);
        // One Yes is queued for two selected recordings: the first box asks about the whole
        // selection, the second reports both failures together.
        w.selectAll();
        w.deleteSelected();
        QCOMPARE(boxes.boxes().size(), size_t(2));
        const MessageBoxRequest& told = boxes.boxes()[1];
        QCOMPARE(told.icon, QMessageBox::Warning);
        QVERIFY2(told.text.startsWith("2 recordings were not deleted and stay in the list:\n"), qPrintable(told.text));
        for (const std::string& path : { first, second }) {
            const QString line = QString::fromStdString(std::string(GetFileNamePart(path))) + ": Read-only file system";
            QVERIFY2(told.text.contains(line), qPrintable(told.text));
            QVERIFY(FileExists(path));
        }
        QCOMPARE(w.rows(), 2);
        QVERIFY(trash.trashedNames().empty());
        mount.makeWritable();
    }

    void aReadOnlyFolderListsAndTellsOnceWhyNothingIsTranscribed()
    {
        TempAppFolder folder;
        TmpfsMount mount(RecordingsFolder(), "size=1m");
        if (!mount.ok())
            QSKIP("cannot mount a tmpfs here");
        WriteRecording(RecordingName("20240101", "100000", "1", "101", ".wav"));
        WriteRecording(RecordingName("20240102", "100000", "1", "102", ".wav"));
        // Only now, since the recordings above could not be written to a read-only file system.
        QVERIFY(mount.makeReadOnly());
        RecordingsWindow w;
        w.window->show();
        w.started();
        QCOMPARE(w.rows(), 2);

        MessageBoxRecorder boxes;
        QAction* transcribe = w.window->findChild<QAction*>("miTranscribeFile");
        QVERIFY(transcribe);
        // Covers another recording and then the first one again; the single warning expected below
        // must hold for all three attempts.
        for (const int row : { 0, 1, 0 }) {
            w.window->findChild<QTableView*>("lvRecords")->selectRow(row);
            transcribe->trigger();
        }
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Warning);
        QVERIFY2(boxes.boxes()[0].text.contains("Read-only file system"), qPrintable(boxes.boxes()[0].text));
        QVERIFY(!appTranscription.busy());
        mount.makeWritable();
    }

    // Qt Test calls this first and then runs the test of the same name once per row, with init()
    // and cleanup() around each run.
    void whereNoTrashTakesTheRecordingTheUserIsAskedBeforeItGoesForGood_data()
    {
        QTest::addColumn<bool>("forGood");
        QTest::newRow("deleted for good") << true;
        QTest::newRow("kept") << false;
    }

    void whereNoTrashTakesTheRecordingTheUserIsAskedBeforeItGoesForGood()
    {
        QFETCH(bool, forGood);
        TempAppFolder folder;
        TempTrash trash;
        TmpfsMount mount(RecordingsFolder(), "size=1m");
        if (!mount.ok())
            QSKIP("cannot mount a tmpfs here");
        // A file where this drive's trash folder would be made, and the
        // home trash is on another file system: no trash takes it.
        WriteFile(RecordingsFolder() + "/.Trash-" + std::to_string(::getuid()), "");
        const std::string recording = WriteRecording(RecordingName("20240101", "100000", "1", "101", ".wav"));
        const std::string transcription = WriteTranscription(recording, "MONO", { { 0, 900, "Hello." } });
        RecordingsWindow w;
        w.window->show();
        w.started();
        QCOMPARE(w.rows(), 1);

        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::Yes);
        // The second answer goes to the question about deleting for good. Yes ends with two boxes
        // and no row; No keeps the file and its row and adds a third box that says so.
        boxes.answerNext(forGood ? QMessageBox::Yes : QMessageBox::No);
        w.selectAll();
        w.deleteSelected();
        // Guards the index below; the exact number of boxes depends on the answer and is checked
        // further down.
        QVERIFY(boxes.boxes().size() >= 2);
        const MessageBoxRequest& asked = boxes.boxes()[1];
        QVERIFY2(asked.text.startsWith("The trash cannot take this recording on its drive:\n"), qPrintable(asked.text));
        QVERIFY(asked.text.endsWith("Delete for good? This cannot be undone."));
        // No is the default, so pressing Enter out of habit does not destroy a recording.
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QCOMPARE(FileExists(recording), !forGood);
        QCOMPARE(w.rows(), forGood ? 0 : 1);
        QCOMPARE(boxes.boxes().size(), size_t(forGood ? 2 : 3));
        if (!forGood)
            QVERIFY(boxes.boxes()[2].text.startsWith("This recording was not deleted and stays in the list:\n"));
        // The transcription stays on disk with either answer, even when its recording is deleted.
        QVERIFY(FileExists(transcription));
        QVERIFY(trash.trashedNames().empty());
    }

    void hundredThousandRecordingsFillTheList()
    {
        constexpr int kFiles = 100000;
        TempAppFolder folder;
        const std::string recordings = RecordingsFolder();
        for (int n = 0; n < kFiles; ++n) {
            // The numbers run from 1000000 to 1099999, so every name is unique and equally long.
            const std::string path
                = recordings + "/" + RecordingName("20240101", "100000", "1", std::to_string(1000000 + n), ".wav");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        RecordingsWindow w;
        w.started();
        QCOMPARE(w.rows(), kFiles);
        QCOMPARE(w.label("lblItemsCount"), QString::number(kFiles));
        // A second listing must replace the rows: appending would give 200000.
        w.refresh();
        QCOMPARE(w.rows(), kFiles);
    }
};

QTEST_MAIN(FormRecordingsFaultTest)
#include "FormRecordingsFaultTest.moc"
