// Reviewing a call in its transcript window: corrections saved into the
// transcription file, bookmarks, the speakers' names, and two windows on one
// recording, with the list beside them.

#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "Files.h"
#include "TempDir.h"
#include "TmpfsMount.h"
#include "core/catalogue/Record.h"
#include "core/notes/NotesFile.h"
#include "core/settings/Settings.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "gui/player/MarkedSlider.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "gui/transcription/FormTranscription.h"
#include "gui/widgets/FileDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <set>

namespace {

// Upper bound for the start-up timer to stop; the wait ends as soon as it has.
constexpr int kStartupWaitMs = 3000;

// One call on disk: the paths of the recording and of its two sides' files, and the left file's
// bytes before any correction, to compare the kept original with.
struct Call {
    std::string recording;
    std::string left;
    std::string right;
    std::string leftAsMade;
};

// Blocks are numbered by time over both sides: 0 is the left side's price, 1 the right side's
// answer, 2 the left side's "Fine.". The words "fourty" and "Munday" are the ones the tests
// correct. The TempAppFolder has to exist before this is called.
Call StereoCall()
{
    Call call;
    call.recording = WriteRecording(RecordingName("20240131", "154502", "1", "123", ".wav"));
    call.left = WriteTranscription(call.recording, "L", {{0, 2000, "The price is fourty euro."}, {5000, 6000, "Fine."}});
    call.right = WriteTranscription(call.recording, "R", {{2500, 4000, "Agreed, see you on Munday."}});
    call.leftAsMade = ReadFile(call.left);
    return call;
}

struct ListAndWindows {
    std::unique_ptr<TfrmRecordings> list = std::make_unique<TfrmRecordings>();

    ListAndWindows()
    {
        list->resize(900, 500);
        list->show();
        // The tests read rows straight after construction, so the start-up timer must have stopped
        // by then.
        QTRY_VERIFY_WITH_TIMEOUT(!list->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
    }
    // The list takes its transcript windows with it.
    QTableView* table() const { return list->findChild<QTableView*>("lvRecords"); }
    // Reads row 0 alone, which is enough while a test has a single recording.
    QString cell(int column) const { return table()->model()->index(0, column).data().toString(); }
    int rows() const { return table()->model()->rowCount(); }
    void filter(const QString& text, int mode) const
    {
        list->findChild<QComboBox*>("cbTranscriptionFilter")->setCurrentIndex(mode);
        list->findChild<QLineEdit*>("edFilter")->setText(text);
    }
    // Returns the window that the menu action added, or nullptr if it added none. Windows opened
    // earlier stay open, so the new one is found by comparing the top-level widgets before and
    // after. With clearFilter false the filter's words stay for the new window to take over.
    TfrmTranscription* open(bool clearFilter = true) const
    {
        // After a filter without hits, such as "fourty" once it is corrected, the list has no row
        // 0 to select.
        if (clearFilter)
            filter("", 1);
        table()->selectRow(0);
        std::set<QWidget*> before;
        for (QWidget* widget : QApplication::topLevelWidgets())
            before.insert(widget);
        list->findChild<QAction*>("miShowFileTranscription")->trigger();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmTranscription*>(widget); window && !before.count(widget))
                return window;
        return nullptr;
    }
};

// Reads the text as drawn in the document, not the block the window stores, so a test can check
// the two separately.
QString BlockText(TfrmTranscription& window, int index)
{
    const auto [position, length] = window.blockTextRange(index);
    QTextCursor cursor(window.findChild<QTextEdit*>("memoMain")->document());
    cursor.setPosition(position);
    // KeepAnchor leaves the anchor at the block's start; without it both ends would move and the
    // selection would be empty.
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Takes the user's way through edit mode, the block's editor and the save button. It returns
// nothing about the outcome, so callers check the text, the files or the message boxes.
void Correct(TfrmTranscription& window, int index, const QString& text)
{
    window.SetEditMode(true);
    window.EditBlock(index);
    window.findChild<QPlainTextEdit*>("memoEdit")->setPlainText(text);
    QTest::mouseClick(window.findChild<QPushButton*>("btnSaveEdit"), Qt::LeftButton);
}

// The signal stands for a right click on the transcript. It must return while the menu still
// exists, as the lookup comes after it. The result is empty if there is no such menu.
QString CopyAll(TfrmTranscription& window)
{
    auto* memo = window.findChild<QTextEdit*>("memoMain");
    Q_EMIT memo->customContextMenuRequested(QPoint(5, 5));
    auto* menu = window.findChild<QMenu*>("popupTranscription");
    if (!menu)
        return {};
    menu->findChild<QAction*>("miCopyAll")->trigger();
    menu->close();
    return QApplication::clipboard()->text();
}

// The answerer returns path in place of a save dialog. The ending of path decides the format:
// "call.txt" gives plain lines, "call.srt" subtitles with times.
std::string Export(TfrmTranscription& window, const std::string& path)
{
    SetSaveFileDialogAnswerer([&](const FileDialogRequest&) { return QString::fromStdString(path); });
    QTest::mouseClick(window.findChild<QPushButton*>("btnExport"), Qt::LeftButton);
    // The answerer holds path by reference, so it is taken out before this function returns.
    SetSaveFileDialogAnswerer({});
    return ReadFile(path);
}

} // namespace

// The folder is the first local of each test and so is destroyed last, after the windows that use
// its files.
class TranscriptReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { appSettings = Settings(); }

    void aCorrectionIsSavedFoundExportedAndTheEnginesFileKeptOnce()
    {
        TempAppFolder folder;
        const Call call = StereoCall();
        ListAndWindows w;
        QCOMPARE(w.rows(), 1);
        TfrmTranscription* window = w.open();
        QVERIFY(window);
        QCOMPARE(window->block(0).text, std::string(" The price is fourty euro."));

        Correct(*window, 0, "The price is forty euro, Grüße.");
        QCOMPARE(BlockText(*window, 0), QString(" The price is forty euro, Grüße."));
        // In the file's own segment, with the engine's file kept beside it.
        S_RECORD record;
        // A fresh record read from disk shows what was saved, not what the window remembers.
        record.fileName = call.recording;
        LoadTranscriptionState(record);
        QCOMPARE(record.localTranscription.segments()[0].text, std::string(" The price is forty euro, Grüße."));
        QCOMPARE(ReadFile(GetOriginalTranscriptionFileName(call.left)), call.leftAsMade);
        // The right side has no correction yet, so there is nothing to keep for it.
        QVERIFY(!std::filesystem::exists(GetOriginalTranscriptionFileName(call.right)));

        // The list marks it and finds the new words at once.
        QCOMPARE(w.cell(RecordsTableModel::ColumnTranscription), QString("stereo") + RecordsTableModel::kCorrectedMark);
        // The lower-case word must find "Grüße": case is ignored for letters beyond ASCII too.
        w.filter("grüße", 1);
        QCOMPARE(w.rows(), 1);
        w.filter("fourty", 1);
        QCOMPARE(w.rows(), 0);

        TempDir out;
        QVERIFY(Export(*window, out.file("call.txt")).find("Me: The price is forty euro, Grüße.") != std::string::npos);
        QVERIFY(CopyAll(*window).contains("Me: The price is forty euro, Grüße."));

        // A second correction, of the other side, keeps each original once.
        Correct(*window, 1, "Agreed, see you on Monday.");
        // The left file already holds a correction here. Keeping it a second time would replace
        // the engine's text with the first corrected one, and the next comparison would fail.
        Correct(*window, 0, "The price is forty euros.");
        QCOMPARE(ReadFile(GetOriginalTranscriptionFileName(call.left)), call.leftAsMade);
        QVERIFY(std::filesystem::exists(GetOriginalTranscriptionFileName(call.right)));

        // Another window reads it all from disk.
        TfrmTranscription* again = w.open();
        QVERIFY(again && again != window);
        QCOMPARE(BlockText(*again, 0), QString(" The price is forty euros."));
        QCOMPARE(BlockText(*again, 1), QString(" Agreed, see you on Monday."));
    }

    void aCorrectionThatCannotBeWrittenIsToldAndStaysInTheEditor()
    {
        TempAppFolder folder;
        std::filesystem::create_directories(RecordingsFolder());
        TmpfsMount mount(RecordingsFolder(), "size=256k");
        if (!mount.ok())
            QSKIP("no tmpfs can be mounted here (needs root)");
        // Written after the mount, which would otherwise hide the files.
        const Call call = StereoCall();
        ListAndWindows w;
        TfrmTranscription* window = w.open();
        QVERIFY(window);
        // The file system turns read-only once the transcript is open, so that only the saving
        // fails.
        QVERIFY(mount.makeReadOnly());
        MessageBoxRecorder boxes;
        Correct(*window, 0, "The price is forty euro.");
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(boxes.boxes()[0].text.startsWith("Cannot save the correction to "));
        QVERIFY(boxes.boxes()[0].text.contains("Read-only file system"));
        QCOMPARE(window->findChild<QPlainTextEdit*>("memoEdit")->toPlainText(), QString("The price is forty euro."));
        QCOMPARE(window->block(0).text, std::string(" The price is fourty euro."));
        QCOMPARE(ReadFile(call.left), call.leftAsMade);
        mount.makeWritable();
        // Saves the text still standing in the editor; nothing is typed again.
        QTest::mouseClick(window->findChild<QPushButton*>("btnSaveEdit"), Qt::LeftButton);
        QCOMPARE(window->block(0).text, std::string(" The price is forty euro."));
    }

    void bookmarksAreListedDrawnPlayedFromAndExported()
    {
        TempAppFolder folder;
        const Call call = StereoCall();
        ListAndWindows w;
        TfrmTranscription* window = w.open();
        QVERIFY(window);
        window->AddBookmarkAt(2600);
        auto* list = window->findChild<QTreeWidget*>("lvBookmarks");
        QCOMPARE(list->topLevelItemCount(), 1);
        // The label is typed into the list.
        QTreeWidgetItem* item = list->topLevelItem(0);
        QApplication::processEvents();
        // Column 1 holds the label. Setting it from code emits the tree's itemChanged signal, as
        // an edit by hand does.
        item->setText(1, "price agreed at 0:02 — €40");
        QCOMPARE(window->bookmarks().size(), size_t(1));
        QCOMPARE(window->bookmarks()[0].label, std::string("price agreed at 0:02 — €40"));
        // The marks count tenths of a second: 2600 ms becomes 26.
        QCOMPARE(window->findChild<MarkedSlider*>("trbarPosition")->marks(), QList<int>{26});
        // Ctrl+B adds one where the bar stands when nothing plays.
        window->activateWindow();
        QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(window->bookmarks().size(), size_t(2));

        NotesFile file(call.recording);
        QCOMPARE(file.read(), 0);
        QCOMPARE(file.notes().bookmarks, window->bookmarks());

        TempDir out;
        const std::string srt = Export(*window, out.file("call.srt"));
        // The bookmark is a single moment, so its subtitle is given two seconds: from 2,600 to
        // 4,600.
        QVERIFY(srt.find("00:00:02,600 --> 00:00:04,600\nBookmark: price agreed at 0:02 — €40") != std::string::npos);
        // The text export cuts to whole seconds: 2600 ms is 00:00:02, not rounded up to 3.
        QVERIFY(Export(*window, out.file("call.txt")).find("[00:00:02] Bookmark: price agreed") != std::string::npos);
    }

    void twoWindowsOnOneRecordingKeepEachOthersNotes()
    {
        TempAppFolder folder;
        const Call call = StereoCall();
        ListAndWindows w;
        TfrmTranscription* first = w.open();
        TfrmTranscription* second = w.open();
        QVERIFY(first && second && first != second);
        first->AddBookmarkAt(1000);
        second->AddBookmarkAt(5000);
        // The first window must learn of the bookmark added in the second. If each saved just its
        // own list, the file would end up with the last writer's bookmark alone.
        QCOMPARE(first->bookmarks().size(), size_t(2));
        second->findChild<QLineEdit*>("edRemoteName")->setText("Mr Ōta");
        // Setting the text from code does not emit editingFinished, so the signal is sent by hand.
        Q_EMIT second->findChild<QLineEdit*>("edRemoteName")->editingFinished();
        // A new name changes the length of the headings, and with it the position of each later
        // text. The first window's range for block 1 must still hit its words.
        QVERIFY(BlockText(*first, 1).contains("Agreed"));
        NotesFile file(call.recording);
        file.read();
        QCOMPARE(file.notes().bookmarks.size(), size_t(2));
        QCOMPARE(file.notes().remoteSpeaker, std::string("Mr Ōta"));
        // The name is the call's, in every window and in the export.
        QVERIFY(CopyAll(*first).contains("Mr Ōta: Agreed"));
        const QString heading = first->findChild<QTextEdit*>("memoMain")->toPlainText();
        QVERIFY(heading.contains("Mr Ōta, from 2.5 s to 4.0 s:"));
    }

    void aWindowOpenedUnderATagFilterFindsTheWordsAlone()
    {
        TempAppFolder folder;
        const Call call = StereoCall();
        RecordingNotes tagged;
        tagged.tags = {"billing"};
        // The tag is on disk before the list is made, so that the start-up scan can read it.
        QCOMPARE(NotesFile(call.recording).write(tagged), 0);
        ListAndWindows w;
        w.filter("tag:billing price", 1);
        QCOMPARE(w.rows(), 1);
        TfrmTranscription* window = w.open(false);
        QVERIFY(window);
        // The tag part chooses recordings and occurs in no transcript, so just the word part goes
        // into the find box.
        QCOMPARE(window->findChild<QLineEdit*>("edFind")->text(), QString("price"));
        QCOMPARE(window->findHits().size(), size_t(1));
    }

    void aDamagedNotesFileIsShownAndKeptAsItIs()
    {
        TempAppFolder folder;
        const Call call = StereoCall();
        WriteFile(GetNotesFileName(call.recording), "{ not notes");
        ListAndWindows w;
        TfrmTranscription* window = w.open();
        QVERIFY(window);
        // isVisibleTo asks whether the label would show with its window, whatever the window's own
        // state.
        QVERIFY(window->findChild<QLabel*>("lblNotesProblem")->isVisibleTo(window));
        MessageBoxRecorder boxes;
        window->AddBookmarkAt(1000);
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(boxes.boxes()[0].text.contains("is damaged and is left as it is"));
        QCOMPARE(ReadFile(GetNotesFileName(call.recording)), std::string("{ not notes"));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(TranscriptReviewTest)
#include "TranscriptReviewTest.moc"
