// Notes and tags from the list: "Notes…" on one recording, tags for several
// at once, the Tags column, the filter and "tag:", a damaged notes file.

#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "Files.h"
#include "TempDir.h"
#include "core/notes/NotesFile.h"
#include "core/settings/Settings.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/notes/NotesDialog.h"
#include "gui/recordings/RecordsTableModel.h"

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// An upper limit, not a fixed delay: the wait ends as soon as the startup timer stops.
constexpr int kStartupWaitMs = 3000;

// Drives a real recordings window through its widgets' object names. Each test creates its
// temporary folder, and any files the start should find, before this object. Destruction runs in
// reverse, so the window is gone before the folder.
struct RecordingsWindow {
    std::unique_ptr<TfrmRecordings> window = std::make_unique<TfrmRecordings>();

    RecordingsWindow()
    {
        window->resize(900, 500);
        window->show();
    }
    QTableView* table() const { return window->findChild<QTableView*>("lvRecords"); }
    QAbstractItemModel* model() const { return table()->model(); }
    int rows() const { return model()->rowCount(); }
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    QString toolTip(int row, int column) const { return model()->index(row, column).data(Qt::ToolTipRole).toString(); }
    // In the list's order (the newest call first).
    QStringList numbers() const
    {
        QStringList texts;
        for (int row = 0; row < rows(); ++row)
            texts << cell(row, RecordsTableModel::ColumnNumber);
        return texts;
    }
    // Gives -1 for a number that is filtered out or absent. tagsOf() then reads an invalid index
    // and returns an empty string, just as for a recording without tags, so clear the filter
    // before checking tags.
    int rowOf(const QString& number) const { return numbers().indexOf(number); }
    QString tagsOf(const QString& number) const { return cell(rowOf(number), RecordsTableModel::ColumnTags); }
    // Call this before reading rows. The wait keeps processing events, which lets the startup
    // timer fire. A failed check returns from this helper only; the calling test runs on.
    void started(int expectedRows) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        QCOMPARE(rows(), expectedRows);
    }
    void select(const QStringList& selected) const
    {
        table()->clearSelection();
        // Select adds to the selection instead of replacing it, so the rows add up; Rows widens
        // column 0 to the whole row.
        for (const QString& number : selected)
            table()->selectionModel()->select(
                model()->index(rowOf(number), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The mode is an index into the combo box. Callers read the rows straight afterwards without
    // waiting, so the list has to react to both changes before this returns.
    void filter(const QString& text, int mode) const
    {
        window->findChild<QComboBox*>("cbTranscriptionFilter")->setCurrentIndex(mode);
        window->findChild<QLineEdit*>("edFilter")->setText(text);
    }
    // "Notes…" from the list's menu; fill works on the dialog while it is
    // open (and closes it).
    void notes(const std::function<void(NotesDialog&)>& fill) const
    {
        auto* menu = window->findChild<QMenu*>("popupRecords");
        // Showing the menu emits aboutToShow, the moment at which a menu can adapt its actions to
        // the selection. popup() does not block as exec() would.
        menu->popup(QPoint(10, 10));
        menu->hide();
        bool seen = false;
        // Queued before the trigger because a modal dialog holds up trigger() until it closes. The
        // zero timer fires inside the dialog's own event loop. If no dialog opens, seen is still
        // false when trigger() returns, and the last check fails.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<NotesDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen = true;
            fill(*dialog);
            // A failed check inside fill returns early and leaves the dialog open. Rejecting it
            // lets trigger() return; a fill that only looks around relies on this too.
            if (dialog->isVisible())
                dialog->reject();
        });
        window->findChild<QAction*>("miNotes")->trigger();
        QVERIFY(seen);
    }
};

QLineEdit* Tags(NotesDialog& dialog)
{
    return dialog.findChild<QLineEdit*>("edTags");
}

// The two digits are also the minutes: "11" gives "101100" and "22" gives "102200". The higher
// number is therefore the later call and is listed first.
std::string Recording(const std::string& number)
{
    return WriteRecording(RecordingName("20240105", "10" + number + "00", "1", number, ".wav"));
}

// Reads through a fresh NotesFile, so the checks see what is on disk and not what the window
// holds.
NotesFile ReadNotes(const std::string& recording)
{
    NotesFile file(recording);
    file.read();
    return file;
}

} // namespace

class RecordingNotesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // appSettings is global, so it is reset before and after each test to keep one test's settings
    // from reaching the next.
    void init() { appSettings = Settings(); }
    void cleanup() { appSettings = Settings(); }

    void aNoteAndTagsAreSavedBesideTheRecordingAndFound()
    {
        TempAppFolder folder;
        const std::string first = Recording("11");
        Recording("22");
        RecordingsWindow w;
        w.started(2);
        w.select({"11"});
        w.notes([](NotesDialog& dialog) {
            QVERIFY(dialog.findChild<QPlainTextEdit*>("memoNote"));
            Tags(dialog)->setText("Rückruf, billing");
            dialog.findChild<QPlainTextEdit*>("memoNote")->setPlainText("Zahlung überfällig\nzweite Zeile");
            dialog.accept();
        });
        const NotesFile file = ReadNotes(first);
        QCOMPARE(file.notes().tags, (std::vector<std::string>{"Rückruf", "billing"}));
        QCOMPARE(file.notes().note, std::string("Zahlung überfällig\nzweite Zeile"));
        QCOMPARE(w.tagsOf("11"), QString("Rückruf, billing"));
        QCOMPARE(w.toolTip(w.rowOf("11"), RecordsTableModel::ColumnTags), QString("Zahlung überfällig\nzweite Zeile"));

        // The modes that search the details search notes and tags.
        w.filter("ÜBERFÄLLIG", 0);
        QCOMPARE(w.numbers(), QStringList{"11"});
        w.filter("rückruf", 3);
        QCOMPARE(w.numbers(), QStringList{"11"});
        w.filter("überfällig", 4);
        QCOMPARE(w.rows(), 0);

        // Opened again, the dialog shows what was saved and offers the tags in use.
        w.filter("", 1);
        w.select({"22"});
        w.notes([](NotesDialog& dialog) {
            QCompleter* completer = Tags(dialog)->completer();
            QVERIFY(completer);
            // A completer replaces the whole line, not just the last word. Its completion for "x,
            // R" must therefore carry the "x, " along.
            completer->setCompletionPrefix("bil");
            QCOMPARE(completer->currentCompletion(), QString("billing"));
            QTest::keyClicks(Tags(dialog), "x, R");
            // The words before the one typed stay.
            QCOMPARE(completer->currentCompletion(), QString("x, Rückruf"));
        });
        // The typed text was never accepted: notes() rejected the dialog, so nothing may be saved.
        QCOMPARE(w.tagsOf("22"), QString());
    }

    void severalRecordingsGetATagAtOnceAndTagKeepsOnlyThem()
    {
        TempAppFolder folder;
        const std::string first = Recording("11");
        const std::string second = Recording("22");
        Recording("33");
        {
            // Written before the window exists, so the tag has to come from the file at startup.
            // write() returns 0 on success.
            NotesFile existing(second);
            RecordingNotes notes;
            notes.note = "kept";
            notes.tags = {"urgent"};
            QCOMPARE(existing.write(notes), 0);
        }
        {
            RecordingsWindow w;
            w.started(3);
            QCOMPARE(w.tagsOf("22"), QString("urgent"));
            w.select({"11", "22"});
            auto* menu = w.window->findChild<QMenu*>("popupRecords");
            menu->popup(QPoint(10, 10));
            QCOMPARE(w.window->findChild<QAction*>("miNotes")->text(), QString("&Tags\u2026"));
            menu->hide();
            w.notes([](NotesDialog& dialog) {
                // Without a note field, tagging several recordings cannot overwrite their notes;
                // "kept" is checked below.
                QVERIFY(!dialog.findChild<QPlainTextEdit*>("memoNote"));
                // No comma here: a space separates tags as well. New tags go after existing ones,
                // so "urgent" becomes "urgent, billing, Été".
                Tags(dialog)->setText("billing Été");
                dialog.accept();
            });
            QCOMPARE(w.tagsOf("11"), QString("billing, Été"));
            QCOMPARE(w.tagsOf("22"), QString("urgent, billing, Été"));
            QCOMPARE(w.tagsOf("33"), QString());
            QCOMPARE(ReadNotes(second).notes().note, std::string("kept"));

            // "tag:" works whatever the mode, even in mode 4, which skips note text.
            for (const int mode : {0, 4, 6}) {
                w.filter("tag:billing", mode);
                QCOMPARE(w.numbers(), (QStringList{"22", "11"}));
            }
            // Every "tag:" word must match: 11 has "Été" but not "urgent". A tag must also match
            // as a whole, so "bill" does not find "billing".
            w.filter("tag:ÉTÉ tag:urgent", 1);
            QCOMPARE(w.numbers(), QStringList{"22"});
            w.filter("tag:bill", 1);
            QCOMPARE(w.rows(), 0);
            w.filter("", 1);

            // A refresh reads them again from the files.
            QTest::mouseClick(w.window->findChild<QPushButton*>("btnRefreshRecordList"), Qt::LeftButton);
            QCOMPARE(w.tagsOf("11"), QString("billing, Été"));
        }
        // And so does the next start.
        RecordingsWindow again;
        // The first window was destroyed with its block, so this one has to load the tags from the
        // files.
        again.started(3);
        again.filter("tag:billing", 0);
        QCOMPARE(again.numbers(), (QStringList{"22", "11"}));
    }

    void aDamagedNotesFileIsShownAndReplacedOnlyWhenTheUserSaysSo()
    {
        TempAppFolder folder;
        const std::string recording = Recording("11");
        // Cut off inside a string, with no closing quote or brace, so it cannot be parsed as JSON.
        const std::string damaged = "{\"note\": \"half a note";
        WriteFile(GetNotesFileName(recording), damaged);
        Recording("22");
        RecordingsWindow w;
        w.started(2);
        QCOMPARE(w.tagsOf("11"), QString("notes damaged"));
        QVERIFY(w.toolTip(w.rowOf("11"), RecordsTableModel::ColumnTags).startsWith("The notes file cannot be read: "));

        MessageBoxRecorder boxes;
        w.select({"11"});
        w.notes([&](NotesDialog& dialog) {
            QVERIFY(dialog.findChild<QLabel*>("lblNotesProblem")->isVisibleTo(&dialog));
            Tags(dialog)->setText("new");
            // The first accept is answered No: the dialog stays open and the file keeps its bytes.
            // Only the second, answered Yes, replaces it, which makes two boxes in all.
            dialog.accept(); // No, the default
            QVERIFY(dialog.isVisible());
            QCOMPARE(ReadFile(GetNotesFileName(recording)), damaged);
            boxes.answerNext(QMessageBox::Yes);
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        QCOMPARE(boxes.boxes().size(), size_t(2));
        QVERIFY(boxes.boxes()[0].text.startsWith("The notes file is damaged ("));
        QCOMPARE(ReadNotes(recording).notes().tags, std::vector<std::string>{"new"});
        QCOMPARE(w.tagsOf("11"), QString("new"));

        // Tags for several pass a damaged file by and say so.
        WriteFile(GetNotesFileName(recording), damaged);
        boxes.clear();
        w.select({"11", "22"});
        w.notes([](NotesDialog& dialog) {
            Tags(dialog)->setText("later");
            dialog.accept();
        });
        QCOMPARE(ReadFile(GetNotesFileName(recording)), damaged);
        QCOMPARE(w.tagsOf("22"), QString("later"));
        // One message covers the whole batch and 22 is still tagged; the damaged file does not
        // stop the others.
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(boxes.boxes()[0].text.contains("are damaged and were left as they are"));
    }
};

QTEST_MAIN(RecordingNotesTest)
#include "RecordingNotesTest.moc"
