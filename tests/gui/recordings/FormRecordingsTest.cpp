/*
 * Drives the recordings window against real files in a temporary application folder and checks
 * what its table, labels, menu, questions and stored settings show. A test typically writes
 * recordings, transcriptions and contacts first, then creates the window, waits for the start-up
 * scan, and acts through header clicks, the filter, menu actions or keys. A small fixture reaches
 * the controls by object name and turns model data into lists that compare in one step. Settings
 * and contacts belong to the process, not to a window, so they are put back to defaults before and
 * after each test. Helpers that answer questions, catch opened files or receive deleted recordings
 * have to exist before the action that needs them.
 */
#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"
#include "UrlCatcher.h"

#include "Command.h"
#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TempTrash.h"
#include "core/settings/Settings.h"
#include "core/audio/AudioFileFactory.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"
#include "gui/widgets/ArrowImages.h"
#include "core/contacts/Contacts.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "ProgramJobRun.h"
#include "gui/transcription/FormTranscription.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

namespace {

// Upper limit for the polling in started(). The start-up timer is set to 500 ms, so this leaves
// six times that for a busy machine, and the wait ends as soon as the timer has fired.
constexpr int kStartupWaitMs = 3000;

// The window under test with its controls found by name.
struct RecordingsWindow {
    // Construction starts the start-up timer and reads the stored settings, so a test sets those
    // up before it declares this object. Declared after the TempAppFolder, the window is also
    // destroyed before the folder, since locals go in reverse order.
    std::unique_ptr<TfrmRecordings> window = std::make_unique<TfrmRecordings>();

    // The lookups go by object name and their results are used unchecked. Renaming a control in
    // the window therefore means renaming it here and in the tests that call findChild themselves.
    QTableView* table() const { return window->findChild<QTableView*>("lvRecords"); }
    QAbstractItemModel* model() const { return table()->model(); }
    QHeaderView* header() const { return table()->horizontalHeader(); }
    QLineEdit* filter() const { return window->findChild<QLineEdit*>("edFilter"); }
    QComboBox* mode() const { return window->findChild<QComboBox*>("cbTranscriptionFilter"); }
    QString label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
    QAction* item(const char* name) const { return window->findChild<QAction*>(name); }
    // Counts the rows the view offers now. A filter lowers the number, although the hidden
    // recordings are still in the folder.
    int rows() const { return model()->rowCount(); }

    // Without a role, data() answers with the display text, so a column that shows a picture alone
    // reads as an empty string here.
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    QStringList column(int column) const
    {
        // Built from top to bottom, so comparing the list with an expected one checks the sort
        // order as well as the contents.
        QStringList texts;
        for (int row = 0; row < rows(); ++row)
            texts << cell(row, column);
        return texts;
    }
    QStringList numbers() const { return column(RecordsTableModel::ColumnNumber); }
    int headerImage(int column) const
    {
        // The model gives the arrow as a number under its own role. A column without an arrow
        // gives -1, which is the value the start-up test expects for the whole header before the
        // scan.
        return model()->headerData(column, Qt::Horizontal, RecordsTableModel::ImageIndexRole).toInt();
    }
    std::vector<int> headerImages() const
    {
        // Comparing one entry for each column shows two things at once: the sorted column has its
        // arrow, and no arrow was left behind on another one.
        std::vector<int> images;
        for (int column = 0; column < RecordsTableModel::ColumnCount; ++column)
            images.push_back(headerImage(column));
        return images;
    }

    // Needed before header clicks and width checks, which depend on a laid-out window. A failed
    // QVERIFY in a helper marks the test as failed but returns from the helper alone, so the
    // calling test goes on to its next line.
    void show()
    {
        window->resize(900, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Waits for the start-up scan.
    void started(int expectedRows)
    {
        // The polling runs the event loop, without which the timer could not fire. The row count
        // is compared directly afterwards, so the scan has to be finished by the time the timer
        // reads as inactive.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        // The expected number is what passes the filter, not what is in the folder: with a text
        // typed before the scan, a folder of four calls can be started with 2.
        QCOMPARE(rows(), expectedRows);
    }
    void clickHeader(int column)
    {
        // The middle of the section is used because a press near its edge would grab the resize
        // handle instead of sorting. A section at 100 that is 60 wide is clicked at 130. The click
        // goes to the viewport, where a header receives its mouse events.
        const int x = header()->sectionViewportPosition(column) + header()->sectionSize(column) / 2;
        QTest::mouseClick(header()->viewport(), Qt::LeftButton, {}, QPoint(x, header()->height() / 2));
    }
    void select(std::initializer_list<int> selectedRows)
    {
        // Clearing first makes each call replace the selection. The rows are then added one by one
        // in the order given, which lets a test select out of order. The current index stays where
        // it was, so a test of the keyboard has to set it separately.
        table()->clearSelection();
        for (const int row : selectedRows)
            table()->selectionModel()->select(
                model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Gives the first match, or -1 when the number is not shown. Rows move with sorting, filtering
    // and deleting, so tests look a call up again instead of keeping its row, and give their calls
    // different numbers.
    int rowOfNumber(const QString& number) const { return numbers().indexOf(number); }
};

// Takes its list by value, so the caller's own stays as it was. Used where the order is not what
// is being tested; duplicates survive the sort and still make a comparison fail.
QStringList Sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

void ResetProcessState()
{
    // The window writes its filter mode, sort and column widths into these settings as they
    // change. Without the reset, one test's header click would decide how the next test's list is
    // sorted at start-up.
    appSettings = Settings();
    appContacts.setEntries({});
    appContacts.fileName.clear();
}

void WriteContacts(const std::string& name, const std::string& json)
{
    // An existing file of that name is replaced, which is how tests change a contact between two
    // scans. Callers have a TempAppFolder alive at this point.
    WriteFile(GetExecutableDir() + "/" + name, json);
}

// Four calls that exercise every filter mode: meta data, mono text, stereo
// local and remote text, and a call without any transcription.
void WriteFilterCatalogue()
{
    WriteContacts("demo_contacts.json", R"({"Contacts": [
        {"description": "ABC Ltd", "uri": "123"},
        {"description": "Bob Stone", "uri": "200"}]})");
    // The third argument is the direction: "1" is an incoming call and "0" an outgoing one, as the
    // tooltip test reads them back.
    const std::string abc = WriteRecording(RecordingName("20240105", "101500", "1", "123", ".wav"));
    WriteTranscription(abc, "MONO", { { 0, 2500, "Hello there, about the quarterly report." } });
    const std::string bob = WriteRecording(RecordingName("20240106", "111500", "0", "sip:200@pbx.example", ".wav"));
    // "L" holds the local side and "R" the other party. Each has words of its own, "morning" and
    // "invoice", so a search hit tells which side was read.
    WriteTranscription(bob, "L", { { 0, 1000, "Good morning." } });
    WriteTranscription(bob, "R", { { 500, 2000, "The invoice is late." } });
    // Having neither a contact nor a transcription, this call can be found by its date, number or
    // an empty filter, but not in a mode that searches transcripts alone.
    WriteRecording(RecordingName("20240201", "090000", "1", "555", ".ogg"));
    const std::string other = WriteRecording(RecordingName("20240202", "120000", "0", "777", ".wav"));
    WriteTranscription(other, "L", { { 0, 1500, "See you tomorrow." } });
    // "Hello" stands in the mono text of 123 and in the other party's text of 777. That one word
    // therefore separates the modes: both calls for all text, 123 for the local side, 777 for the
    // other side.
    WriteTranscription(other, "R", { { 0, 1200, "Hello from the other side." } });
}

// The names come in whatever order the directory listing delivers them, so callers sort the result
// before comparing it, or look at its size alone.
std::vector<std::string> FolderOrder()
{
    std::vector<std::string> names;
    ListDirectory(RecordingsFolder(), [&](const DirectoryEntry& entry) { names.push_back(entry.name); });
    return names;
}

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it. A slot
// ending in _data fills the table for the test of the same name, which then runs once for each
// row, again between init() and cleanup().
class FormRecordingsTest : public QObject {
    Q_OBJECT

    // Deleted recordings go to a trash of the test's own.
    std::unique_ptr<TempTrash> trash;

private Q_SLOTS:
    // Resets before the test as well as after it, so the first test too starts from default
    // settings, and the trash is in place before any window can delete something.
    void init()
    {
        ResetProcessState();
        trash = std::make_unique<TempTrash>();
    }
    // Runs after a failed check too. The test's locals, its window and folder among them, are gone
    // by now, so the trash outlives the window that used it.
    void cleanup()
    {
        ResetProcessState();
        trash.reset();
    }

    void startupScanRunsHalfASecondAfterCreation()
    {
        TempAppFolder folder;
        // The numbers repeat month and day, and the files are not written in date order. The
        // expected list 302, 301, 229 can thus come from sorting by time, across the end of a leap
        // year's February.
        WriteRecording(RecordingName("20240301", "080000", "1", "301", ".wav"));
        WriteRecording(RecordingName("20240302", "080000", "0", "302", ".wav"));
        WriteRecording(RecordingName("20240229", "080000", "1", "229", ".ogg"));
        RecordingsWindow w;
        auto* startup = w.window->findChild<QTimer*>("tmrStartup");
        QCOMPARE(startup->interval(), 500);
        QVERIFY(startup->isActive());
        // Creating the window reads nothing yet: the table is empty and no column has an arrow
        // until the timer fires.
        QCOMPARE(w.rows(), 0);
        QCOMPARE(w.label("lblItemsCount"), QString("0"));
        // This is the text before the first scan, without a decimal. Once the list has been read,
        // an empty view shows "0.0 MB" instead, as countAndSizeLabelsFollowTheView() checks.
        QCOMPARE(w.label("lblItemsSize"), QString("0 MB"));
        QCOMPARE(w.headerImages(), std::vector<int>(RecordsTableModel::ColumnCount, -1));

        // 300 ms lies well inside the 500 ms interval, so rows at this point would mean that the
        // scan ran too early.
        QTest::qWait(300);
        QCOMPARE(w.rows(), 0);
        w.started(3);

        // Timestamp shows the descending arrow, and the rows stand in that
        // order: the newest call on top.
        std::vector<int> expectedImages(RecordsTableModel::ColumnCount, -1);
        expectedImages[RecordsTableModel::ColumnTimestamp] = ArrowImages::ArrowDown;
        QCOMPARE(w.headerImages(), expectedImages);
        QCOMPARE(w.numbers(), QStringList({ "302", "301", "229" }));
        QCOMPARE(w.label("lblItemsCount"), QString("3"));

        // The timer runs once.
        QTest::qWait(600);
        // The 600 ms exceed the interval, so a repeating timer would have fired again by now.
        // Start-up sorts as a header click does, and a second click on the same column would have
        // turned the arrow.
        QCOMPARE(w.headerImage(RecordsTableModel::ColumnTimestamp), int(ArrowImages::ArrowDown));
    }

    void columnsHaveTheirHeadersWidthsAndTexts()
    {
        TempAppFolder folder;
        // The four recordings cover the four states of the Transcription column: mono, both sides,
        // none and a single side. Each has a different byte count, and the Size cell is expected
        // to show exactly that number.
        const std::string mono = WriteRecording(RecordingName("20240131", "154502", "1", "123", ".wav"), 2048);
        WriteTranscription(mono, "MONO", { { 0, 1000, "Hi." } });
        const std::string stereo = WriteRecording(RecordingName("20240131", "160000", "0", "456", ".ogg"), 4096);
        WriteTranscription(stereo, "L", { { 0, 1000, "Hi." } });
        WriteTranscription(stereo, "R", { { 0, 1000, "Hello." } });
        const std::string none = WriteRecording(RecordingName("20240131", "170000", "2", "789", ".wav"), 512);
        const std::string half = WriteRecording(RecordingName("20240131", "180000", "1", "321", ".ogg"), 1024);
        WriteTranscription(half, "R", { { 0, 1000, "Hello." } });
        RecordingsWindow w;
        w.show();
        w.started(4);

        const QStringList headers { "Dir", "Date and time", "Number", "Contact name", "File name", "Type",
            "Transcription", "Size", "Tags", "Folder", "Duration" };
        // The count is checked first, so the loop below covers every column and a column added to
        // the model fails here rather than going unnoticed.
        QCOMPARE(w.model()->columnCount(), int(headers.size()));
        for (int column = 0; column < headers.size(); ++column)
            QCOMPARE(w.model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        // The narrow columns' headers fit them; the arrows' column says what it shows.
        for (const int column : { 1, 5 })
            QVERIFY2(w.table()->horizontalHeader()->fontMetrics().horizontalAdvance(headers[column]) + 6
                    <= w.header()->sectionSize(column),
                qPrintable(headers[column]));
        // The heading "Dir" is cut short to suit a column 26 pixels wide, so the tooltip has to
        // carry the full meaning.
        QCOMPARE(w.model()->headerData(RecordsTableModel::ColumnDir, Qt::Horizontal, Qt::ToolTipRole).toString(),
            QString("Direction of the call"));
        // Column 4 is the file name, hidden by a width of 0 but still in the model for copying,
        // opening and deleting. Columns whose width depends on the font or on stretching are
        // checked separately below.
        const std::vector<std::pair<int, int>> widths { { 0, 26 }, { 4, 0 }, { 5, 40 }, { 6, 80 }, { 7, 60 } };
        for (const auto& [column, width] : widths)
            QCOMPARE(w.header()->sectionSize(column), width);
        // At least its design width, and wide enough for a PBX's SIP address.
        QVERIFY(w.header()->sectionSize(RecordsTableModel::ColumnNumber)
            >= std::max(100, w.table()->fontMetrics().horizontalAdvance("sip:+4930123456@pbx.example.org")));
        // At least its design width, and wide enough for a whole timestamp.
        const int timestampWidth = w.header()->sectionSize(RecordsTableModel::ColumnTimestamp);
        // Two checks, because the font decides which one matters: with a small font the design
        // width is the larger, with a large one the text is.
        QVERIFY(timestampWidth >= 120);
        QVERIFY(timestampWidth > w.table()->fontMetrics().horizontalAdvance("2024-01-31 15:45:02"));
        // This column takes the width the others leave, so it has no fixed number to compare.
        QCOMPARE(w.header()->sectionResizeMode(RecordsTableModel::ColumnContactName), QHeaderView::Stretch);

        struct Expected {
            std::string path;
            QString timestamp, number, ext, transcription, size;
        };
        const std::vector<Expected> expected {
            { mono, "2024-01-31 15:45:02", "123", ".wav", "mono", "2048" },
            { stereo, "2024-01-31 16:00:00", "456", ".ogg", "stereo", "4096" },
            { none, "2024-01-31 17:00:00", "789", ".wav", "", "512" },
            { half, "2024-01-31 18:00:00", "321", ".ogg", "one side", "1024" },
        };
        for (const Expected& record : expected) {
            // Looked up by number because the table lists the newest call first, while the
            // expected records run from the oldest to the newest.
            const int row = w.rowOfNumber(record.number);
            QVERIFY(row >= 0);
            // The hidden Filename column still holds the full path.
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnFilename), QString::fromStdString(record.path));
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnTimestamp), record.timestamp);
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnExt), record.ext);
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnTranscription), record.transcription);
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnSize), record.size);
            // The direction is drawn as an icon and has no text. Its picture and tooltip are
            // checked in tests of their own.
            QCOMPARE(w.cell(row, RecordsTableModel::ColumnDir), QString());
        }
        // Half a pair says which half, and fits its column.
        QCOMPARE(w.model()->index(w.rowOfNumber("321"), RecordsTableModel::ColumnTranscription).data(Qt::ToolTipRole),
            QVariant("Only the right side (the other party) has a transcription, so the filter does not search it; "
                     "transcribe the recording again for both sides."));
        QVERIFY(w.table()->fontMetrics().horizontalAdvance("one side") + 8
            < w.header()->sectionSize(RecordsTableModel::ColumnTranscription));
        // Whole rows and several at a time: the copy and delete actions work on the selected rows,
        // and deleting several calls at once depends on it.
        QCOMPARE(w.table()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(w.table()->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void directionColumnShowsArrowImages()
    {
        TempAppFolder folder;
        // Three calls at the same second that differ in direction and number. A direction of "2"
        // is neither incoming nor outgoing and is expected to show no arrow.
        WriteRecording(RecordingName("20240131", "154502", "1", "111", ".wav"));
        WriteRecording(RecordingName("20240131", "154502", "0", "222", ".wav"));
        WriteRecording(RecordingName("20240131", "154502", "2", "333", ".wav"));
        // A name that does not follow the pattern is still listed, which is why four rows are
        // awaited. It has no number to look it up by, so the loop below leaves it out.
        WriteRecording("not-a-call.wav");
        RecordingsWindow w;
        w.started(4);
        const std::vector<std::pair<QString, int>> expected { { "111", ArrowImages::ArrowDown },
            { "222", ArrowImages::ArrowUp }, { "333", ArrowImages::None } };
        for (const auto& [number, image] : expected) {
            const QModelIndex cell = w.model()->index(w.rowOfNumber(number), RecordsTableModel::ColumnDir);
            // The index and the icon are compared separately, because the header and the cells
            // share the image numbers while the view paints the icon. A direction without an arrow
            // must give a null icon.
            QCOMPARE(cell.data(RecordsTableModel::ImageIndexRole).toInt(), image);
            QCOMPARE(cell.data(Qt::DecorationRole).value<QIcon>().isNull(), image == ArrowImages::None);
        }
    }

    void arrowImagesPointTheirWay()
    {
        const ArrowImages images;
        QVERIFY(images.icon(ArrowImages::None).isNull());
        // Each icon is drawn at 16 by 16 pixels and measured row by row, so the test holds for any
        // drawing whose head is its widest part.
        for (const int index : { ArrowImages::ArrowDown, ArrowImages::ArrowUp }) {
            const QImage image = images.icon(index).pixmap(16, 16).toImage();
            // The thresholds below, 10 pixels of width and row 8 as the middle, make sense at this
            // size only.
            QCOMPARE(image.size(), QSize(16, 16));
            // The head is the widest part of the arrow: at the bottom for
            // the down arrow, at the top for the up arrow.
            int widestRow = -1;
            // With "greater than", the first of several equally wide rows is kept. A fully
            // transparent image leaves the row at -1 and the width at 0, and fails at the check
            // for 10.
            int widest = 0;
            for (int y = 0; y < image.height(); ++y) {
                int opaque = 0;
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Half-transparent pixels from smoothed edges are left out, so they neither
                    // widen a row nor fail the darkness check.
                    if (pixel.alpha() > 128) {
                        QVERIFY(pixel.lightness() < 40);
                        ++opaque;
                    }
                }
                if (opaque > widest) {
                    widest = opaque;
                    widestRow = y;
                }
            }
            // Rows 0 to 7 are the top half and 8 to 15 the bottom half. The minimum width makes
            // sure that an arrow head was found and not just the shaft.
            QVERIFY(widest >= 10);
            if (index == ArrowImages::ArrowDown)
                QVERIFY2(widestRow >= 8, qPrintable(QString::number(widestRow)));
            else
                QVERIFY2(widestRow < 8, qPrintable(QString::number(widestRow)));
        }
    }

    void headerClicksToggleTheDirectionAndMoveTheArrow()
    {
        TempAppFolder folder;
        // Size, date and number are mixed so that each gives an order of its own when sorted
        // downwards: 2, 1, 3 by size, 3, 1, 2 by date and 3, 2, 1 by number.
        WriteRecording(RecordingName("20240101", "100000", "1", "2", ".wav"), 3000);
        WriteRecording(RecordingName("20240103", "100000", "1", "3", ".wav"), 1000);
        WriteRecording(RecordingName("20240102", "100000", "1", "1", ".wav"), 2000);
        RecordingsWindow w;
        w.show();
        w.started(3);

        // The steps run on one window, so each starts from the state the last one left. A first
        // click on a column sorts it downwards and another click turns it round.
        struct Step {
            int column;
            int image;
            QStringList numbers;
        };
        const std::vector<Step> steps {
            { RecordsTableModel::ColumnSize, ArrowImages::ArrowDown, { "2", "1", "3" } }, // largest first
            { RecordsTableModel::ColumnSize, ArrowImages::ArrowUp, { "3", "1", "2" } },
            { RecordsTableModel::ColumnSize, ArrowImages::ArrowDown, { "2", "1", "3" } },
            { RecordsTableModel::ColumnTimestamp, ArrowImages::ArrowDown, { "3", "1", "2" } }, // newest first
            { RecordsTableModel::ColumnNumber, ArrowImages::ArrowDown, { "3", "2", "1" } },
            { RecordsTableModel::ColumnNumber, ArrowImages::ArrowUp, { "1", "2", "3" } },
        };
        // The step back to Timestamp shows that a column starts downwards again when it is
        // returned to. It was last sorted downwards too, so a remembered direction that merely
        // toggled would give the upward arrow.
        for (const Step& step : steps) {
            w.clickHeader(step.column);
            std::vector<int> images(RecordsTableModel::ColumnCount, ArrowImages::None);
            images[step.column] = step.image;
            QCOMPARE(w.headerImages(), images);
            QCOMPARE(w.numbers(), step.numbers);
        }
        QCOMPARE(w.model()
                     ->headerData(RecordsTableModel::ColumnNumber, Qt::Horizontal, Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull(),
            false);
    }

    void sortingIsStableAcrossColumns()
    {
        TempAppFolder folder;
        // Two pairs of contacts share a name, so sorting by name leaves ties that the previous
        // order has to settle.
        WriteContacts("office_contacts.json", R"({"Contacts": [
            {"description": "Alpha", "uri": "1"}, {"description": "Alpha", "uri": "2"},
            {"description": "Beta", "uri": "3"}, {"description": "Beta", "uri": "4"}]})");
        // By date the calls run 3, 2, 4, 1, which matches neither the order of writing nor the
        // numbers.
        WriteRecording(RecordingName("20240104", "100000", "1", "1", ".wav"));
        WriteRecording(RecordingName("20240101", "100000", "1", "3", ".wav"));
        WriteRecording(RecordingName("20240103", "100000", "1", "4", ".wav"));
        WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(4);

        // Start-up has already sorted this column downwards, so a single click turns it to the
        // oldest call first.
        w.clickHeader(RecordsTableModel::ColumnTimestamp); // after start-up's click: ascending
        QCOMPARE(w.headerImage(RecordsTableModel::ColumnTimestamp), int(ArrowImages::ArrowUp));
        QCOMPARE(w.numbers(), QStringList({ "3", "2", "4", "1" }));
        // Each contact's calls keep the timestamp order of the previous sort.
        w.clickHeader(RecordsTableModel::ColumnContactName);
        QCOMPARE(w.column(RecordsTableModel::ColumnContactName), QStringList({ "Beta", "Beta", "Alpha", "Alpha" }));
        QCOMPARE(w.numbers(), QStringList({ "3", "4", "2", "1" }));
        w.clickHeader(RecordsTableModel::ColumnContactName);
        // Turning the direction swaps the two groups but not the calls inside them: 2 stays before
        // 1 and 3 before 4. Reversing the finished list instead would give 1, 2, 4, 3.
        QCOMPARE(w.numbers(), QStringList({ "2", "1", "3", "4" }));
    }

    void filterSearchesPerMode_data()
    {
        // The names and types here have to agree with the QFETCH lines of the test. The mode is
        // the index in the combo box, 0 to 6.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("numbers");
        const QString bob = "sip:200@pbx.example";
        QTest::newRow("empty text lists all, also in a text mode")
            << 6 << "" << QStringList { "123", bob, "555", "777" };
        // The filter works on the timestamp as displayed, with hyphens, not on the 20240105 of the
        // file name. The other two calls are from February.
        QTest::newRow("meta: timestamp as typed") << 0 << "2024-01" << QStringList { "123", bob };
        QTest::newRow("meta: contact in any case") << 0 << "abc" << QStringList { "123" };
        QTest::newRow("meta: contact upper case") << 0 << "STONE" << QStringList { bob };
        QTest::newRow("meta: number") << 0 << "pbx" << QStringList { bob };
        // The contact is "ABC Ltd" with nothing after it, so the text with its space matches
        // nothing. Trimming the filter would find the call.
        QTest::newRow("meta: trailing space counts") << 0 << "Ltd " << QStringList {};
        QTest::newRow("meta only ignores transcripts") << 0 << "hello" << QStringList {};
        QTest::newRow("meta + all text") << 1 << "hello" << QStringList { "123", "777" };
        // The word stands in the other party's text alone, so the mode for all text has to read
        // both sides.
        QTest::newRow("meta + all text, remote only") << 1 << "invoice" << QStringList { bob };
        QTest::newRow("meta + local text") << 2 << "hello" << QStringList { "123" };
        QTest::newRow("meta + 2nd party text") << 3 << "hello" << QStringList { "777" };
        // "123" is a number and stands in no transcript, so a hit proves that this mode still
        // searches the call data.
        QTest::newRow("meta + 2nd party text keeps meta") << 3 << "123" << QStringList { "123" };
        // Each timestamp contains 2024 but no transcript does, so an empty result shows that the
        // call data is left out.
        QTest::newRow("all text skips meta") << 4 << "2024" << QStringList {};
        QTest::newRow("all text") << 4 << "morning" << QStringList { bob };
        // A mono transcription counts as the local side. That is why 123 is found here, and 777,
        // whose "Hello" was said by the other party, is not.
        QTest::newRow("local text in any case") << 5 << "Hello" << QStringList { "123" };
        QTest::newRow("2nd party text") << 6 << "hello" << QStringList { "777" };
        // The word is in the catalogue's mono text only. It cannot be told there who spoke, and
        // the mode for the other side leaves such texts out.
        QTest::newRow("2nd party text never a mono one") << 6 << "quarterly" << QStringList {};
    }

    void filterSearchesPerMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, numbers);
        TempAppFolder folder;
        WriteFilterCatalogue();
        RecordingsWindow w;
        w.started(4);
        w.mode()->setCurrentIndex(mode);
        // The choice reaches the settings at once, without closing the window or typing a text.
        QCOMPARE(int(appSettings.recordings.transcriptionFilter), mode);
        w.filter()->setText(text);
        // Sorted on both sides because this test is about which calls are found. The label is then
        // held to the same number, so it has to count the filtered view.
        QCOMPARE(Sorted(w.numbers()), Sorted(numbers));
        QCOMPARE(w.label("lblItemsCount"), QString::number(numbers.size()));
    }

    void changingTheModeReappliesTheFilter()
    {
        TempAppFolder folder;
        WriteFilterCatalogue();
        RecordingsWindow w;
        w.started(4);
        QCOMPARE(w.mode()->currentIndex(), 1); // the default mode
        w.filter()->setText("hello");
        // The text stays the same from here on. Each later change in the rows comes from the mode
        // alone: 1 finds both calls, 6 just the other party's words, and 0 no longer looks at
        // transcripts.
        QCOMPARE(Sorted(w.numbers()), QStringList({ "123", "777" }));
        w.mode()->setCurrentIndex(6);
        QCOMPARE(int(appSettings.recordings.transcriptionFilter), 6);
        QCOMPARE(w.numbers(), QStringList({ "777" }));
        w.mode()->setCurrentIndex(0);
        QCOMPARE(w.numbers(), QStringList());
    }

    void storedModeIsTheOneShown_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("4") << 4 << 4;
        QTest::newRow("6") << 6 << 6;
        // With seven entries, 6 is the last index. A stored 9 selects nothing, and the test below
        // expects that the settings still hold 9 afterwards.
        QTest::newRow("out of range: none") << 9 << -1;
    }

    void storedModeIsTheOneShown()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        TempAppFolder folder;
        // Set before the window is created, because the combo box is filled from the settings
        // during construction. No scan is awaited for the same reason.
        appSettings.recordings.transcriptionFilter = static_cast<int8_t>(stored);
        RecordingsWindow w;
        QCOMPARE(w.mode()->count(), 7);
        const QStringList names { "Call details", "Details and transcripts", "Details and my side",
            "Details and the other side", "Transcripts", "My side", "The other side" };
        for (int mode = 0; mode < names.size(); ++mode)
            QCOMPARE(w.mode()->itemText(mode), names[mode]);
        QCOMPARE(w.mode()->currentIndex(), shown);
        // Selecting the entry must not write back. Otherwise opening the window would replace a
        // stored value that has no entry of its own with -1.
        QCOMPARE(int(appSettings.recordings.transcriptionFilter), stored);
    }

    void countAndSizeLabelsFollowTheView()
    {
        TempAppFolder folder;
        for (const char* number : { "1", "2", "3" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"), 1048576);
        // Three files of 1 MiB and one of half a MiB add up to 3670016 bytes, shown as 3.5 MB. The
        // filter for January drops the half, which leaves 3.0 MB.
        WriteRecording(RecordingName("20240201", "100000", "1", "4", ".wav"), 524288);
        RecordingsWindow w;
        w.started(4);
        QCOMPARE(w.label("lblItemsCount"), QString("4"));
        QCOMPARE(w.label("lblItemsSize"), QString("3.5 MB"));
        w.filter()->setText("2024-01");
        QCOMPARE(w.label("lblItemsCount"), QString("3"));
        QCOMPARE(w.label("lblItemsSize"), QString("3.0 MB"));
        w.filter()->setText("no such call");
        QCOMPARE(w.label("lblItemsCount"), QString("0"));
        QCOMPARE(w.label("lblItemsSize"), QString("0.0 MB"));
    }

    void sizeLabelUsesTheLocaleSeparator()
    {
        TempAppFolder folder;
        WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"), 1572864);
        // A default-constructed QLocale is a copy of the current default, kept here so that it can
        // be put back.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        RecordingsWindow w;
        w.started(1);
        // The text is fetched and the locale restored before the comparison. A failing QCOMPARE
        // returns at once and would otherwise leave the German locale set for the tests that
        // follow.
        const QString size = w.label("lblItemsSize");
        QLocale::setDefault(previous);
        QCOMPARE(size, QString("1,5 MB"));
    }

    void formatItemsSize_data()
    {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0ULL << "0.0 MB";
        QTest::newRow("three MiB") << 3145728ULL << "3.0 MB";
        // 1100000 divided by 1048576 is about 1.049, which rounds to 1.0. Dividing by a million
        // would show 1.1 instead.
        QTest::newRow("rounded to a tenth") << 1100000ULL << "1.0 MB";
        // 5 GiB do not fit into 32 bits, so this also fails if the sum is cut down to them. The
        // result has four digits and no grouping sign.
        QTest::newRow("beyond 4 GiB, no grouping") << 5368709120ULL << "5120.0 MB";
        // The product is worked out in unsigned 64-bit numbers. Eight digits must come out in
        // full, not in exponent form.
        QTest::newRow("eight digits") << 12345678ULL * 1048576ULL << "12345678.0 MB";
    }

    void formatItemsSize()
    {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(TfrmRecordings::FormatItemsSize(bytes), text);
    }

    void copyTakesTheTopmostSelectedRow()
    {
        TempAppFolder folder;
        for (const char* number : { "100", "200", "sip:300@pbx", "400", "500" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(5);
        QClipboard* clipboard = QApplication::clipboard();

        // A known text on the clipboard shows that copying with nothing selected leaves it alone
        // instead of emptying it.
        clipboard->setText("untouched");
        w.item("miCopyNumber")->trigger();
        w.item("miPopupRecordsCopy")->trigger();
        QCOMPARE(clipboard->text(), QString("untouched"));

        // Row 4 is selected first, but row 1 stands highest and is the one to be copied. The order
        // of selecting must not matter.
        w.select({ 4, 1, 3 });
        w.item("miCopyNumber")->trigger();
        QCOMPARE(clipboard->text(), w.cell(1, RecordsTableModel::ColumnNumber));
        w.item("miPopupRecordsCopy")->trigger();
        // The path comes from the hidden file name column, so it is complete and starts with the
        // application folder.
        QCOMPARE(clipboard->text(), w.cell(1, RecordsTableModel::ColumnFilename));
        QVERIFY(clipboard->text().startsWith(QString::fromStdString(folder.path()) + "/recordings/"));
    }

    void openPassesTheFileToTheDefaultApplication()
    {
        TempAppFolder folder;
        const std::string path = WriteRecording(RecordingName("20240101", "100000", "1", "100", ".ogg"));
        RecordingsWindow w;
        w.started(1);
        // Created before the first trigger, so that the catcher is in place for both. The first
        // has no selection and must open nothing; the second must pass on exactly one file.
        UrlCatcher catcher("file");
        w.item("miOpenFileInDefaultPlayer")->trigger();
        QCOMPARE(catcher.urls().size(), size_t(0));
        w.select({ 0 });
        w.item("miOpenFileInDefaultPlayer")->trigger();
        QCOMPARE(catcher.urls().size(), size_t(1));
        QCOMPARE(catcher.urls()[0], QUrl::fromLocalFile(QString::fromStdString(path)));
    }

    void popupMenuEnablesShowTranscriptionOnlyWithOne()
    {
        TempAppFolder folder;
        const std::string mono = WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        WriteTranscription(mono, "MONO", { { 0, 1000, "Hello." } });
        const std::string stereo = WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        WriteTranscription(stereo, "L", { { 0, 1000, "Hello." } });
        WriteTranscription(stereo, "R", { { 0, 1000, "Hi." } });
        // Just one side exists. Such a half counts as no transcription to show, so the menu item
        // has to stay disabled for it.
        const std::string half = WriteRecording(RecordingName("20240103", "100000", "1", "3", ".wav"));
        WriteTranscription(half, "L", { { 0, 1000, "Only one side." } });
        RecordingsWindow w;
        w.show();
        w.started(3);
        auto* menu = w.window->findChild<QMenu*>("popupRecords");
        // The list is in menu order, so moving an entry fails the test as surely as renaming one.
        // The ampersands mark the access keys.
        const QStringList captions { "&Copy number", "Copy &file name", "&Open in the default player",
            "&Transcribe recording", "&Show transcription", "&Notes\u2026", "&Delete selected recordings" };
        QCOMPARE(menu->actions().size(), captions.size());
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(menu->actions()[i]->text(), captions[i]);

        const std::vector<std::pair<QString, bool>> cases { { "", false }, { "1", true }, { "2", true },
            { "3", false } };
        for (const auto& [number, enabled] : cases) {
            if (number.isEmpty())
                w.table()->clearSelection();
            else
                w.select({ w.rowOfNumber(number) });
            // popup() returns at once, unlike exec(), which would block until the menu is closed.
            // The items can so be read while the menu is open.
            menu->popup(QPoint(10, 10));
            QCOMPARE(w.item("miShowFileTranscription")->isEnabled(), enabled);
            // These stay enabled even with nothing selected, which is the first case.
            for (const char* always : { "miCopyNumber", "miPopupRecordsCopy", "miOpenFileInDefaultPlayer",
                     "miTranscribeFile", "miDeleteFiles" })
                QVERIFY(w.item(always)->isEnabled());
            menu->hide();
        }
    }

    void deleteRemovesExactlyTheSelectedRecordsOfASortedFilteredView()
    {
        TempAppFolder folder;
        std::vector<std::string> recordings;
        std::vector<std::string> transcriptions;
        // March calls are shown, April calls hidden by the filter.
        const std::vector<std::pair<const char*, const char*>> calls { { "20240301", "15" }, { "20240401", "11" },
            { "20240302", "17" }, { "20240303", "12" }, { "20240402", "18" }, { "20240304", "14" },
            { "20240305", "16" }, { "20240403", "13" } };
        for (const auto& [date, number] : calls) {
            recordings.push_back(WriteRecording(RecordingName(date, "100000", "1", number, ".wav")));
            transcriptions.push_back(WriteTranscription(recordings.back(), "MONO", { { 0, 900, "Hello." } }));
        }
        RecordingsWindow w;
        w.show();
        w.started(8);
        // Sorting and filtering together make the view differ from the full list. Rows 0 and 4 are
        // calls 17 and 12 here, but 18 and 14 in the unfiltered order, so deleting by the wrong
        // row numbers would show.
        w.clickHeader(RecordsTableModel::ColumnNumber);
        w.filter()->setText("2024-03");
        QCOMPARE(w.numbers(), QStringList({ "17", "16", "15", "14", "12" }));

        MessageBoxRecorder boxes;
        // The answer is set before the action is triggered, because the question is modal and the
        // trigger does not return until it has been answered.
        boxes.answerNext(QMessageBox::Yes);
        w.select({ 0, 4 });
        w.item("miDeleteFiles")->trigger();
        QCOMPARE(boxes.boxes().size(), size_t(1));
        const MessageBoxRequest& question = boxes.boxes()[0];
        QCOMPARE(question.title, QString("Recordings"));
        QCOMPARE(question.text,
            QString("Delete the 2 selected recordings?\nThey go to the trash; their transcriptions stay."));
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        // No is the default, so pressing Enter by habit deletes nothing.
        QCOMPARE(question.defaultButton, QMessageBox::No);

        QCOMPARE(w.numbers(), QStringList({ "16", "15", "14" }));
        w.filter()->clear();
        // Clearing the filter shows that the April calls were left alone while they were hidden.
        QCOMPARE(w.numbers(), QStringList({ "18", "16", "15", "14", "13", "11" }));
        for (size_t i = 0; i < calls.size(); ++i) {
            // Turned into a QString because two plain character pointers would compare their
            // addresses, not their text.
            const bool deleted = QString(calls[i].second) == "17" || QString(calls[i].second) == "12";
            QCOMPARE(FileExists(recordings[i]), !deleted);
            QVERIFY(FileExists(transcriptions[i])); // transcriptions stay
        }
    }

    // A contacts file put right takes effect at the next F5; a SIP address
    // shows whole in the number column as it starts.
    void refreshReadsTheContactsAgainAndNumbersShowWhole()
    {
        TempAppFolder folder;
        // The closing brackets are missing, so the file cannot be parsed and the call is first
        // shown without a name.
        WriteContacts("demo_contacts.json", R"({"Contacts": [{"description": "Anna Berger", "uri": "+4930123456"} )");
        const QString sip = "sip:+4930123456@pbx.example.org";
        WriteRecording(RecordingName("20240513", "090215", "1", "+4930123456", ".wav"));
        WriteRecording(RecordingName("20240514", "090215", "1", sip.toStdString(), ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(2);
        QCOMPARE(w.cell(w.rowOfNumber("+4930123456"), RecordsTableModel::ColumnContactName), QString());
        QVERIFY(w.header()->sectionSize(RecordsTableModel::ColumnNumber)
            > w.table()->fontMetrics().horizontalAdvance(w.cell(w.rowOfNumber(sip), RecordsTableModel::ColumnNumber)));

        WriteContacts("demo_contacts.json", R"({"Contacts": [{"description": "Anna Berger", "uri": "+4930123456"}]})");
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();   // F5
        QTRY_COMPARE(w.cell(w.rowOfNumber("+4930123456"), RecordsTableModel::ColumnContactName), QString("Anna Berger"));
    }

    // Equal rows keep one order over a refresh, the selection stays on its
    // recording, and after a delete the next row is selected.
    // A first start with an empty folder says, in the list's place, where
    // recordings are looked for; the first recording takes its place.
    void anEmptyFolderSaysWhereRecordingsAreLookedFor()
    {
        TempAppFolder folder;
        // The folder is there but holds nothing, as on a first start.
        std::filesystem::create_directories(RecordingsFolder());
        RecordingsWindow w;
        w.show();
        w.started(0);
        auto* hint = w.window->findChild<QLabel*>("lblNoRecordings");
        QVERIFY(hint->isVisible());
        QVERIFY2(hint->text().contains(QString::fromStdString(RecordingsFolder())), qPrintable(hint->text()));
        QVERIFY(hint->text().contains("Configuration > Settings (General, Recordings)"));
        QVERIFY(w.table()->viewport()->rect().contains(hint->geometry()));
        WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        // The rows and the hint change together: the first recording found by the refresh makes
        // the hint disappear.
        QCOMPARE(w.rows(), 1);
        QVERIFY(!hint->isVisible());
    }

    void refreshKeepsOrderAndSelectionAndDeleteSelectsTheNextRow()
    {
        TempAppFolder folder;
        // The five calls share one timestamp and are written out of order, so sorting by time has
        // nothing but ties and the order has to come from somewhere steady.
        for (const char* number : { "5", "3", "4", "1", "2" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(5);
        w.clickHeader(RecordsTableModel::ColumnTimestamp);   // every row equal
        const QStringList order = w.numbers();
        w.select({ 3 });
        const QString chosen = w.numbers()[3];
        // The new call is equal to the others as well. Where it is placed is left open, which is
        // why it is removed from the list before the comparison with the old order.
        WriteRecording(RecordingName("20240101", "100000", "1", "0", ".wav"));
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QCOMPARE(w.rows(), 6);
        QStringList without = w.numbers();
        without.removeAll("0");
        QCOMPARE(without, order);
        const QModelIndexList selected = w.table()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), qsizetype(1));
        // Compared by number and not by row, because the new call may have moved the chosen one
        // down by one.
        QCOMPARE(w.cell(selected.front().row(), RecordsTableModel::ColumnNumber), chosen);

        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::Yes);
        const int row = selected.front().row();
        // The call was in row 3 of 5 and the others kept their order, so at least one row follows
        // it and row + 1 exists.
        const QString next = w.numbers()[row + 1];
        w.item("miDeleteFiles")->trigger();
        QCOMPARE(w.rows(), 5);
        const QModelIndexList after = w.table()->selectionModel()->selectedRows();
        QCOMPARE(after.size(), qsizetype(1));
        QCOMPARE(w.cell(after.front().row(), RecordsTableModel::ColumnNumber), next);
    }

    void deleteMovesTheCallToTheTrashAndTheQuestionNamesIt()
    {
        TempAppFolder folder;
        WriteContacts("demo_contacts.json", R"({"Contacts": [{"description": "Anna Berger", "uri": "+4930123456"}]})");
        const std::string anna = WriteRecording(RecordingName("20240513", "090215", "1", "+4930123456", ".wav"));
        const std::string transcription = WriteTranscription(anna, "MONO", { { 0, 900, "Hello." } });
        const std::string other = WriteRecording(RecordingName("20240514", "100000", "0", "555", ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(2);

        struct Case {
            QString number;
            std::string path;
            QString question;
        };
        // A known contact is named, an unknown caller appears with the number. The direction comes
        // from the "1" or "0" of the file name, and the time is given without seconds, so 090215
        // reads 09:02.
        const std::vector<Case> cases {
            { "+4930123456", anna,
                "Delete the incoming call from Anna Berger of 2024-05-13 09:02?\nThe recording goes to the trash; its "
                "transcription stays." },
            // Without a transcription, none is promised.
            { "555", other, "Delete the outgoing call to 555 of 2024-05-14 10:00?\nThe recording goes to the trash." },
        };
        MessageBoxRecorder boxes;
        for (const Case& c : cases) {
            boxes.answerNext(QMessageBox::Yes);
            w.select({ w.rowOfNumber(c.number) });
            w.item("miDeleteFiles")->trigger();
            // The recorder keeps the boxes of the whole loop, so the newest question is the last
            // one.
            QCOMPARE(boxes.boxes().back().text, c.question);
            QCOMPARE(w.rowOfNumber(c.number), -1);
            QVERIFY(!FileExists(c.path));
            const std::string name(GetFileNamePart(c.path));
            // A freedesktop trash keeps the file in one folder and, in another, a .trashinfo file
            // with its old path and the deletion date. A desktop needs both to restore it.
            QVERIFY(FileExists(trash->filesFolder() + "/" + name));
            const std::string info = ReadFile(trash->infoFolder() + "/" + name + ".trashinfo");
            QVERIFY2(info.starts_with("[Trash Info]\nPath="), info.c_str());
            QVERIFY(info.find("DeletionDate=") != std::string::npos);
        }
        QCOMPARE(boxes.boxes().size(), size_t(2));
        QVERIFY(FileExists(transcription)); // transcriptions stay
        QCOMPARE(trash->trashedNames().size(), size_t(2));
        // A new scan of the folder finds nothing, so the calls have left the disk and were not
        // just taken out of the table.
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QCOMPARE(w.rows(), 0);
    }

    void keysOfTheListAndTheFilter()
    {
        TempAppFolder folder;
        for (const char* number : { "101", "102", "103" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"));
        RecordingsWindow w;
        w.show();
        w.window->activateWindow();
        // Shortcuts and focus changes work in the active window only, so showing it is not enough
        // here.
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        w.started(3);
        QTableView* table = w.table();
        table->setFocus();
        w.select({ w.rowOfNumber("102") });
        // The keys act on the focused table, whose current cell is put on the timestamp column.
        // Ctrl+C must still copy the number, not the text of that cell.
        table->setCurrentIndex(w.model()->index(w.rowOfNumber("102"), RecordsTableModel::ColumnTimestamp));

        // Emptied first, so that a text left by an earlier test cannot pass for the copied one.
        QApplication::clipboard()->clear();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("102"));

        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::No);
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(boxes.boxes()[0].text.startsWith("Delete the incoming call from 102 of 2024-01-01 10:00?"));
        QCOMPARE(w.rows(), 3);

        // Tab leaves the table for the row below it.
        QTest::keyClick(table, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.window->findChild<QWidget*>("btnRefreshRecordList"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.filter()));

        table->setFocus();
        // Tried with the focus back in the table, because the shortcut has to work from there.
        QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.filter()));
        QTest::keyClicks(w.filter(), "103");
        QCOMPARE(w.numbers(), QStringList({ "103" }));
        QTest::keyClick(w.filter(), Qt::Key_Escape);
        QVERIFY(w.filter()->text().isEmpty());
        QCOMPARE(w.rows(), 3);

        WriteRecording(RecordingName("20240102", "100000", "1", "104", ".wav"));
        // Sent to the filter, since F5 has to reach the refresh button while the user is typing
        // there.
        QTest::keyClick(w.filter(), Qt::Key_F5);
        QTRY_COMPARE(w.rows(), 4); // a button's shortcut clicks it with a short animation
        // Still the one question from the Delete key: none of the keys pressed since then may ask
        // anything.
        QCOMPARE(boxes.boxes().size(), size_t(1));
    }

    void deleteQuestionNamesTheCount()
    {
        TempAppFolder folder;
        for (const char* number : { "1", "2", "3", "4", "5" })
            WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(5);
        MessageBoxRecorder boxes;

        // With nothing selected, the action has to end before it asks.
        w.table()->clearSelection();
        w.item("miDeleteFiles")->trigger();
        QCOMPARE(boxes.boxes().size(), size_t(0));

        // Noted as numbers before deleting, since the rows close up afterwards and the old
        // positions would point to other calls.
        const QStringList doomed { w.cell(0, RecordsTableModel::ColumnNumber),
            w.cell(2, RecordsTableModel::ColumnNumber), w.cell(3, RecordsTableModel::ColumnNumber) };
        boxes.answerNext(QMessageBox::Yes);
        w.select({ 0, 2, 3 });
        w.item("miDeleteFiles")->trigger();
        QVERIFY(boxes.boxes().back().text.startsWith("Delete the 3 selected recordings?\n"));
        QCOMPARE(w.rows(), 2);
        for (const QString& number : doomed)
            QCOMPARE(w.rowOfNumber(number), -1);

        boxes.answerNext(QMessageBox::Yes);
        // Two calls are left, so row 1 is the last one. A single call is described in the
        // question, where several are counted.
        w.select({ 1 });
        w.item("miDeleteFiles")->trigger();
        QVERIFY(boxes.boxes().back().text.startsWith("Delete the incoming call from "));
        QCOMPARE(w.rows(), 1);
        QCOMPARE(FolderOrder().size(), size_t(1));
    }

    void answeringNoOrEnterChangesNothing()
    {
        TempAppFolder folder;
        std::vector<std::string> paths;
        for (const char* number : { "1", "2", "3" })
            paths.push_back(WriteRecording(RecordingName("20240101", "100000", "1", number, ".wav")));
        RecordingsWindow w;
        w.show();
        w.started(3);
        const QStringList before = w.numbers();
        MessageBoxRecorder boxes;
        boxes.answerNext(QMessageBox::No);
        w.select({ 0, 2 });
        w.item("miDeleteFiles")->trigger();
        w.select({ 1 });
        // No answer is set for this second question, so the recorder gives the default one.
        w.item("miDeleteFiles")->trigger(); // Enter: the default button, No
        QCOMPARE(boxes.boxes().size(), size_t(2));
        QCOMPARE(w.numbers(), before);
        for (const std::string& path : paths)
            QVERIFY(FileExists(path));
    }

    void refreshSortAndDeleteWorkWhileTranscribing()
    {
        TempAppFolder folder;
        const std::string first = SoxRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        const std::string second = WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        RecordingsWindow w;
        w.show();
        w.started(2);
        const QStringList order = w.numbers();
        // Written after the start-up scan, so the table does not know it until the refresh that
        // runs during the job.
        const std::string added = WriteRecording(RecordingName("20240103", "100000", "1", "3", ".wav"));

        // The speech-to-text program of the job sleeps until it is stopped.
        const FakeWhisper whisper(folder.path());
        // A sleeping program keeps the job running for as long as the steps below take, so none of
        // them depends on timing.
        whisper.setMode("sleep");
        QVERIFY(QueueWithProgram(appTranscription, { first }, whisper.path()));
        const int pid = whisper.waitForSleepingPid();
        QVERIFY(pid > 0);
        QVERIFY(w.window->isTranscriptionRunning());

        MessageBoxRecorder boxes;
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        // The result is there as soon as the click returns: neither the scan nor the sort waits
        // for the running job.
        QCOMPARE(w.rows(), 3);
        w.clickHeader(RecordsTableModel::ColumnNumber);
        QCOMPARE(w.numbers(), QStringList({ "3", "2", "1" }));
        QVERIFY(w.numbers() != order);

        // Deleting the recording being transcribed stops its job first.
        boxes.answerNext(QMessageBox::Yes);
        // By number, downwards, row 2 is call 1, the one whose transcription is running.
        w.select({ 2 });
        w.item("miDeleteFiles")->trigger();
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(!FileExists(first));
        // Stopping the job may take a moment, so the test waits for up to ten seconds before it
        // checks that the sleeping process is gone.
        QVERIFY(appTranscription.wait(std::chrono::seconds(10)));
        QVERIFY(FakeWhisper::SleeperIsGone(pid));
        QVERIFY(!w.window->isTranscriptionRunning());
        // The transcription has the recording's name without its four characters of extension,
        // followed by _MONO.json. A stopped job must not leave one behind.
        QVERIFY(!FileExists(first.substr(0, first.size() - 4) + "_MONO.json"));
        QCOMPARE(w.numbers(), QStringList({ "3", "2" }));
        QVERIFY(FileExists(second) && FileExists(added));
    }

    void refreshRescansTheFolderAndTheContacts()
    {
        TempAppFolder folder;
        WriteContacts("demo_contacts.json", R"({"Contacts": [{"description": "Ann", "uri": "1"}]})");
        WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
        const std::string second = WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
        RecordingsWindow w;
        w.started(2);
        QCOMPARE(w.cell(w.rowOfNumber("1"), RecordsTableModel::ColumnContactName), QString("Ann"));

        WriteContacts("demo_contacts.json", R"({"Contacts": [{"description": "Changed", "uri": "1"}]})");
        // One file is removed and two are added without the window's knowledge, one older and one
        // newer than the rest. The refresh has to drop the first and put the others in their
        // places.
        DeleteFile(second);
        WriteRecording(RecordingName("20231231", "100000", "1", "3", ".wav"));
        WriteRecording(RecordingName("20240104", "100000", "1", "4", ".wav"));
        // The filter stays active over the refresh. It hides nothing here, but the new rows have
        // to pass through it.
        w.filter()->setText("2"); // every timestamp holds a 2
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        // Sorted as the header shows: the newest call first.
        QCOMPARE(w.numbers(), QStringList({ "4", "1", "3" }));
        QCOMPARE(w.rowOfNumber("2"), -1);
        QCOMPARE(w.label("lblItemsCount"), QString("3"));
        QCOMPARE(w.cell(w.rowOfNumber("1"), RecordsTableModel::ColumnContactName), QString("Changed"));
    }

    void everyScanFollowsTheHeadersSortAndTheSortIsKept()
    {
        TempAppFolder folder;
        WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"), 3000);
        WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"), 1000);
        WriteRecording(RecordingName("20240103", "100000", "1", "3", ".wav"), 2000);
        RecordingsWindow w;
        w.show();
        w.started(3);
        QCOMPARE(w.numbers(), QStringList({ "3", "2", "1" }));
        // The start-up sort is stored like one the user has chosen.
        QCOMPARE(appSettings.recordings.sortColumn, int(RecordsTableModel::ColumnTimestamp));
        QVERIFY(appSettings.recordings.sortDescending);

        // A header click, then a refresh that brings a new call: the order
        // still matches the header.
        w.clickHeader(RecordsTableModel::ColumnSize);
        // The first click sorts the sizes downwards, the second upwards.
        w.clickHeader(RecordsTableModel::ColumnSize);
        QCOMPARE(w.headerImage(RecordsTableModel::ColumnSize), int(ArrowImages::ArrowUp));
        QCOMPARE(w.numbers(), QStringList({ "1", "3", "2" }));
        // 1500 bytes belong between the 1000 of call 1 and the 2000 of call 3. By date this call
        // would be the oldest, so its place shows which sort was used.
        WriteRecording(RecordingName("20231201", "100000", "1", "4", ".wav"), 1500);
        w.window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QCOMPARE(w.numbers(), QStringList({ "1", "4", "3", "2" }));
        QCOMPARE(appSettings.recordings.sortColumn, int(RecordsTableModel::ColumnSize));
        QVERIFY(!appSettings.recordings.sortDescending);

        // The user's column widths are kept as they change.
        w.header()->resizeSection(RecordsTableModel::ColumnNumber, 155);
        // The widths are stored while the window is open, with one entry for each column. The
        // hidden file name column is stored as 0.
        QCOMPARE(appSettings.recordings.columnWidths.size(), size_t(RecordsTableModel::ColumnCount));
        QCOMPARE(appSettings.recordings.columnWidths[RecordsTableModel::ColumnNumber], 155);
        QCOMPARE(appSettings.recordings.columnWidths[RecordsTableModel::ColumnFilename], 0);
    }

    void theNextStartRestoresTheSortAndTheWidths_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<int>("image");
        // Three values per call are arranged so that ascending sizes give 1, 3, 2, an order that
        // neither the dates nor the numbers produce.
        QTest::newRow("size, ascending") << int(RecordsTableModel::ColumnSize) << false
                                         << QStringList({ "1", "3", "2" }) << int(ArrowImages::ArrowUp);
        QTest::newRow("number, descending") << int(RecordsTableModel::ColumnNumber) << true
                                            << QStringList({ "3", "2", "1" }) << int(ArrowImages::ArrowDown);
        // An image of -1 tells the test to expect the default, the timestamp column sorted
        // downwards. The stored direction is then of no account: false is given, yet the newest
        // call comes first.
        QTest::newRow("none kept: the newest first") << -1 << false << QStringList({ "3", "2", "1" }) << -1;
        // A column number beyond the last has to be treated like none at all, not used as an
        // index.
        QTest::newRow("a column that does not exist") << 99 << false << QStringList({ "3", "2", "1" }) << -1;
    }

    void theNextStartRestoresTheSortAndTheWidths()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QStringList, numbers);
        QFETCH(int, image);
        TempAppFolder folder;
        WriteRecording(RecordingName("20240102", "100000", "1", "2", ".wav"), 3000);
        WriteRecording(RecordingName("20240101", "100000", "1", "1", ".wav"), 1000);
        WriteRecording(RecordingName("20240103", "100000", "1", "3", ".wav"), 2000);
        appSettings.recordings.sortColumn = column;
        appSettings.recordings.sortDescending = descending;
        // Eight widths for eleven columns: a shorter list is accepted for the columns it covers.
        // The -5 stands at the hidden file name column, which has to stay at 0, and the 200 at the
        // contact column, which stretches regardless.
        appSettings.recordings.columnWidths = { 30, 150, 111, 200, -5, 55, 90, 70 };
        RecordingsWindow w;
        w.show();
        w.started(3);
        QCOMPARE(w.numbers(), numbers);
        std::vector<int> images(RecordsTableModel::ColumnCount, ArrowImages::None);
        // Chooses where the one arrow is expected. Column 7 with an upward arrow is taken as it
        // is, while 99 falls back to the timestamp column with the downward arrow.
        images[column >= 0 && column < RecordsTableModel::ColumnCount ? column : int(RecordsTableModel::ColumnTimestamp)]
            = image >= 0 ? image : int(ArrowImages::ArrowDown);
        QCOMPARE(w.headerImages(), images);
        const std::vector<std::pair<int, int>> widths { { 0, 30 }, { 1, 150 }, { 2, 111 }, { 4, 0 }, { 5, 55 },
            { 6, 90 }, { 7, 70 } };
        for (const auto& [index, width] : widths)
            QCOMPARE(w.header()->sectionSize(index), width);
        QCOMPARE(w.header()->sectionResizeMode(RecordsTableModel::ColumnContactName), QHeaderView::Stretch);
        // The next click on the kept column turns its direction.
        if (image >= 0) {
            // Done for kept columns only, since -1 and 99 have no header section to click. Turning
            // the arrow proves that the restored sort counts as the current one.
            w.clickHeader(column);
            QCOMPARE(w.headerImage(column), int(image == ArrowImages::ArrowUp ? ArrowImages::ArrowDown
                                                                               : ArrowImages::ArrowUp));
        }
    }

    void tooltipsNameTheDirectionAndWhereTheFilterMatched()
    {
        TempAppFolder folder;
        WriteFilterCatalogue();
        RecordingsWindow w;
        w.show();
        w.started(4);
        // Looks the row up at each call, because the filter texts below change which row a call is
        // in.
        const auto tip = [&](const QString& number, int column) {
            return w.model()->index(w.rowOfNumber(number), column).data(Qt::ToolTipRole).toString();
        };
        QCOMPARE(tip("123", RecordsTableModel::ColumnDir), QString("incoming"));
        QCOMPARE(tip("777", RecordsTableModel::ColumnDir), QString("outgoing"));
        // Without a filter text there is no match to show, so the tooltip is empty even though the
        // call has a transcription.
        QCOMPARE(tip("123", RecordsTableModel::ColumnTranscription), QString());

        w.mode()->setCurrentIndex(1); // details and transcripts
        // Typed in capitals, but the tooltip shows the sentence as it was transcribed.
        w.filter()->setText("INVOICE");
        QCOMPARE(w.rows(), 1);
        QCOMPARE(tip("sip:200@pbx.example", RecordsTableModel::ColumnTranscription),
            QString("The invoice is late."));
        w.filter()->setText("quarterly");
        QCOMPARE(tip("123", RecordsTableModel::ColumnTranscription),
            QString::fromUtf8("Hello there, about the quarterly report."));
        // Found in the meta data only: no transcript words to show.
        w.filter()->setText("ABC");
        QCOMPARE(w.rows(), 1);
        QCOMPARE(tip("123", RecordsTableModel::ColumnTranscription), QString());
    }

    void transcriptionWindowsCascadeAndFindTheFiltersText()
    {
        TempAppFolder folder;
        WriteFilterCatalogue();
        RecordingsWindow w;
        w.show();
        w.started(4);
        w.mode()->setCurrentIndex(1); // details and transcripts
        w.filter()->setText("HELLO");
        QCOMPARE(w.rows(), 2);
        // Finds the new window by comparing the top-level widgets before and after the action, so
        // windows opened earlier are not returned again. The result is null when none was opened;
        // the cast gives both returns the same type.
        const auto open = [&](const QString& number) {
            w.select({ w.rowOfNumber(number) });
            const QList<QWidget*> before = QApplication::topLevelWidgets();
            w.item("miShowFileTranscription")->trigger();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<TfrmTranscription*>(widget); window && !before.contains(widget))
                    return window;
            return static_cast<TfrmTranscription*>(nullptr);
        };
        TfrmTranscription* first = open("123");
        TfrmTranscription* second = open("777");
        QVERIFY(first && second);
        QVERIFY(QTest::qWaitForWindowExposed(second));
        // Each new window a step away from the last, not on top of it.
        QCOMPARE(second->pos(), first->pos() + QPoint(TfrmTranscription::kCascadeStep, TfrmTranscription::kCascadeStep));
        // The filter's text is found in each, and they play through the list's player.
        for (TfrmTranscription* window : { first, second }) {
            QVERIFY(window->findChild<QWidget*>("pnlFind")->isVisible());
            // "HELLO" occurs once in each of the two transcriptions, in other letter case, so the
            // search the window starts with has to ignore case.
            QCOMPARE(window->findChild<QLabel*>("lblFindCount")->text(), QString("1 of 1"));
            QVERIFY(window->findChild<QWidget*>("pnlPlayer")->isEnabled());
        }
        // A filter on the call data alone finds nothing to show.
        w.mode()->setCurrentIndex(0);
        // This text matches the timestamps. In mode 0 it says nothing about the transcript, so it
        // must not be carried over as a search.
        w.filter()->setText("2024");
        // Call 123 is already open in the first window. Showing it again gives another window,
        // placed one step on from the second.
        TfrmTranscription* third = open("123");
        QVERIFY(third);
        QVERIFY(QTest::qWaitForWindowExposed(third));
        QVERIFY(!third->findChild<QWidget*>("pnlFind")->isVisible());
        QCOMPARE(third->pos(), second->pos() + QPoint(TfrmTranscription::kCascadeStep, TfrmTranscription::kCascadeStep));
    }

    void aSecondStartSearchesAndShowsTheTranscriptsTheCacheGives()
    {
        TempAppFolder folder;
        WriteFilterCatalogue();
        // Files written a moment ago are not kept in the cache.
        for (const auto& entry : std::filesystem::directory_iterator(RecordingsFolder()))
            std::filesystem::last_write_time(entry.path(), entry.last_write_time() - std::chrono::hours(1));
        {
            // This first window reads the transcription files. The block ends its life before the
            // second one is created, so the second has to rely on what was kept on disk.
            RecordingsWindow first;
            first.started(4);
        }
        // Started after the first window is gone, so the captured lines belong to the second
        // start.
        LogCapture log;
        RecordingsWindow w;
        w.show();
        // Typed before the list is read: the search waits for the texts.
        w.mode()->setCurrentIndex(1); // details and transcripts
        w.filter()->setText("HELLO");
        // Two of the four calls are awaited, because the filter typed above already applies when
        // the scan delivers its rows.
        w.started(2);
        QCOMPARE(Sorted(w.numbers()), Sorted({ "123", "777" }));
        const std::vector<std::string> lines = log.messages();
        // The list alone would look the same if the files had been read again. The log line with
        // its count of 0 shows that the texts came from the cache.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(": 0 transcription files read, the rest from the cache") != std::string::npos;
        }));
        w.select({ w.rowOfNumber("777") });
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        w.item("miShowFileTranscription")->trigger();
        TfrmTranscription* shown = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmTranscription*>(widget); window && !before.contains(widget))
                shown = window;
        QVERIFY(shown);
        QCOMPARE(shown->findChild<QLabel*>("lblFindCount")->text(), QString("1 of 1"));
        // Deleted while the list window, whose player it uses, still exists.
        delete shown;
    }

    void contactNamesComeFromTheContactsFile()
    {
        TempAppFolder folder;
        // One contact has a full SIP address and the other a plain number. Both equal the caller's
        // number here, whereas WriteFilterCatalogue() uses a bare user part.
        WriteContacts("demo_contacts.json", R"({"Contacts": [
            {"description": "Front desk", "uri": "sip:100@pbx.example"},
            {"description": "Mobile", "uri": "+15551234"}]})");
        WriteRecording(RecordingName("20240101", "100000", "1", "sip:100@pbx.example", ".wav"));
        WriteRecording(RecordingName("20240101", "110000", "0", "+15551234", ".wav"));
        WriteRecording(RecordingName("20240101", "120000", "0", "999", ".wav"));
        RecordingsWindow w;
        w.started(3);
        QCOMPARE(
            w.cell(w.rowOfNumber("sip:100@pbx.example"), RecordsTableModel::ColumnContactName), QString("Front desk"));
        QCOMPARE(w.cell(w.rowOfNumber("+15551234"), RecordsTableModel::ColumnContactName), QString("Mobile"));
        QCOMPARE(w.cell(w.rowOfNumber("999"), RecordsTableModel::ColumnContactName), QString());
    }

    void demoRecordingsAreListedAndAnExistingFolderIsKept()
    {
        TempAppFolder folder;
        const std::string demo = std::string(VELLOWIN_SOURCE_DIR) + "/scripts/make-demo.py";
        // The script runs as a separate process and fills the temporary folder. Its exit code is
        // checked first, since the counts below mean nothing after a failure.
        QCOMPARE(RunCommand({ "python3", demo, folder.path() }, folder.file("demo.out")), 0);
        // Beside this application's dozen calls, a few from other recorders
        // in folders of their own (the AAC one only where ffmpeg encodes it).
        const int others = FileExists(GetExecutableDir() + "/recordings/Android/BCR/"
                                          "20240516_191500.004-0400_out_+15555550199_Front desk.m4a")
            ? 4
            : 3;
        RecordingsWindow w;
        // Twelve calls of this application, plus two from the pbx folder and one or two from BCR,
        // depending on the encoder: 15 or 16 rows.
        w.started(12 + others);

        int named = 0;
        int transcribed = 0;
        QStringList extensions;
        for (int row = 0; row < w.rows(); ++row) {
            // The Folder column is empty for calls directly in the recordings folder. Those in
            // subfolders come from other recorders and would upset the counts.
            if (!w.cell(row, RecordsTableModel::ColumnFolder).isEmpty())
                continue;
            extensions << w.cell(row, RecordsTableModel::ColumnExt);
            // A comparison adds 1 or 0, so the two sums count the calls with a name and those with
            // a transcription.
            named += !w.cell(row, RecordsTableModel::ColumnContactName).isEmpty();
            const QString transcription = w.cell(row, RecordsTableModel::ColumnTranscription);
            transcribed += !transcription.isEmpty();
            // Every call opens with the application's own readers; a
            // transcription's kind matches the recording's channels.
            const std::string path = w.cell(row, RecordsTableModel::ColumnFilename).toStdString();
            const std::unique_ptr<AudioFile> audio = CreateAudioFile(path);
            QVERIFY2(audio, path.c_str());
            if (!transcription.isEmpty())
                QCOMPARE(audio->sourceChannelCount(), transcription == "stereo" ? 2 : 1);
        }
        QCOMPARE(transcribed, 6);
        // Most calls have a contact but at least one has none, so the demo shows both kinds.
        QVERIFY(named >= 8 && named < 12);
        extensions.removeDuplicates();
        QCOMPARE(Sorted(extensions), QStringList({ ".ogg", ".wav" }));
        const QStringList numbers = w.numbers();
        // The other recorders' calls: BCR's metadata, a FreePBX tree.
        const int anna = w.rowOfNumber("+4930123456");
        QVERIFY(anna >= 0);
        QVERIFY(numbers.contains("5551234"));
        QVERIFY(numbers.contains("5557788"));
        const QStringList folders = w.column(RecordsTableModel::ColumnFolder);
        // Two of the others are always from the pbx tree, so the remaining one or two belong here.
        QCOMPARE(folders.count("Android/BCR"), others - 2);
        QCOMPARE(folders.count("pbx/2024/05/16"), 2);
        QVERIFY(numbers.contains("sip:þór@pbx.example.org")); // "-" in its file name
        QVERIFY(numbers.contains("+4930123456"));
        QVERIFY(
            std::count_if(numbers.begin(), numbers.end(), [](const QString& n) { return n.startsWith("sip:"); }) >= 3);

        // A second run leaves the folder exactly as it is.
        std::vector<std::string> before = FolderOrder();
        // A file of the user's own is added between the runs. It must survive with its contents,
        // and the second run may add or remove nothing else.
        WriteFile(RecordingsFolder() + "/mine.txt", "kept");
        before.push_back("mine.txt");
        QCOMPARE(RunCommand({ "python3", demo, folder.path() }, folder.file("demo.out")), 0);
        std::vector<std::string> after = FolderOrder();
        // The listing has no fixed order, and mine.txt was simply put at the end of the first
        // list.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        QCOMPARE(after, before);
        QCOMPARE(ReadFile(RecordingsFolder() + "/mine.txt"), std::string("kept"));
    }

    void playerAndTranscriptionControlsStartIdle()
    {
        TempAppFolder folder;
        // Neither shown nor scanned: the checks are about the state right after construction.
        RecordingsWindow w;
        QVERIFY(w.window->findChild<QPushButton*>("btnPlay")->isEnabled());
        QVERIFY(!w.window->findChild<QPushButton*>("btnPause")->isEnabled());
        QVERIFY(!w.window->findChild<QPushButton*>("btnStop")->isEnabled());
        // isHidden() tells whether the control itself was hidden. In a window that has not been
        // shown, isVisible() is false for every control and would prove nothing.
        QVERIFY(w.window->findChild<QWidget*>("TrackBar")->isHidden());
        QVERIFY(w.window->findChild<QWidget*>("trbarVolume"));
        QVERIFY(w.window->findChild<QWidget*>("pnlPlayer"));
        QCOMPARE(w.label("lblTranscriptionState"), QString());
        QCOMPARE(w.window->findChild<QTimer*>("tmrRefreshPlayerPosition")->isActive(), false);
        QCOMPARE(w.window->findChild<QTimer*>("tmrTransciption")->interval(), 500);
        QCOMPARE(w.window->windowTitle(), QString("Recordings"));
    }
};

// Creates the QApplication that widgets need and runs the slots above. The moc file is included
// below because a class with Q_OBJECT that is defined in a .cpp file needs its generated code in
// the same unit.
QTEST_MAIN(FormRecordingsTest)
#include "FormRecordingsTest.moc"
