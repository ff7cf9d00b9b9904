// The recordings window when its folder goes away or grows very large:
// "Refresh list" shows what is there without a message, and the window
// keeps working.

#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "Files.h"
#include "TempDir.h"
#include "app/Settings.h"
#include "recordings/Contacts.h"
#include "recordings/FormRecordings.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

// Upper bound for the wait in started(), which returns as soon as the startup timer stops.
constexpr int kStartupWaitMs = 10000;

// Owns one window and reaches its widgets by object name, so a widget renamed in the form has to
// be renamed here as well.
struct RecordingsWindow {
    std::unique_ptr<TfrmRecordings> window = std::make_unique<TfrmRecordings>();

    int rows() const { return window->findChild<QTableView*>("lvRecords")->model()->rowCount(); }
    QString label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
    void started() const
    {
        // Runs the event loop while waiting, so the timer can fire. Row counts mean something only
        // after this.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
    }
    void refresh() const { window->findChild<QPushButton*>("btnRefreshRecordList")->click(); }
};

// Settings and contacts are process-wide, so they are emptied before and after each test to keep
// one test's values out of the next.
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
        // A row is selected on purpose: the refresh then has to empty the list while the selection
        // points into it.
        w.window->findChild<QTableView*>("lvRecords")->selectRow(1);

        // Lives through all three refreshes, so the one count at the end covers the missing
        // folder, the plain file and the restored folder.
        MessageBoxRecorder boxes;
        std::filesystem::remove_all(RecordingsFolder());
        w.refresh();
        QCOMPARE(w.rows(), 0);
        QCOMPARE(w.label("lblItemsCount"), QString("0"));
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

    // Timing is in bench/; here only that the window takes it.
    void hundredThousandRecordingsFillTheList()
    {
        constexpr int kFiles = 100000;
        TempAppFolder folder;
        const std::string recordings = RecordingsFolder();
        for (int n = 0; n < kFiles; ++n) {
            // Starting at 1000000 keeps each number at seven digits, up to 1099999, so the names
            // are distinct and equally long.
            const std::string path
                = recordings + "/" + RecordingName("20240101", "100000", "1", std::to_string(1000000 + n), ".wav");
            // Empty files are enough for counting rows. Each descriptor is closed at once, or the
            // loop would run into the process limit on open files.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        RecordingsWindow w;
        w.started();
        QCOMPARE(w.rows(), kFiles);
        QCOMPARE(w.label("lblItemsCount"), QString::number(kFiles));
        // A refresh over a full list has to replace the rows: appending would give 200000.
        w.refresh();
        QCOMPARE(w.rows(), kFiles);
    }
};

QTEST_MAIN(FormRecordingsFaultTest)
#include "FormRecordingsFaultTest.moc"
