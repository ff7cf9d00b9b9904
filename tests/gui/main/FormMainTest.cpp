/*
 * Runs the main window against a temporary application folder and checks what it reads at its
 * creation, shows while open and writes when closed. Most tests put files into the folder first,
 * create the window, drive it through its named child widgets and actions, and then read the files
 * or the log. The order matters, because settings and contacts are read while the window is
 * constructed. Settings, contacts and the transcription queue are global to the process; the first
 * two are reset around each test, while the queue has to be run empty by the test that fills it.
 */
#include "LogCapture.h"
#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "FakeWhisper.h"
#include "Files.h"
#include "TempDir.h"
#include "gui/main/FormAbout.h"
#include "gui/main/FormMain.h"
#include "gui/widgets/DesktopEntry.h"
#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "core/audio/AudioDevicesList.h"
#include "core/log/Log.h"
#include "gui/log/LogUnit.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"
#include "core/platform/InstanceLock.h"
#include "core/contacts/Contacts.h"
#include "gui/recordings/FormRecordings.h"
#include "ProgramJobRun.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <json/json.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

namespace {

// Worked out at each call from the application folder in use, so a test has to create its
// TempAppFolder before it asks for the path.
std::string SettingsPath()
{
    return GetExecutablePathWithExtension(".json");
}

std::string LogPath()
{
    return GetExecutablePathWithExtension(".log");
}

// Puts the global settings and contacts back to the state of a fresh process. A test also calls it
// between two windows to imitate a second start, so that the second window's values can only come
// from the file.
void ResetProcessState()
{
    appSettings = Settings();
    appContacts.setEntries({});
    appContacts.fileName.clear();
    appContacts.readError.clear();
}

// Ends the whole run with qFatal when the file cannot be parsed: QVERIFY returns without a value
// and so cannot be used in a function that has a result.
Json::Value ReadSettingsFile()
{
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(ReadFile(SettingsPath()), root, false))
        qFatal("the settings file is not JSON");
    return root;
}

// The first argument is the inside of the frmMain object, the second holds whole further members.
// "\"width\": 600" with a logging member gives { "frmMain" : { "width": 600 }, "logging": ... }.
// The comma is written only when something follows, since the reader refuses a trailing one.
void WriteSettingsFile(const std::string& frmMain, const std::string& more = {})
{
    WriteFile(SettingsPath(), "{ \"frmMain\" : { " + frmMain + " }" + (more.empty() ? "" : ", " + more) + " }");
}

// As a set, so that a comparison fails on a missing or an additional key but not on the order of
// the keys.
std::set<std::string> Keys(const Json::Value& object)
{
    const Json::Value::Members members = object.getMemberNames();
    return { members.begin(), members.end() };
}

struct Geometry {
    int x, y, width, height;
};

// A failed QCOMPARE returns from this helper only; the test is marked as failed but its remaining
// lines still run.
void CompareStoredGeometry(const Json::Value& frmMain, const Geometry& expected)
{
    QCOMPARE(frmMain["positionX"].asInt(), expected.x);
    QCOMPARE(frmMain["positionY"].asInt(), expected.y);
    QCOMPARE(frmMain["width"].asInt(), expected.width);
    QCOMPARE(frmMain["height"].asInt(), expected.height);
}

// Showing is asynchronous: without the wait, a test could look at the window's state or geometry
// before the window system has put it on the screen.
void ShowAndWait(QWidget& window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// What the status bar's line of start-up problems says.
QString StartupProblems(const TfrmMain& window)
{
    const auto* line = window.findChild<QLabel*>("lblStartupProblems");
    if (!line)
        qFatal("no lblStartupProblems");
    // A hidden line counts as no problem, whatever text it still has.
    return line->isHidden() ? QString() : line->text();
}

// Gives null for an unknown name, and most callers use the result at once, so a renamed action
// crashes those tests instead of failing them.
QAction* Item(const QWidget& window, const char* name)
{
    return window.findChild<QAction*>(name);
}

} // namespace

// Each private slot is a test that Qt Test runs by itself, in the order declared here. A slot
// ending in _data supplies the rows for the test of the same name.
class FormMainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test, and for each row of a test with data.
    // Cleanup also runs after a failure, so a test that stopped halfway does not hand its settings
    // on to the next.
    void init() { ResetProcessState(); }
    void cleanup() { ResetProcessState(); }

    // With no file there, each value comes from the defaults. The key sets list the complete file,
    // so a setting that is added or dropped has to be entered here as well.
    void firstStartUsesTheDefaultsAndWritesACompleteFileAtClose()
    {
        TempAppFolder folder;
        QVERIFY(!FileExists(SettingsPath()));
        TfrmMain window;
        QCOMPARE(window.windowTitle(), QString("Vellowin"));
        QCOMPARE(window.minimumSize(), QSize(400, 300));
        QCOMPARE(window.pos(), QPoint(30, 30));
        QCOMPARE(window.size(), QSize(600, 500));
        ShowAndWait(window);
        QVERIFY(!window.isMaximized());
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Logging to a file is off by default, so showing the window must not have created one.
        QVERIFY(!FileExists(LogPath()));
        QVERIFY(window.close());

        const Json::Value root = ReadSettingsFile();
        QCOMPARE(Keys(root),
            std::set<std::string>({ "audio", "contacts", "frmMain", "logging", "recordings", "transcription" }));
        QCOMPARE(Keys(root["frmMain"]),
            std::set<std::string>({ "alwaysOnTop", "height", "maximized", "positionX", "positionY", "width" }));
        QCOMPARE(
            Keys(root["logging"]), std::set<std::string>({ "flush", "logToFile", "maxFileSize", "maxUiLogLines" }));
        QCOMPARE(Keys(root["contacts"]), std::set<std::string>({ "fileName" }));
        QCOMPARE(Keys(root["recordings"]),
            std::set<std::string>({ "columnWidths", "folder", "includeSubfolders", "namingScheme", "sortColumn",
                "sortDescending", "transcriptionFilter" }));
        QCOMPARE(Keys(root["audio"]), std::set<std::string>({ "outputDevice", "playbackSpeed", "volume" }));
        QCOMPARE(
            Keys(root["transcription"]), std::set<std::string>({ "automatic", "engine", "language", "model", "modelBaseUrl",
                                             "parallelJobs", "serverModel", "servers", "skipSilence",
                                             "speechAboveNoiseDb", "speechMergeGapMs", "speechMinimumDbfs",
                                             "speechMinimumMs", "speechPadMs", "speechPauseMs", "threadCount",
                                             "whisperExe" }));
        CompareStoredGeometry(root["frmMain"], { 30, 30, 600, 500 });
        QCOMPARE(root["frmMain"]["maximized"].asBool(), false);
        QCOMPARE(root["frmMain"]["alwaysOnTop"].asBool(), false);
        QCOMPARE(root["logging"]["logToFile"].asBool(), false);
        QCOMPARE(root["recordings"]["transcriptionFilter"].asInt(), 1);
    }

    void aBrokenSettingsFileGivesTheDefaultsIsToldAndKept()
    {
        TempAppFolder folder;
        // The comma after 100 is the error. The parser wants another member name and meets the
        // closing brace instead, which is the 36th character of the line; that is the column in
        // the message.
        const std::string typo = "{ \"frmMain\" : { \"positionX\" : 100, } }\n";
        WriteFile(SettingsPath(), typo);
        // The recorder and the log capture have to exist before the window, because the file is
        // read and the problem reported during its construction.
        MessageBoxRecorder boxes;
        LogCapture log;
        {
            TfrmMain window;
            QCOMPARE(window.pos(), QPoint(30, 30));
            const QString told = StartupProblems(window);
            const QString name = QString::fromStdString(std::string(GetFileNamePart(SettingsPath())));
            QVERIFY2(told.startsWith("Settings file " + name + " cannot be read"), qPrintable(told));
            QVERIFY2(told.contains("(Line 1, Column 36: Missing '}' or object member name)"), qPrintable(told));
            QVERIFY(told.contains("the default settings are used"));
            ShowAndWait(window);
            window.close();
        }
        // The problem is told in the status bar and the log, and no message box may hold up the
        // start.
        QCOMPARE(boxes.boxes().size(), size_t(0));
        QVERIFY(log.containsText("cannot be read: Line 1, Column 36: Missing '}' or object member name"));
        // The user's text is kept; the defaults are written beside it.
        QCOMPARE(ReadFile(SettingsPath() + ".broken"), typo);
        // Closing writes a complete file with the defaults to the usual place, so the next start
        // finds one it can read.
        CompareStoredGeometry(ReadSettingsFile()["frmMain"], { 30, 30, 600, 500 });
    }

    void aBrokenContactsFileIsToldInTheStatusBarAndTheLogWindow()
    {
        TempAppFolder folder;
        // The text breaks off inside the array. It is 31 characters long, so the parser notices
        // the missing bracket at column 32, just past its end.
        WriteFile(folder.file("office_contacts.json"), "{ \"Contacts\": [ { \"uri\": \"1\" } ");
        TfrmLog log;
        TfrmMain window;
        window.setLogWindow(&log);
        const QString told = StartupProblems(window);
        QCOMPARE(told, QString("Contacts file office_contacts.json cannot be read (Line 1, Column 32: Missing ',' or "
                               "']' in array declaration): no contact names are shown."));
        // Read before the log window was connected, and still shown in it.
        ShowAndWait(window);
        log.show();
        // The log window takes over waiting lines on a timer. Calling its slot directly brings
        // them into the text field without waiting for a tick.
        log.tmrUpdateTimer();
        const QString lines = log.findChild<QPlainTextEdit*>("redMain")->toPlainText();
        QVERIFY2(lines.contains("office_contacts.json cannot be read: Line 1, Column 32: Missing ',' or ']' in array "
                                "declaration; no contacts read"),
            qPrintable(lines));
        window.close();
    }

    // A FIFO or a link as the log file: the window comes, the problem is
    // said once in the status bar, and what it leads to stays untouched.
    void aLogFileThatCannotBeWrittenIsToldOnceAndTheApplicationRunsOn()
    {
        // Each pass has a folder of its own, since the log path can be only one of the two kinds
        // at a time.
        for (const bool fifo : { true, false }) {
            TempAppFolder folder;
            const std::string logPath = GetExecutablePathWithExtension(".log");
            const std::string target = folder.file("target.txt");
            WriteFile(target, "kept");
            // A plain open for writing waits on a FIFO until somebody reads from it, so a window
            // that comes up at all already shows that the start does not hang there. Through the
            // link, a writer would change the target file instead.
            if (fifo)
                QCOMPARE(::mkfifo(logPath.c_str(), 0644), 0);
            else
                std::filesystem::create_symlink(target, logPath);
            WriteSettingsFile(R"("width": 600)", R"("logging": { "logToFile": true })");
            TfrmMain window;
            const QString told = QString("The log file %1 cannot be written (it is not a regular file): the log is "
                                         "kept in the log window only.")
                                     .arg(QString::fromStdString(logPath));
            QCOMPARE(StartupProblems(window), told);
            ShowAndWait(window);
            LOG("a line after the start");
            // Checked after a line has been logged, since that is the moment when a log that
            // follows the link would add to the target.
            QCOMPARE(ReadFile(target), std::string("kept"));
            // is_fifo follows links, so the answer is true in the first pass and false in the
            // second, where it sees the ordinary target file. The FIFO must not have been replaced
            // by a regular file.
            QCOMPARE(std::filesystem::is_fifo(logPath), fifo);
            window.close();
        }
    }

    // An application folder that cannot be locked (a folder where the lock
    // file goes) is told in the status bar, as the application's start tells it.
    void aFolderThatCannotBeLockedIsToldInTheStatusBar()
    {
        TempAppFolder folder;
        const std::string lockPath = GetExecutablePathWithExtension(".lock");
        // A folder at this path cannot be opened as a file for writing; the system's text for that
        // error is the "Is a directory" expected below.
        std::filesystem::create_directory(lockPath);
        InstanceLock lock;
        // The test does by hand what comes before the window: it tries the lock and hands the
        // error text over. The window only words the message.
        QCOMPARE(lock.acquire(lockPath), InstanceLock::Result::Failed);
        TfrmMain window;
        window.ShowLockProblem(QString::fromStdString(folder.path()), lock.error());
        ShowAndWait(window);
        QCOMPARE(StartupProblems(window),
            QString("The folder %1 cannot be locked (Is a directory): a second Vellowin started on it would not be "
                    "noticed.")
                .arg(QString::fromStdString(folder.path())));
        QVERIFY(window.findChild<QLabel*>("lblStartupProblems")->isVisible());
        window.close();
    }

    // At the window's first size the reason is whole; the file name gives way,
    // and the tooltip has all of it.
    void whyACallCannotBePlayedFitsTheDefaultWidth()
    {
        TempAppFolder folder;
        // The long caller address makes the message too wide for the window, which forces the
        // shortening this test is about.
        const std::string name
            = RecordingName("20240518", "090000", "1", "sip:reception.desk.of.the.second.floor@pbx.example.org", ".wav");
        std::filesystem::create_directories(RecordingsFolder());
        const std::string path = RecordingsFolder() + "/" + name;
        // A FIFO with a recording's name appears in the list like a call but cannot be played,
        // which gives a failure with a known reason.
        QCOMPARE(mkfifo(path.c_str(), 0600), 0);
        TfrmMain window;
        ShowAndWait(window);
        auto* table = window.findChild<QTableView*>("lvRecords");
        // The list fills after the window is shown, so the row has to be waited for before it can
        // be selected and played.
        QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 1, 10000);
        table->selectRow(0);
        window.findChild<QPushButton*>("btnPlay")->click();
        auto* status = window.findChild<QLabel*>("lblPlayerStatus");
        const QString reason = "not a regular file (a pipe, a device or a folder)";
        QTRY_VERIFY(status->isVisible());
        // Beginning and end are checked apart because the file name between them is shortened to a
        // length that depends on the font.
        QVERIFY2(status->text().startsWith("Cannot play ") && status->text().endsWith(": " + reason),
            qPrintable(status->text()));
        // Once the position bar has gone from its place (the next tick).
        QTRY_VERIFY(!window.findChild<QSlider*>("TrackBar")->isVisible());
        QTRY_VERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width());
        QVERIFY(status->geometry().right() <= window.width());
        QVERIFY(status->toolTip().startsWith("Cannot play " + QString::fromStdString(name) + ": " + reason));
        // Narrower still: the reason stays whole and wraps.
        window.resize(window.minimumSize());
        QTRY_VERIFY(status->text().endsWith(": " + reason));
        window.close();
    }

    void startUpProblemsHaveALineEachAndAllOfThemShowAtTheDefaultWidth()
    {
        TempAppFolder folder;
        // Both files are broken in the same way as in the tests above, so that two problems meet
        // at one start.
        WriteFile(SettingsPath(), "{ \"frmMain\" : { \"positionX\" : 100, } }\n");
        WriteFile(folder.file("office_contacts.json"), "{ \"Contacts\": [ { \"uri\": \"1\" } ");
        MessageBoxRecorder boxes;
        TfrmMain window;
        ShowAndWait(window);
        const QStringList lines = window.startupProblemLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("Settings file "));
        QVERIFY(lines[1].startsWith("Contacts file office_contacts.json cannot be read"));
        // The label has the problems in the order they were found, the settings before the
        // contacts, joined by line breaks.
        QCOMPARE(StartupProblems(window), lines.join('\n'));
        // Wrapped within the window, and the status bar tall enough for all of it.
        const auto* line = window.findChild<QLabel*>("lblStartupProblems");
        QTRY_VERIFY(line->isVisible());
        QVERIFY(line->width() <= window.width());
        // heightForWidth is the height the wrapped text needs at the label's present width; a
        // smaller label would cut off the last lines.
        QVERIFY2(line->height() >= line->heightForWidth(line->width()),
            qPrintable(QString("%1 < %2").arg(line->height()).arg(line->heightForWidth(line->width()))));
        // Two problems in at least four lines of text: this makes sure that the messages really
        // wrap at this width, without which the check above would prove little.
        QVERIFY(line->heightForWidth(line->width()) >= 4 * line->fontMetrics().height());
        window.close();
    }

    // The name Qt gives the windows (the Wayland app id) is the desktop
    // file's, and its icon is named alike; on X11 the shell matches the
    // window's class, which the desktop file names (StartupWMClass).
    void theDesktopEntryIsTheDesktopFile()
    {
        // Called here because the test has its own main, and the desktop file name is not set
        // until this has run.
        DescribeDesktopEntry();
        std::vector<std::filesystem::path> desktopFiles;
        for (const auto& entry : std::filesystem::directory_iterator(VELLOWIN_SOURCE_DIR "/data"))
            if (entry.path().extension() == ".desktop")
                desktopFiles.push_back(entry.path());
        // There must be exactly one desktop file, so that the first entry is the right one
        // whatever order the folder is listed in.
        QCOMPARE(desktopFiles.size(), size_t(1));
        QCOMPARE(QGuiApplication::desktopFileName(), QString::fromStdString(desktopFiles[0].stem().string()));
        const std::string entry = ReadFile(desktopFiles[0].string());
        // The line breaks on both sides make this match the whole line; a longer icon name that
        // only begins alike is not accepted.
        QVERIFY(entry.find("\nIcon=" + DesktopEntryName().toStdString() + "\n") != std::string::npos);
        QVERIFY(entry.find("\nStartupWMClass=Vellowin\n") != std::string::npos);
    }

    void storedGeometryIsAppliedAndTheNewOneStored()
    {
        TempAppFolder folder;
        WriteSettingsFile(R"("positionX": 100, "positionY": 60, "width": 700, "height": 450)");
        TfrmMain window;
        QCOMPARE(window.pos(), QPoint(100, 60));
        QCOMPARE(window.size(), QSize(700, 450));
        ShowAndWait(window);
        window.move(120, 70);
        window.resize(640, 420);
        // The move takes effect only when the window system has answered. Closing earlier could
        // store the old position.
        QTRY_COMPARE(window.pos(), QPoint(120, 70));
        window.close();
        const Json::Value frmMain = ReadSettingsFile()["frmMain"];
        CompareStoredGeometry(frmMain, { 120, 70, 640, 420 });
        QCOMPARE(frmMain["maximized"].asBool(), false);
    }

    // A maximized window has the size of the screen, which must not replace the normal geometry in
    // the file, or there would be nothing to go back to. Tried with a window that starts maximized
    // and with one maximized later.
    void closingMaximizedKeepsTheStoredGeometry()
    {
        TempAppFolder folder;
        WriteSettingsFile(R"("positionX": 50, "positionY": 40, "width": 500, "height": 400, "maximized": true)");
        {
            TfrmMain window;
            ShowAndWait(window);
            QVERIFY(window.isMaximized());
            window.close();
        }
        Json::Value frmMain = ReadSettingsFile()["frmMain"];
        QCOMPARE(frmMain["maximized"].asBool(), true);
        CompareStoredGeometry(frmMain, { 50, 40, 500, 400 });

        // Maximized by the user during the run: the geometry read at start stays.
        WriteSettingsFile(R"("positionX": 60, "positionY": 50, "width": 520, "height": 410)");
        // Stands for a new process: without it, values left from the first window could hide that
        // the second file was not read.
        ResetProcessState();
        {
            TfrmMain window;
            ShowAndWait(window);
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            window.close();
        }
        frmMain = ReadSettingsFile()["frmMain"];
        QCOMPARE(frmMain["maximized"].asBool(), true);
        CompareStoredGeometry(frmMain, { 60, 50, 520, 410 });
    }

    void creationFillsTheOutputDeviceList()
    {
        TempAppFolder folder;
        TfrmMain window;
        // The list is shared by the whole process and filled by the window's construction. The
        // default device leads it.
        const std::vector<std::string> names = AudioDevicesList::instance().names();
        QVERIFY(!names.empty());
        QCOMPARE(names.front(), std::string(AudioDevicesList::kDefaultDeviceName));
    }

    void storedWindowStyleIsApplied()
    {
        TempAppFolder folder;
        WriteSettingsFile(R"("alwaysOnTop": true)");
        TfrmMain window;
        // The flag is set during construction already, so the window need not be shown for this
        // check.
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void logFileIsSwitchedOnFromTheSettings_data()
    {
        QTest::addColumn<bool>("logToFile");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void logFileIsSwitchedOnFromTheSettings()
    {
        QFETCH(bool, logToFile);
        TempAppFolder folder;
        // An empty frmMain object is valid and leaves the geometry at its defaults; only the
        // logging member differs between the rows.
        WriteSettingsFile("", std::string(R"("logging": { "logToFile": )") + (logToFile ? "true" : "false") + " }");
        {
            TfrmMain window;
            ShowAndWait(window);
            window.close();
        }
        // Works both ways: the file has to exist when switched on and must not exist when switched
        // off.
        QCOMPARE(FileExists(LogPath()), logToFile);
        if (logToFile)
            QVERIFY(ReadFile(LogPath()).find(" Application started\n") != std::string::npos);
    }

    // The line belongs to the showing and not to the construction: the count is 0 after the window
    // is made, 1 after the first showing and 2 after hiding and showing it again.
    void applicationStartedIsLoggedAtEveryShowing()
    {
        TempAppFolder folder;
        LogCapture log;
        TfrmMain window;
        QCOMPARE(log.count("Application started"), size_t(0));
        ShowAndWait(window);
        QCOMPARE(log.count("Application started"), size_t(1));
        window.hide();
        ShowAndWait(window);
        QCOMPARE(log.count("Application started"), size_t(2));
    }

    void theFirstShowingConnectsTheLogWindowAndLogShowsIt()
    {
        TempAppFolder folder;
        WriteSettingsFile("", R"("logging": { "maxUiLogLines": 200 })");
        TfrmLog log;
        TfrmMain window;
        window.setLogWindow(&log);
        // Handing over the log window changes nothing yet: it keeps its own 1000 lines until the
        // first showing applies the 200 from the settings.
        QCOMPARE(log.capacity.load(), 1000u);
        ShowAndWait(window);
        QCOMPARE(log.capacity.load(), 200u);
        QVERIFY(!log.isVisible());

        Item(window, "miViewLog")->trigger();
        QVERIFY(log.isVisible());
        log.tmrUpdateTimer();
        // The lines from before the window was connected come first: the
        // folder in use leads.
        const QStringList lines = log.findChild<QPlainTextEdit*>("redMain")->toPlainText().split('\n');
        QVERIFY2(lines.front().endsWith(" Application folder: " + QString::fromStdString(folder.path())),
            qPrintable(lines.front()));
        // The dollar sign ties the pattern to the end of a line. A count of one also shows that
        // the line is not taken over twice, once from before the connection and once after it.
        QCOMPARE(lines.filter(QRegularExpression(" Application started$")).size(), qsizetype(1));

        // Shown again: the same window comes to the front.
        Item(window, "actShowLog")->trigger();
        QVERIFY(log.isVisible());
        window.close();
    }

    void settingsWindowEditsTheRecordModallyAndItsChangesActAtOnce()
    {
        TempAppFolder folder;
        TfrmLog log;
        TfrmMain window;
        TfrmSettings settings(&window);
        window.setLogWindow(&log);
        window.setSettingsWindow(&settings);
        ShowAndWait(window);
        // No settings file was written, so this is the default number of lines, applied at the
        // first showing.
        QCOMPARE(log.capacity.load(), 5000u);

        // Runs while the settings window is open, then closes it with the button.
        const auto useSettings = [&](const std::function<void()>& edit, const char* button) {
            bool wasModal = false;
            QTimer::singleShot(0, &settings, [&] {
                wasModal = QApplication::activeModalWidget() == &settings;
                edit();
                settings.findChild<QPushButton*>(button)->click();
            });
            Item(window, "miCommonSettings")->trigger();
            QVERIFY(wasModal);
            QVERIFY(!settings.isVisible());
        };
        // A click turns the box over, so its effect depends on the present value: on top goes on
        // in the first round, its change is dropped in the second, and it goes off in the third.
        const auto check = [&](const char* name) { settings.findChild<QCheckBox*>(name)->click(); };

        useSettings([&] {
            check("chbAlwaysOnTop");
            check("chbLogToFile");
            auto* lines = settings.findChild<QComboBox*>("cmbMaxUiLogLines");
            lines->setFocus();
            QTest::keyClick(lines, Qt::Key_Home);   // "100"
        }, "btnOk");
        QVERIFY(appSettings.frmMain.alwaysOnTop);
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Qt hides a window when its flags are changed, so it has to be shown again after the new
        // setting is applied.
        QVERIFY(window.isVisible());
        QVERIFY(FileExists(LogPath()));   // created at once
        LOG("first line to the file");
        QVERIFY(ReadFile(LogPath()).find(" first line to the file\n") != std::string::npos);
        QCOMPARE(log.capacity.load(), 100u);

        // Cancel drops the edits; the settings are applied again all the same.
        useSettings([&] { check("chbAlwaysOnTop"); }, "btnCancel");
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // Apply acts while the window stays open; Cancel then keeps what was applied.
        bool fileStoppedAtApply = false;
        useSettings([&] {
            check("chbAlwaysOnTop");
            check("chbLogToFile");
            settings.findChild<QPushButton*>("btnApply")->click();
            LOG("after apply");
            fileStoppedAtApply = ReadFile(LogPath()).find("after apply") == std::string::npos;
            QVERIFY(settings.isVisible());
        }, "btnCancel");
        QVERIFY(fileStoppedAtApply);
        QVERIFY(!appSettings.logging.logToFile);
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Read while the main window is still open, so the file was written by the settings
        // window's buttons and not by the close.
        QVERIFY(!ReadSettingsFile()["logging"]["logToFile"].asBool());
        LOG("not in the file");
        QVERIFY(ReadFile(LogPath()).find("not in the file") == std::string::npos);
        window.close();
    }

    void menuHasItsItemsAndExitCloses()
    {
        TempAppFolder folder;
        TfrmMain window;
        // The ampersand marks the letter that opens the menu with Alt; the order is that of the
        // menu bar, which is compared by index.
        const std::vector<std::pair<const char*, QString>> menus { { "miFile", "&File" }, { "miView", "&View" },
            { "miSettings", "&Configuration" }, { "miPlayback", "&Playback" }, { "miTools", "&Tools" },
            { "miHelp", "&Help" } };
        const QList<QAction*> bar = window.menuBar()->actions();
        QCOMPARE(bar.size(), qsizetype(menus.size()));
        for (size_t i = 0; i < menus.size(); ++i) {
            QCOMPARE(bar[i]->text(), menus[i].second);
            QCOMPARE(bar[i]->menu()->objectName(), QString(menus[i].first));
        }
        const std::vector<std::pair<const char*, QString>> items { { "Exit1", "&Quit" }, { "miViewLog", "&Log" },
            { "miCommonSettings", "&Settings" },
            { "miGenerateMissingTranscriptionsForFilteredFiles",
                "&Transcribe all listed recordings without a transcription" },
            { "miStopTranscribing", "&Stop transcribing" }, { "miAbout", "&About" }, { "miSlower", "&Slower" },
            { "miFaster", "&Faster" } };
        for (const auto& [name, caption] : items) {
            // Tested for null first, because the next line uses the action. The name is given as
            // the message, to tell which item is missing.
            QVERIFY2(Item(window, name), name);
            QCOMPARE(Item(window, name)->text(), caption);
        }
        QCOMPARE(Item(window, "miSlower")->shortcut(), QKeySequence(Qt::Key_BracketLeft));
        QCOMPARE(Item(window, "miFaster")->shortcut(), QKeySequence(Qt::Key_BracketRight));
        for (const char* action : { "actFileExit", "actShowLog", "actShowSettings", "actShowAbout" })
            QVERIFY2(Item(window, action), action);
        QCOMPARE(Item(window, "actFileExit")->toolTip(), QString("Quit"));
        QCOMPARE(Item(window, "Exit1")->shortcut(), QKeySequence("Ctrl+Q"));
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
        QVERIFY(StartupProblems(window).isEmpty());

        ShowAndWait(window);
        // The spy has to be connected before the action is triggered, as it counts only the
        // signals sent from then on.
        QSignalSpy closed(&window, &TfrmMain::closed);
        Item(window, "Exit1")->trigger();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window.isVisible());
        QVERIFY(FileExists(SettingsPath()));
    }

    void keysOpenTheMenusAndQuit()
    {
        TempAppFolder folder;
        TfrmMain window;
        ShowAndWait(window);
        window.activateWindow();
        // Shortcuts go to the active window only, so keys sent before the activation is complete
        // would have no effect.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* file = window.findChild<QMenu*>("miFile");
        QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        // Sent to the menu and not to the window, since an open menu takes the keyboard.
        QTest::keyClick(file, Qt::Key_Escape);
        QTRY_VERIFY(!file->isVisible());

        QSignalSpy closed(&window, &TfrmMain::closed);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(closed.count(), 1);
        QVERIFY(FileExists(SettingsPath()));
    }

    void aboutOpensTheAboutWindowModally()
    {
        TempAppFolder folder;
        TfrmMain window;
        TfrmAbout about(&window);
        window.setAboutWindow(&about);
        ShowAndWait(window);
        bool wasModal = false;
        // Opening the window blocks until it is closed, as with the settings window: the queued
        // call notes whether it is modal and then closes it, or the test would hang in the
        // trigger.
        QTimer::singleShot(0, &about, [&] {
            wasModal = QApplication::activeModalWidget() == &about;
            about.accept();
        });
        Item(window, "miAbout")->trigger();
        QVERIFY(wasModal);
        QVERIFY(!about.isVisible());
    }

    void stopTranscribingIsOfferedOnlyWhileSomethingRuns()
    {
        TempAppFolder folder;
        const std::string recording = SoxRecording(RecordingName("20240105", "101500", "1", "123", ".wav"));
        const FakeWhisper whisper(folder.path());
        // In this mode the program keeps running until it is ended, which leaves time to look at
        // the menu item while a job is under way.
        whisper.setMode("sleep");
        TfrmMain window;
        ShowAndWait(window);
        QAction* stop = Item(window, "miStopTranscribing");
        QVERIFY(!stop->isEnabled());

        QVERIFY(QueueWithProgram(appTranscription, { recording }, whisper.path()));
        // Waits until the program really runs, so that stopping has a process to end and not just
        // a queued job to drop.
        const int pid = whisper.waitForSleepingPid();
        QVERIFY(pid > 0);
        // The item follows the state of the queue with a delay, so it is given time here and again
        // after the stop.
        QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 5000);
        stop->trigger();
        // The queue outlives this test's window and is not reset between the tests, so it has to
        // be finished before the next one starts.
        QVERIFY(appTranscription.wait(std::chrono::seconds(10)));
        QVERIFY(FakeWhisper::SleeperIsGone(pid));
        QTRY_VERIFY_WITH_TIMEOUT(!stop->isEnabled(), 5000);
        QVERIFY(!window.recordingsWindow()->isTranscriptionRunning());
    }

    void recordingsWindowIsTheContentAndShowsTheStoredMode()
    {
        TempAppFolder folder;
        WriteRecording(RecordingName("20240105", "101500", "1", "123", ".wav"));
        // The number is the index in the list of search modes, 4 being "Transcripts".
        WriteSettingsFile("", R"("recordings": { "transcriptionFilter": 4 })");
        TfrmMain window;
        QCOMPARE(window.centralWidget(), static_cast<QWidget*>(window.recordingsWindow()));
        QCOMPARE(window.centralWidget()->objectName(), QString("frmRecordings"));
        ShowAndWait(window);

        auto* mode = window.findChild<QComboBox*>("cbTranscriptionFilter");
        auto* table = window.findChild<QTableView*>("lvRecords");
        QCOMPARE(mode->currentIndex(), 4);
        QCOMPARE(mode->currentText(), QString("Transcripts"));
        QTRY_COMPARE(table->model()->rowCount(), 1);
        // Mode 4 does not search the call's meta data.
        window.findChild<QLineEdit*>("edFilter")->setText("2024");
        QCOMPARE(table->model()->rowCount(), 0);

        mode->setCurrentIndex(2);
        QCOMPARE(table->model()->rowCount(), 1);
        window.close();
        // The mode chosen last replaces the stored 4 when the window closes.
        QCOMPARE(ReadSettingsFile()["recordings"]["transcriptionFilter"].asInt(), 2);
    }

    void closingWhileTranscribingTerminatesTheProgram()
    {
        TempAppFolder folder;
        const std::string recording = SoxRecording(RecordingName("20240105", "101500", "1", "123", ".wav"));
        const FakeWhisper whisper(folder.path());
        whisper.setMode("sleep");
        WriteFile(folder.file("model.bin"), "model");
        TfrmMain window;
        ShowAndWait(window);
        QVERIFY(QueueWithProgram(appTranscription, { recording }, whisper.path()));
        const int pid = whisper.waitForSleepingPid();
        QVERIFY(pid > 0);

        // Nobody stops the job first: the close itself has to end the program, which would
        // otherwise go on sleeping after the window has gone.
        window.close();
        QVERIFY(appTranscription.wait(std::chrono::seconds(10)));
        QVERIFY(FakeWhisper::SleeperIsGone(pid)); // terminated and reaped
        QVERIFY(FileExists(SettingsPath()));
    }

    void anUnwritableSettingsFileDoesNotStopTheClose()
    {
        TempAppFolder folder;
        // A folder cannot be read or written as a settings file, so both the start and the save at
        // the close fail here.
        std::filesystem::create_directory(SettingsPath()); // a folder where the file should be
        MessageBoxRecorder boxes;
        TfrmMain window;
        ShowAndWait(window);
        QSignalSpy closed(&window, &TfrmMain::closed);
        // The close is still accepted and announced once, and no message box may ask about the
        // failed save.
        QVERIFY(window.close());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(boxes.boxes().size(), size_t(0));
    }
};

// Supplies the main function with a QApplication. The test class is declared in a source file, so
// the meta-object code generated for it has to be included after it.
QTEST_MAIN(FormMainTest)
#include "FormMainTest.moc"
