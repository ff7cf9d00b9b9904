/*
 * Runs the recordings window against a real temporary folder and checks that its list keeps up
 * with files that appear, change or leave while it is open or closed. Tests build a
 * FollowedWindow, which resets the global settings and watcher options and writes the first
 * recordings; open() then makes the window and waits until it follows the folder. From there a
 * test changes files on disk and polls the table, the captured log and the fake whisper's list of
 * runs until they show the result. Settings, watcher options and the transcription scheduler
 * outlive a test, so they are put back between tests. Restart() and AddWhileClosed() play the next
 * start of the application on the same folder.
 */
#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "Command.h"
#include "FakeWhisper.h"
#include "FakeWhisperSettings.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "core/settings/Settings.h"
#include "core/transcription/TranscriptionScheduler.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordingsWatcher.h"
#include "gui/recordings/RecordsTableModel.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;

// The waits are upper limits: the QTRY macros go on as soon as their condition holds, so a
// generous value only costs time when a test fails.
constexpr int kStartupWaitMs = 5000;
// Long enough for a new file that meets no close to pass the quiet time.
constexpr int kArrivalWaitMs = 20000;

// The index becomes both the six time digits and the phone number, so a higher index is a newer
// call. Name(120) has the time 000120 and the number 1120, which Number(120) gives back for
// finding its row.
std::string Name(int index)
{
    char time[16];
    std::snprintf(time, sizeof time, "%06d", index);
    return RecordingName("20240131", time, "1", std::to_string(1000 + index), ".wav");
}

QString Number(int index)
{
    return QString::number(1000 + index);
}

// The recordings window on a temporary application folder, its start-up
// scan done and the folder followed.
struct FollowedWindow {
    // Members are destroyed in reverse order, so the window goes first, while the log, the message
    // box recorder and the folder it works on still exist. Keep the window last and the folder
    // first.
    TempAppFolder folder;
    MessageBoxRecorder boxes;
    LogCapture log;
    std::unique_ptr<TfrmRecordings> window;

    // Puts the global state in place before a window exists. Since the settings are reset here, a
    // test that changes appSettings or sets up the fake whisper has to do so after making the
    // fixture and before open().
    explicit FollowedWindow(int initialRecordings = 0, RecordingsFolderWatch::Options options = {})
    {
        appSettings = Settings();
        // The options belong to the class and not to one watcher, so they are set before open()
        // makes the window, and the destructor puts the defaults back for the next test.
        RecordingsWatcher::SetOptions(options);
        RecordingsFolder(); // made when missing
        for (int i = 0; i < initialRecordings; ++i)
            WriteRecording(Name(i));
    }
    ~FollowedWindow() { RecordingsWatcher::SetOptions({}); }

    // Makes the window and returns once it follows the folder, so that later file changes count as
    // arrivals and not as part of the first scan. It returns void because the QVERIFY and QCOMPARE
    // macros leave the function with a plain return.
    void open(int expectedRows)
    {
        window = std::make_unique<TfrmRecordings>();
        window->resize(900, 400);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Child widgets are found by object name here and in the tests. A renamed tmrStartup,
        // lvRecords or edFilter still compiles and shows up as a null pointer at run time.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(window->isFollowingFolder(), kStartupWaitMs);
        QCOMPARE(rows(), expectedRows);
    }

    QTableView* table() const { return window->findChild<QTableView*>("lvRecords"); }
    // Counts the rows of the model the table shows, so rows hidden by the filter are left out. The
    // same holds for cell(), numbers() and rowOf().
    int rows() const { return table()->model()->rowCount(); }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QStringList numbers() const
    {
        QStringList texts;
        for (int row = 0; row < rows(); ++row)
            texts << cell(row, RecordsTableModel::ColumnNumber);
        return texts;
    }
    // Gives the row of the first cell equal to the whole number, or -1 when no shown row has it.
    // Rows shift when recordings come and go, so tests ask again after such a change.
    int rowOf(const QString& number) const { return numbers().indexOf(number); }
    // Replaces the selection with one whole row but leaves the current index alone; a test that
    // needs a current row sets it separately.
    void select(int row) const
    {
        table()->selectionModel()->select(
            table()->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Reads the selection as phone numbers and not as row indexes, so that it can be compared
    // before and after rows were inserted or removed.
    QStringList selectedNumbers() const
    {
        QStringList texts;
        for (const QModelIndex& index : table()->selectionModel()->selectedRows(RecordsTableModel::ColumnNumber))
            texts << index.data().toString();
        return texts;
    }
    std::string path(const std::string& name) const { return RecordingsFolder() + "/" + name; }
};

} // namespace

// Qt Test runs each private slot as a test of its own. Each one builds its own fixture, so none
// relies on files left by another.
class RecordingsFollowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newRecordingTakesItsSortedPlaceWithoutMovingSelectionOrScroll();
    void recordingCopiedInSlowlyAppearsOnceWhenComplete();
    void burstOfRecordingsArrivesInOrderWhileTheWindowResponds();
    void deletedAndRenamedRecordingsLeaveTheList();
    void removedFoldersOfManyRecordingsLeaveWithTheSelectionKept();
    void subfolderCreatedAfterStartIsFollowed();
    void transcriptionWrittenElsewhereUpdatesItsRow();
    void notesAndRecorderMetadataWrittenElsewhereUpdateTheirRows();
    void withoutInotifyTheFolderIsCheckedAndTheLogSaysSo();
    void filteredOutArrivalCountsButDoesNotShow();
    void newRecordingsAreTranscribedOnceEachWhenAutomatic();
    void automaticTranscriptionIsOffByDefault();
    void recordingsThatArrivedWhileClosedAreTranscribedOnceAtTheStart();
    void onlyWhatArrivedAfterTheLastRunIsQueuedAndNothingWithoutTheCache();
    void callStillBeingRecordedAtTheStartIsTranscribedOnceComplete();
};

// Both arrivals land above the selected row. Number 1120 starts at row 199 - 120 = 79 and ends at
// row 81, so a selection or scroll position kept by row index would now point at another call.
void RecordingsFollowTest::newRecordingTakesItsSortedPlaceWithoutMovingSelectionOrScroll()
{
    FollowedWindow fixture(200);
    fixture.open(200);
    QSignalSpy arrivals(fixture.window.get(), &TfrmRecordings::recordingArrived);
    // Newest first: row 0 is the last recording. Scrolled down to the middle,
    // with one row selected there.
    QScrollBar* scroll = fixture.table()->verticalScrollBar();
    // The table needs a scroll range beyond 100 before the value is set, as a scroll bar cuts a
    // larger value down to its maximum.
    QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 100, kStartupWaitMs);
    scroll->setValue(100);
    QCOMPARE(scroll->value(), 100);
    // The row at the top is remembered by its number, since its row index changes with the
    // insertions.
    const QModelIndex topBefore = fixture.table()->indexAt(QPoint(1, 1));
    const QString topNumber = fixture.cell(topBefore.row(), RecordsTableModel::ColumnNumber);
    fixture.select(fixture.rowOf(Number(120)));

    WriteRecording(Name(500)); // the newest call
    WriteRecording(Name(150) + ".tmp"); // not a recording
    // This recording gets its final name by a rename, so nothing is written or closed under that
    // name. The first one is written in place, and the test thus covers both ways of arriving.
    std::filesystem::rename(fixture.path(Name(150) + ".tmp"), fixture.path(RecordingName("20240131", "000150", "0",
                                                                              "7777", ".wav")));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 202, kArrivalWaitMs);
    QCOMPARE(fixture.rowOf(Number(500)), 0);
    // Same timestamp as 150: behind it in a newest-first list.
    QCOMPARE(fixture.rowOf("7777"), fixture.rowOf(Number(150)) + 1);
    QCOMPARE(fixture.selectedNumbers(), QStringList { Number(120) });
    const QModelIndex topAfter = fixture.table()->indexAt(QPoint(1, 1));
    QCOMPARE(fixture.cell(topAfter.row(), RecordsTableModel::ColumnNumber), topNumber);
    QVERIFY(fixture.log.contains("New recording: " + Name(500)));
    QCOMPARE(fixture.log.count("New recording: " + Name(500)), size_t { 1 });
    // More than one signal may come, depending on how the two arrivals are grouped, so only the
    // last text is looked at, and only its beginning.
    QVERIFY(!arrivals.isEmpty());
    QVERIFY(arrivals.last().at(0).toString().startsWith("New recording: "));
}

void RecordingsFollowTest::recordingCopiedInSlowlyAppearsOnceWhenComplete()
{
    FollowedWindow fixture(1);
    fixture.open(1);
    const std::string path = fixture.path(Name(7));
    const std::string piece(3000, 'x');
    // The plain descriptor stays open between the writes, so the watcher meets no close until the
    // end. O_EXCL makes the call fail if the file already exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        // The pause has to stay shorter than the watcher's quiet time, or the unfinished file
        // would count as complete and be listed.
        QTest::qWait(1000);
        // Not listed, so nobody can play or transcribe half a call.
        QCOMPARE(fixture.rows(), 1);
    }
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 2, kArrivalWaitMs);
    // Four pieces of 3000 bytes make 12000. A row that was read too early would show a smaller
    // size.
    QCOMPARE(fixture.cell(fixture.rowOf(Number(7)), RecordsTableModel::ColumnSize), QString::number(12000));
    // Leaves time for a second report of the same file, which would add a row or a log line.
    QTest::qWait(500);
    QCOMPARE(fixture.rows(), 2);
    QCOMPARE(fixture.log.count("New recording: " + Name(7)), size_t { 1 });
}

// Measures how long the event loop is blocked while 1000 files are taken in. The ticker should
// fire every 20 ms, and the longest time between two ticks is the longest standstill.
void RecordingsFollowTest::burstOfRecordingsArrivesInOrderWhileTheWindowResponds()
{
    constexpr int kBurst = 1000;
    FollowedWindow fixture(10);
    fixture.open(10);
    // The window's event loop keeps turning: a timer's gaps stay short.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start(20);
    std::vector<std::string> written;
    for (int i = 0; i < kBurst; ++i) {
        written.push_back(Name(1000 + i));
        WriteRecording(written.back());
    }
    // The loop above writes without returning to the event loop, so the time it took is thrown
    // away here. Otherwise the first tick would count the test's own writing as a standstill of
    // the window.
    sinceTick.restart();
    longestGap = 0;
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 10 + kBurst, 60000);
    ticker.stop();
    QVERIFY2(longestGap < 5000, qPrintable(QString("the window stood still for %1 ms").arg(longestGap)));
    // Newest first, whatever order the batches came in.
    QStringList expected;
    // The burst has the numbers 2999 down to 2000, and the ten first recordings follow with 1009
    // down to 1000.
    for (int i = kBurst - 1; i >= 0; --i)
        expected << Number(1000 + i);
    for (int i = 9; i >= 0; --i)
        expected << Number(i);
    QCOMPARE(fixture.numbers(), expected);
    // The log names them in the order they were written.
    std::vector<std::string> logged;
    for (const std::string& message : fixture.log.messages()) {
        if (message.starts_with("New recording: "))
            logged.push_back(message.substr(std::string("New recording: ").size()));
    }
    // The sizes are compared first so that a failure tells how many lines were logged; the check
    // of the whole lists only says that they differ.
    QCOMPARE(logged.size(), written.size());
    QVERIFY(logged == written);
}

void RecordingsFollowTest::deletedAndRenamedRecordingsLeaveTheList()
{
    FollowedWindow fixture(5);
    fixture.open(5);
    fixture.select(fixture.rowOf(Number(1)));
    std::filesystem::remove(fixture.path(Name(3)));
    // The new name carries another time and number, so the file leaves as 1002 and comes back as
    // 1009 at the top of the list.
    std::filesystem::rename(fixture.path(Name(2)), fixture.path(Name(9)));
    // The leaving and the arrival are awaited apart, as the renamed file need not show up at the
    // moment its old row goes.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.rowOf(Number(3)) < 0 && fixture.rowOf(Number(2)) < 0, kArrivalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.rowOf(Number(9)) == 0, kArrivalWaitMs);
    QCOMPARE(fixture.numbers(), (QStringList { Number(9), Number(4), Number(1), Number(0) }));
    QCOMPARE(fixture.selectedNumbers(), QStringList { Number(1) });
}

void RecordingsFollowTest::removedFoldersOfManyRecordingsLeaveWithTheSelectionKept()
{
    // "spread" holds every other call of the first 600, so that its rows
    // stand between the others; "together" holds 100 calls in a row.
    FollowedWindow fixture(0);
    std::filesystem::create_directories(RecordingsFolder() + "/spread");
    std::filesystem::create_directories(RecordingsFolder() + "/together");
    QStringList staying;
    for (int i = 0; i < 800; ++i) {
        // The odd indexes below 600 give 300 calls and the indexes 650 to 749 give 100. The list
        // therefore goes from 800 rows to 500 and then to 400.
        const bool spread = i < 600 && i % 2 == 1;
        const bool together = i >= 650 && i < 750;
        WriteRecording((spread ? "spread/" : together ? "together/" : "") + Name(i));
        // Prepending turns the ascending loop into the newest-first order of the table.
        if (!spread && !together)
            staying.prepend(Number(i));
    }
    fixture.open(800);
    // Two rows selected, one of them in the folder that goes; the current
    // row and the top row stay.
    QScrollBar* scroll = fixture.table()->verticalScrollBar();
    // Call 400 stands at row 799 - 400 = 399, and it can only be placed at the top of the view if
    // the scroll range reaches that far.
    QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 400, kStartupWaitMs);
    fixture.select(fixture.rowOf(Number(300)));
    fixture.table()->selectionModel()->select(fixture.table()->model()->index(fixture.rowOf(Number(301)), 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection, so both rows stay selected.
    fixture.table()->selectionModel()->setCurrentIndex(
        fixture.table()->model()->index(fixture.rowOf(Number(300)), 0), QItemSelectionModel::NoUpdate);
    fixture.table()->scrollTo(fixture.table()->model()->index(fixture.rowOf(Number(400)), 0),
        QAbstractItemView::PositionAtTop);
    const QString topNumber = fixture.cell(fixture.table()->indexAt(QPoint(1, 1)).row(), RecordsTableModel::ColumnNumber);

    // Moving the folder out of the recordings folder takes 300 files away in one step without
    // touching any of them, while remove_all() further down deletes the files one by one. Both
    // have to end with the same kind of list.
    std::filesystem::rename(RecordingsFolder() + "/spread", fixture.folder.file("spread-away"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 500, kArrivalWaitMs);
    QCOMPARE(fixture.selectedNumbers(), QStringList { Number(300) });
    QCOMPARE(fixture.table()->currentIndex().siblingAtColumn(RecordsTableModel::ColumnNumber).data().toString(),
        Number(300));
    QCOMPARE(fixture.cell(fixture.table()->indexAt(QPoint(1, 1)).row(), RecordsTableModel::ColumnNumber), topNumber);

    std::filesystem::remove_all(RecordingsFolder() + "/together");
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 400, kArrivalWaitMs);
    QCOMPARE(fixture.numbers(), staying);
    QCOMPARE(fixture.selectedNumbers(), QStringList { Number(300) });
    QCOMPARE(fixture.cell(fixture.table()->indexAt(QPoint(1, 1)).row(), RecordsTableModel::ColumnNumber), topNumber);
    // The rows left show their own records.
    fixture.window->findChild<QLineEdit*>("edFilter")->setText(Number(302));
    QCOMPARE(fixture.numbers(), QStringList { Number(302) });
}

// Two levels of folders are made at once, so the watcher has to pick up the inner one as well. The
// log is expected to name the recording by its path below the recordings folder.
void RecordingsFollowTest::subfolderCreatedAfterStartIsFollowed()
{
    RecordingsFolderWatch::Options options;
    // If the close of the file goes unseen, it is listed after the quiet time, and one second
    // keeps that wait short.
    options.quietTime = 1s;
    FollowedWindow fixture(1, options);
    fixture.open(1);
    std::filesystem::create_directories(RecordingsFolder() + "/2024/01");
    // Lets the window deal with the empty folders first, so that the file arrives in a folder that
    // is already there.
    QTest::qWait(300);
    WriteFile(RecordingsFolder() + "/2024/01/" + Name(5), std::string(100, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 2, kArrivalWaitMs);
    QCOMPARE(fixture.rowOf(Number(5)), 0);
    QVERIFY(fixture.log.contains("New recording: 2024/01/" + Name(5)));
    std::filesystem::remove_all(RecordingsFolder() + "/2024");
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 1, kArrivalWaitMs);
}

void RecordingsFollowTest::transcriptionWrittenElsewhereUpdatesItsRow()
{
    FollowedWindow fixture(2);
    fixture.open(2);
    // The row can be kept for the whole test, because no recording comes or goes here.
    const int row = fixture.rowOf(Number(1));
    QCOMPARE(fixture.cell(row, RecordsTableModel::ColumnTranscription), QString());
    WriteTranscription(fixture.path(Name(1)), "MONO", { { 0, 1000, " hello from elsewhere" } });
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(row, RecordsTableModel::ColumnTranscription), QString("mono"),
        kArrivalWaitMs);
    // Cutting four characters removes ".wav". The transcription lies beside the recording under
    // the same base name, and without it the cell has to be empty again.
    std::filesystem::remove(fixture.path(Name(1)).substr(0, fixture.path(Name(1)).size() - 4) + "_MONO.json");
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(row, RecordsTableModel::ColumnTranscription), QString(), kArrivalWaitMs);
}

// Files beside a recording are written, replaced and removed, and only the cells of that
// recording's row may change. After the changes, unmoved() checks that the selection, the top row
// and the row count are as before.
void RecordingsFollowTest::notesAndRecorderMetadataWrittenElsewhereUpdateTheirRows()
{
    FollowedWindow fixture(200);
    // A call of the phone's recorder, its name cut; its metadata comes later.
    const std::string bcr = RecordingsFolder() + "/20240131_000150.000+0000_out_+1123_Jan.oga";
    WriteFile(bcr, "OggS");
    fixture.open(201);
    QScrollBar* scroll = fixture.table()->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 100, kStartupWaitMs);
    scroll->setValue(80);
    fixture.select(fixture.rowOf(Number(120)));
    const QString topNumber = fixture.cell(fixture.table()->indexAt(QPoint(1, 1)).row(), RecordsTableModel::ColumnNumber);
    // Compares with the state taken before the first change. A failed check leaves only this
    // lambda, and the test function goes on after it.
    const auto unmoved = [&] {
        QCOMPARE(fixture.selectedNumbers(), QStringList { Number(120) });
        QCOMPARE(fixture.cell(fixture.table()->indexAt(QPoint(1, 1)).row(), RecordsTableModel::ColumnNumber),
            topNumber);
        QCOMPARE(fixture.rows(), 201);
    };
    const auto cellOf = [&](const QString& number, int column) { return fixture.cell(fixture.rowOf(number), column); };
    QCOMPARE(cellOf("+1123", RecordsTableModel::ColumnContactName), QString("Jan"));

    // The selected row's notes, saved by another copy of the application.
    const std::string notes = fixture.path(Name(120)).substr(0, fixture.path(Name(120)).size() - 4) + "_notes.json";
    WriteFile(fixture.folder.file("notes.tmp"), R"({"note": "call back", "tags": ["urgent"]})");
    // The notes are written under another name and renamed in, so the watcher never sees a
    // half-written JSON file under the name it looks for.
    std::filesystem::rename(fixture.folder.file("notes.tmp"), notes);
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(Number(120), RecordsTableModel::ColumnTags), QString("urgent"), kArrivalWaitMs);
    unmoved();

    // The recorder's metadata: the whole number and the contact's name.
    WriteFile(bcr.substr(0, bcr.size() - 4) + ".json", R"({"timestamp_unix_ms": 1706659310000,
        "timestamp": "2024-01-31T00:01:50.000+00:00", "direction": "out",
        "calls": [{"phone_number": "+11234567890", "contact_name": "Jane Doe"}]})");
    QTRY_COMPARE_WITH_TIMEOUT(
        cellOf("+11234567890", RecordsTableModel::ColumnContactName), QString("Jane Doe"), kArrivalWaitMs);
    // rowOf() compares whole cells, so the longer number that begins with these digits does not
    // count as a match.
    QCOMPARE(fixture.rowOf("+1123"), -1);
    unmoved();

    // Both removed: the rows show what the names say.
    std::filesystem::remove(bcr.substr(0, bcr.size() - 4) + ".json");
    std::filesystem::remove(notes);
    QTRY_COMPARE_WITH_TIMEOUT(cellOf("+1123", RecordsTableModel::ColumnContactName), QString("Jan"), kArrivalWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(Number(120), RecordsTableModel::ColumnTags), QString(), kArrivalWaitMs);
    unmoved();

    // A row the filter hid shows once its notes give it the tag looked for.
    fixture.window->findChild<QLineEdit*>("edFilter")->setText("tag:billing");
    // The earlier notes are gone, so no row has a tag left to match. The notes written next have
    // to make the window apply the filter to this row again.
    QCOMPARE(fixture.rows(), 0);
    WriteFile(fixture.folder.file("notes.tmp"), R"({"tags": ["billing"]})");
    std::filesystem::rename(fixture.folder.file("notes.tmp"), notes);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.numbers(), QStringList { Number(120) }, kArrivalWaitMs);
}

// Polling is forced, with a check every 500 ms, so an arrival and a removal have to be found
// without file system events. Several checks run during the test, yet the log may mention the
// checking only once.
void RecordingsFollowTest::withoutInotifyTheFolderIsCheckedAndTheLogSaysSo()
{
    RecordingsFolderWatch::Options options;
    options.forcePolling = true;
    options.pollInterval = 500ms;
    options.quietTime = 1s;
    FollowedWindow fixture(2, options);
    fixture.open(2);
    WriteRecording(Name(8));
    std::filesystem::remove(fixture.path(Name(0)));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.rowOf(Number(8)) == 0 && fixture.rowOf(Number(0)) < 0, kArrivalWaitMs);
    // Two at the start, one added and one removed leave two rows, so the count alone would not
    // show that anything happened; the line above waits for the right ones.
    QCOMPARE(fixture.rows(), 2);
    size_t said = 0;
    for (const std::string& message : fixture.log.messages())
        said += message.starts_with("Checking the recordings folder ") ? 1 : 0;
    QCOMPARE(said, size_t { 1 });
}

// The filter is 1001. Of the two arrivals, 1020 does not match and stays hidden, while 10019
// contains the text and shows above 1001 because it is newer. Clearing the filter brings out all 3
// + 2 = 5.
void RecordingsFollowTest::filteredOutArrivalCountsButDoesNotShow()
{
    FollowedWindow fixture(3);
    fixture.open(3);
    fixture.window->findChild<QLineEdit*>("edFilter")->setText(Number(1));
    QCOMPARE(fixture.rows(), 1);
    WriteRecording(Name(20));
    WriteRecording(RecordingName("20240131", "000021", "1", Number(1).toStdString() + "9", ".wav"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 2, kArrivalWaitMs);
    QTest::qWait(300);
    QCOMPARE(fixture.numbers(), (QStringList { Number(1) + "9", Number(1) }));
    fixture.window->findChild<QLineEdit*>("edFilter")->clear();
    QCOMPARE(fixture.rows(), 5);
}

namespace {

// Makes a real sound file with a 0.3 second tone, so the sox program has to be installed. The path
// is returned so that the call can be used as an argument.
std::string SoxRecordingAt(const std::string& path)
{
    // 16 kHz mono: the program is run on the recording itself.
    if (RunCommand({ "sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth", "0.3", "sine", "440" }) != 0)
        throw std::runtime_error("sox failed for " + path);
    return path;
}

// The scheduler is global and outlives the window. It is stopped, then waited for, and emptied
// last, because a job that is still ending could otherwise leave a result behind for the next
// test.
void ResetScheduler()
{
    appTranscription.stop();
    appTranscription.wait(std::chrono::seconds(20));
    while (appTranscription.popFinished()) { }
}

} // namespace

// Three recordings arrive and the fake whisper fails on the second. The test then lets the failed
// one leave and return, which must not lead to another run while the application stays open.
void RecordingsFollowTest::newRecordingsAreTranscribedOnceEachWhenAutomatic()
{
    FollowedWindow fixture(1);
    FakeWhisper whisper(fixture.folder.path());
    UseFakeWhisper(fixture.folder.path(), whisper);
    appSettings.transcription.automatic = true;
    whisper.setMode("fail-on " + Name(12));
    fixture.open(1);

    // Made aside and renamed in, as whole files.
    TempDir aside;
    std::vector<std::string> arriving;
    for (const int index : { 11, 12, 13 }) {
        SoxRecordingAt(aside.file(Name(index)));
        arriving.push_back(fixture.path(Name(index)));
        // A rename does not copy, so both temporary folders have to be on the same file system.
        std::filesystem::rename(aside.file(Name(index)), arriving.back());
    }
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 4, kArrivalWaitMs);
    // The list stays usable meanwhile.
    fixture.window->findChild<QLineEdit*>("edFilter")->setText(Number(11));
    QCOMPARE(fixture.rows(), 1);
    fixture.window->findChild<QLineEdit*>("edFilter")->clear();
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(11)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(12)), RecordsTableModel::ColumnTranscription),
        QString("failed"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(13)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 5000);
    // The recording that was there before is not transcribed by itself.
    QCOMPARE(fixture.cell(fixture.rowOf(Number(0)), RecordsTableModel::ColumnTranscription), QString());

    // The failed one comes back (renamed away and in again): not tried again.
    std::filesystem::rename(arriving[1], aside.file("away.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 3, kArrivalWaitMs);
    std::filesystem::rename(aside.file("away.wav"), arriving[1]);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 4, kArrivalWaitMs);
    // Nothing visible marks a run that does not happen, so the test waits a while before it looks
    // for one.
    QTest::qWait(1500);
    QVERIFY(!appTranscription.busy());
    std::vector<std::string> runs = whisper.runs();
    std::sort(runs.begin(), runs.end());
    // The runs may come in any order, so they are sorted; the arriving paths are in name order
    // already. A second run of any file would make the list longer and fail the comparison.
    QCOMPARE(runs, arriving);
    QVERIFY(fixture.boxes.boxes().empty());
    ResetScheduler();
}

// The fake whisper is set up as in the test above, so the setting is what keeps the recording from
// being transcribed. The constructor has just reset the settings, so the default value is checked.
void RecordingsFollowTest::automaticTranscriptionIsOffByDefault()
{
    FollowedWindow fixture(0);
    FakeWhisper whisper(fixture.folder.path());
    UseFakeWhisper(fixture.folder.path(), whisper);
    QVERIFY(!appSettings.transcription.automatic);
    fixture.open(0);
    WriteRecording(Name(3));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 1, kArrivalWaitMs);
    QTest::qWait(1000);
    QVERIFY(!appTranscription.busy());
    QVERIFY(whisper.runs().empty());
}

namespace {

// The window of FollowedWindow closed and made again on the same
// application folder: the next start of the application.
void Restart(FollowedWindow& fixture, int expectedRows)
{
    // The old window has to be gone before open() makes the new one. Without this line the
    // assignment there would build the new window first and destroy the old one after it, with
    // both alive on one folder for a while.
    fixture.window.reset();
    fixture.open(expectedRows);
}

// Made aside and renamed in while the application is closed, as a sync
// program does; the last one keeps an old modification time, as such a
// program keeps it.
std::vector<std::string> AddWhileClosed(const FollowedWindow& fixture, const std::vector<int>& indices)
{
    TempDir aside;
    std::vector<std::string> paths;
    for (const int index : indices) {
        SoxRecordingAt(aside.file(Name(index)));
        // The time is set back by 400 days, and a rename keeps it. A start that chose files by
        // their modification time would miss this one.
        if (index == indices.back())
            std::filesystem::last_write_time(aside.file(Name(index)),
                std::filesystem::last_write_time(aside.file(Name(index))) - std::chrono::hours(24 * 400));
        paths.push_back(fixture.path(Name(index)));
        std::filesystem::rename(aside.file(Name(index)), paths.back());
    }
    return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

// Goes through five starts on one folder: one with nothing to compare with, one with three
// arrivals, two that retry the failed call 12, and one with nothing left to do. A failed recording
// thus gets one try per start until it succeeds.
void RecordingsFollowTest::recordingsThatArrivedWhileClosedAreTranscribedOnceAtTheStart()
{
    FollowedWindow fixture(2);
    FakeWhisper whisper(fixture.folder.path());
    UseFakeWhisper(fixture.folder.path(), whisper);
    appSettings.transcription.automatic = true;
    whisper.setMode("fail-on " + Name(12));
    // The first start: no earlier run to compare with, nothing is queued.
    fixture.open(2);
    QTest::qWait(1000);
    QVERIFY(!appTranscription.busy());
    QCOMPARE(fixture.log.count("Recordings that arrived while Vellowin was closed are not looked for: the catalogue "
                               "cache does not tell when the recordings folder was last followed (it is new, was "
                               "deleted or was made anew)"),
        size_t { 1 });
    fixture.window.reset();

    const std::vector<std::string> arrived = AddWhileClosed(fixture, { 11, 12, 13 });
    fixture.log.clear();
    Restart(fixture, 5);
    // The runs are awaited before busy(), as the scheduler is also idle before the start has
    // queued anything.
    QTRY_COMPARE_WITH_TIMEOUT(whisper.runs().size(), size_t { 3 }, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QCOMPARE(Sorted(whisper.runs()), arrived);
    QVERIFY(fixture.log.contains("Transcribing by itself: 3 recordings that arrived while Vellowin was closed"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(11)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(12)), RecordsTableModel::ColumnTranscription),
        QString("failed"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(13)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 5000);
    // The recordings of the earlier run stay as they were.
    QCOMPARE(fixture.cell(fixture.rowOf(Number(0)), RecordsTableModel::ColumnTranscription), QString());
    QCOMPARE(fixture.cell(fixture.rowOf(Number(1)), RecordsTableModel::ColumnTranscription), QString());
    QVERIFY(!fixture.log.containsText("not looked for"));

    // The next start tries the failed one once more, and only once.
    whisper.forgetRuns();
    fixture.log.clear();
    Restart(fixture, 5);
    QTRY_COMPARE_WITH_TIMEOUT(whisper.runs().size(), size_t { 1 }, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QCOMPARE(whisper.runs(), std::vector<std::string> { arrived[1] });
    QVERIFY(fixture.log.contains("Transcribing by itself: 1 that failed before, tried once more"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(12)), RecordsTableModel::ColumnTranscription),
        QString("failed"), 5000);
    QTest::qWait(1500);
    QCOMPARE(whisper.runs().size(), size_t { 1 });

    // Once it succeeds it is forgotten: the start after does nothing.
    whisper.setMode("");
    whisper.forgetRuns();
    Restart(fixture, 5);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(12)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    whisper.forgetRuns();
    Restart(fixture, 5);
    QTest::qWait(1500);
    QVERIFY(!appTranscription.busy());
    QVERIFY(whisper.runs().empty());
    QVERIFY(fixture.boxes.boxes().empty());
    ResetScheduler();
}

// Checks what counts as arrived while closed. Call 5 came during the first run with the setting
// off, so turning the setting on later does not queue it, and only call 21 is run at the next
// start.
void RecordingsFollowTest::onlyWhatArrivedAfterTheLastRunIsQueuedAndNothingWithoutTheCache()
{
    FollowedWindow fixture(1);
    FakeWhisper whisper(fixture.folder.path());
    UseFakeWhisper(fixture.folder.path(), whisper);
    fixture.open(1);
    // Arrives while the setting is off; the user turns it on afterwards.
    WriteRecording(Name(5));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), 2, kArrivalWaitMs);
    appSettings.transcription.automatic = true;
    fixture.window.reset();

    const std::vector<std::string> arrived = AddWhileClosed(fixture, { 21 });
    Restart(fixture, 3);
    QTRY_COMPARE_WITH_TIMEOUT(whisper.runs().size(), size_t { 1 }, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QCOMPARE(whisper.runs(), arrived);
    fixture.window.reset();

    // The cache deleted while the application was closed: nothing it
    // remembered is known, so nothing is queued at the start.
    AddWhileClosed(fixture, { 22 });
    // SQLite keeps its write-ahead log and shared memory index beside the database, so all three
    // files go. Removing one that does not exist is no error, and the window is closed at this
    // point.
    for (const char* suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(fixture.folder.file(std::string("catalogue.sqlite") + suffix));
    whisper.forgetRuns();
    fixture.log.clear();
    Restart(fixture, 4);
    QTest::qWait(1500);
    QVERIFY(!appTranscription.busy());
    QVERIFY(whisper.runs().empty());
    QCOMPARE(fixture.log.count("Recordings that arrived while Vellowin was closed are not looked for: the catalogue "
                               "cache does not tell when the recordings folder was last followed (it is new, was "
                               "deleted or was made anew)"),
        size_t { 1 });
    // What arrives now is transcribed as ever.
    const std::vector<std::string> now = AddWhileClosed(fixture, { 23 });
    QTRY_COMPARE_WITH_TIMEOUT(whisper.runs(), now, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QVERIFY(fixture.boxes.boxes().empty());
    ResetScheduler();
}

void RecordingsFollowTest::callStillBeingRecordedAtTheStartIsTranscribedOnceComplete()
{
    RecordingsFolderWatch::Options options;
    options.quietTime = 2s;
    FollowedWindow fixture(1, options);
    FakeWhisper whisper(fixture.folder.path());
    UseFakeWhisper(fixture.folder.path(), whisper);
    appSettings.transcription.automatic = true;
    // This first start leaves a record in the cache of when the folder was last followed. Without
    // it the next start would not look for recordings that arrived in between.
    fixture.open(1);
    fixture.window.reset();

    // The recorder began the call while the application was closed and
    // goes on writing it after the start.
    TempDir aside;
    const std::string content = ReadFile(SoxRecordingAt(aside.file("call.wav")));
    const std::string path = fixture.path(Name(31));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    // The first write is a tenth, the eight in the loop are a twentieth each, and the last takes
    // the rest. For 9644 bytes that is 964, then 8 times 482, then 4824, so rounding loses
    // nothing.
    const size_t piece = content.size() / 10;
    size_t written = 0;
    const auto writePiece = [&](size_t size) {
        QCOMPARE(::write(fd, content.data() + written, size), static_cast<ssize_t>(size));
        written += size;
    };
    writePiece(piece);
    // The unfinished call is expected in the list already, because the first scan lists what it
    // finds. Only its transcription has to wait.
    fixture.open(2);
    for (int i = 0; i < 8; ++i) {
        // The loop lasts four seconds, twice the quiet time, but writes every half second. It is
        // the growing file that holds the transcription back, not a short test.
        QTest::qWait(500);
        writePiece(piece / 2);
        QVERIFY(whisper.runs().empty());
    }
    writePiece(content.size() - written);
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(whisper.runs(), std::vector<std::string> { path }, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!appTranscription.busy(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.cell(fixture.rowOf(Number(31)), RecordsTableModel::ColumnTranscription),
        QString("mono"), 5000);
    // Longer than the quiet time of two seconds, so a second run started after that time would be
    // seen.
    QTest::qWait(2500);
    QCOMPARE(whisper.runs().size(), size_t { 1 });
    ResetScheduler();
}

// Makes the application object that widgets need and runs the test slots in the order of their
// declaration. The class is declared in this source file, so the moc include has to follow it.
QTEST_MAIN(RecordingsFollowTest)
#include "RecordingsFollowTest.moc"
