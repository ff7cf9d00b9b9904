// The built application as a user starts it: the command line, the
// application folder it picks and creates, and one running copy per folder.
// Real processes on the offscreen platform.

#include "Files.h"
#include "TempDir.h"
#include "core/platform/FileSystem.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

// Limit for each single wait on a process, a file or a log line. The waits end early on success,
// so a generous value costs time only when a test fails.
constexpr int kStartMs = 30000;

// Compares size and time together, so a file rewritten with the same length still counts as
// changed.
struct Entry {
    uintmax_t size;
    std::filesystem::file_time_type written;
    bool operator==(const Entry&) const = default;
};

// Every file and folder below root with its size and time of writing.
std::map<std::string, Entry> Snapshot(const std::string& root)
{
    std::map<std::string, Entry> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // file_size() is meant for regular files, so folders are entered with 0. Their time of
        // writing still tells when something in them was added or removed.
        const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[entry.path().string()] = { size, entry.last_write_time() };
    }
    return entries;
}

// One run of the program, started by the constructor and lasting no longer than the object. Scope
// therefore decides how long a copy holds its folder.
class Application {
public:
    explicit Application(const QStringList& arguments, const QProcessEnvironment& environment = Environment(),
        const QString& program = VELLOWIN_EXECUTABLE)
    {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }
    ~Application()
    {
        // A failed check returns from the test early, with the program still running. Killing it
        // and waiting here keeps it from outliving the test's temporary folder.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kStartMs);
        }
    }

    static QProcessEnvironment Environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    // SIGKILL: nothing of the application runs on the way out.
    void killHard()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        // The next copy may be started on the same folder right after this, so the old process has
        // to be gone first.
        QVERIFY(process.waitForFinished(kStartMs));
    }

    QProcess process;
};

// Waits until the log file holds the line count times.
bool WaitForLogLine(const std::string& logPath, const std::string& line, size_t count = 1)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs) {
        // The program creates the log some time after it starts, so a missing file counts as an
        // empty log and the loop goes on.
        const std::string log = FileExists(logPath) ? ReadFile(logPath) : std::string();
        size_t found = 0;
        // Counts occurrences from the start of the file on each pass. A count of 2 lets a test
        // wait for a later run that appends to the same log.
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++found;
        if (found >= count)
            return true;
        // Runs the event loop between reads, so QProcess can also notice a process that ends
        // meanwhile.
        QTest::qWait(50);
    }
    return false;
}

// Has to be written before the program starts, because the tests follow a run through its log
// file. The folder must already exist.
void WriteLoggingSettings(const std::string& folder)
{
    WriteFile(folder + "/vellowin.json", R"({ "logging" : { "logToFile" : true } })");
}

} // namespace

class ApplicationProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersionNeedNoDisplay()
    {
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        // With all three variables gone Qt is given no platform and no display, so both options
        // have to answer without opening one.
        for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
            bare.remove(name);
        Application version({ "--version" }, bare);
        QVERIFY(version.process.waitForFinished(kStartMs));
        QCOMPARE(version.process.exitCode(), 0);
        QCOMPARE(QString(version.process.readAllStandardOutput()).trimmed(), QString("Vellowin " VELLOWIN_VERSION));

        Application help({ "--help" }, bare);
        QVERIFY(help.process.waitForFinished(kStartMs));
        QCOMPARE(help.process.exitCode(), 0);
        const QString text = help.process.readAllStandardOutput();
        QVERIFY2(text.contains("--folder <folder>"), qPrintable(text));
        QVERIFY(text.contains("--version"));

        Application wrong({ "--no-such-option" });
        QVERIFY(wrong.process.waitForFinished(kStartMs));
        QCOMPARE(wrong.process.exitCode(), 1);
        QVERIFY(QString(wrong.process.readAllStandardError()).contains("Unknown option 'no-such-option'"));
    }

    void theCommandLineFolderIsCreatedAndNamedFirstInTheLog()
    {
        TempDir base;
        // Neither "calls" nor "office" exists yet, so the program has to create both levels before
        // its recordings folder.
        const std::string folder = base.file("calls/office");
        Application first({ "--folder", QString::fromStdString(folder) });
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_directory(folder + "/recordings"), kStartMs);
        QVERIFY(std::filesystem::is_empty(folder + "/recordings"));
        // The folder must be free before the second start, which would otherwise end at once. A
        // hard kill also keeps this run from writing its settings on the way out, over the ones
        // written next.
        first.killHard();

        WriteLoggingSettings(folder);
        Application second({ "--folder", QString::fromStdString(folder) });
        QVERIFY(WaitForLogLine(folder + "/vellowin.log", " Application started\n"));
        const std::string log = ReadFile(folder + "/vellowin.log");
        // A missing folder line gives npos, which is larger than any position, so the comparison
        // fails for that as well as for the wrong order.
        QVERIFY2(log.find(" Application folder: " + folder + "\n") < log.find(" Application started\n"), log.c_str());
    }

    void aSecondStartOnTheSameFolderEndsAndChangesNothing()
    {
        TempDir folder;
        WriteLoggingSettings(folder.path());
        const QStringList arguments { "--folder", QString::fromStdString(folder.path()) };
        const std::string log = folder.file("vellowin.log");
        Application first(arguments);
        QVERIFY(WaitForLogLine(log, " Application started\n"));
        // Taken while the first copy is up, so the lock file and log it has made by then are part
        // of the comparison.
        const auto before = Snapshot(folder.path());

        Application second(arguments);
        QVERIFY(second.process.waitForFinished(kStartMs));
        QCOMPARE(second.process.exitCode(), 1);
        // Its own line, after whatever Qt says about the environment.
        const QStringList told = QString(second.process.readAllStandardError()).trimmed().split('\n');
        QCOMPARE(told.back(), "Vellowin is already running in the folder " + QString::fromStdString(folder.path()) + ".");
        QVERIFY(Snapshot(folder.path()) == before);
        QCOMPARE(first.process.state(), QProcess::Running);

        // Its lock file stays behind after a SIGKILL and blocks nobody.
        first.killHard();
        QVERIFY(FileExists(folder.file("vellowin.lock")));
        Application third(arguments);
        // The first run left one such line in this log, so the third copy is up only when a second
        // one appears.
        QVERIFY(WaitForLogLine(log, " Application started\n", 2));
        QCOMPARE(third.process.state(), QProcess::Running);
    }

    // A logout, `kill` or Ctrl+C in the terminal: the run ends as when the
    // main window is closed, with the settings written.
    void aSignalToEndClosesTheRunAsTheWindowDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }

    void aSignalToEndClosesTheRunAsTheWindowDoes()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        TempDir folder;
        WriteLoggingSettings(folder.path());
        const std::string log = folder.file("vellowin.log");
        Application running({ "--folder", QString::fromStdString(folder.path()) });
        QVERIFY(WaitForLogLine(log, " Application started\n"));

        ::kill(static_cast<pid_t>(running.process.processId()), signal);
        QVERIFY(running.process.waitForFinished(kStartMs));
        // A process that dies from an unhandled signal is reported as CrashExit, so this shows
        // that the signal was caught and the run ended by itself.
        QCOMPARE(running.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(running.process.exitCode(), 0);
        QVERIFY(ReadFile(log).find(" " + name.toStdString() + " received: Vellowin ends as when its window is closed\n")
            != std::string::npos);
        // The settings file written above has only a logging section, so a "frmMain" entry can
        // only come from the program saving on its way out.
        QVERIFY(ReadFile(folder.file("vellowin.json")).find("\"frmMain\"") != std::string::npos);
    }

    // Starts the copy twice: the first run shows which folder it picks and creates, the second,
    // with logging on, shows which speech-to-text program it found.
    void anInstalledCopyKeepsItsFilesInThePerUserDataFolderAndFindsItsProgram()
    {
        // An installed layout: the executable in <prefix>/bin with the
        // install's programs folder beside it.
        TempDir prefix;
        std::filesystem::create_directories(prefix.file("bin"));
        std::filesystem::create_directories(prefix.file("libexec/vellowin/whisper.cpp"));
        const std::string whisper = prefix.file("libexec/vellowin/whisper.cpp/whisper-cli");
        WriteFile(whisper, "#!/bin/sh\n");
        const std::string program = prefix.file("bin/vellowin");
        std::filesystem::copy_file(VELLOWIN_EXECUTABLE, program);
        QProcessEnvironment environment = Application::Environment();
        // Sends the per-user data folder into the temporary prefix, which keeps the run away from
        // the real one of whoever runs the tests.
        environment.insert("XDG_DATA_HOME", QString::fromStdString(prefix.file("data")));
        {
            // The closing brace ends this copy, so the folder is free for the second start below.
            Application installed({}, environment, QString::fromStdString(program));
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_directory(prefix.file("data/vellowin/recordings")), kStartMs);
            QTRY_VERIFY_WITH_TIMEOUT(FileExists(prefix.file("data/vellowin/vellowin.lock")), kStartMs);
            // Checked after the lock has appeared in the data folder, so its absence here is not
            // just a matter of being too early.
            QVERIFY(!FileExists(prefix.file("bin/vellowin.lock")));
        }

        // The default program setting finds the installed program.
        WriteLoggingSettings(prefix.file("data/vellowin"));
        Application installed({}, environment, QString::fromStdString(program));
        const std::string log = prefix.file("data/vellowin/vellowin.log");
        QVERIFY(WaitForLogLine(log, " Application started\n"));
        QVERIFY2(ReadFile(log).find(" Speech-to-text program: " + whisper + "\n") != std::string::npos,
            ReadFile(log).c_str());
    }
};

// The test itself opens no window, only its child processes do, so it runs without a GUI
// application object.
QTEST_GUILESS_MAIN(ApplicationProcessTest)
#include "ApplicationProcessTest.moc"
