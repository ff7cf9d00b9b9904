#include "gui/widgets/ApplicationIcon.h"
#include "gui/widgets/DesktopEntry.h"
#include "gui/main/FormAbout.h"
#include "gui/main/FormMain.h"
#include "gui/settings/FormSettings.h"
#include "gui/widgets/MessageBox.h"
#include "core/platform/ProcessEnd.h"
#include "core/log/Log.h"
#include "gui/log/LogUnit.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/InstanceLock.h"
#include "core/platform/TerminationSignals.h"
#include "core/settings/Settings.h"
#include "core/transcription/TemporaryFile.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr auto kWorkerPatience = std::chrono::seconds(5);
constexpr int kExitFailure = 1;

void DescribeApplication()
{
    QCoreApplication::setApplicationName("Vellowin");
    QCoreApplication::setApplicationVersion(VELLOWIN_VERSION);
}

void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription("Lists, plays and transcribes recorded phone calls.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption("folder",
        "Keep the settings, log, recordings, contacts and temporary files in <folder> (created when missing) "
        "instead of beside the executable or in the per-user data folder.",
        "folder"));
    parser.addOption(QCommandLineOption("recordings",
        "List the recordings in <dir> for this run, whatever folder the settings name.", "dir"));
}

// --help and --version answer on the terminal without a display.
bool OnlyAsksForText(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            return false;
        for (const char* option : { "-h", "--help", "-?", "--help-all", "-v", "--version" }) {
            if (argument == option)
                return true;
        }
    }
    return false;
}

int AnswerOnTheTerminal(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    DescribeApplication();
    QCommandLineParser parser;
    AddOptions(parser);
    parser.process(application); // prints and exits
    return 0;
}

// Told where the user looks: a message box on a desktop, and always the
// terminal (on the offscreen platform nobody could see or answer a box).
void TellUser(const QString& text, QMessageBox::Icon icon)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (QGuiApplication::platformName() != "offscreen")
        ShowMessage(nullptr, "Vellowin", text, icon);
}

// Decides, creates and takes the application folder for this run: false
// when the run must not go on (the user has been told).
bool TakeApplicationFolder(const QString& commandLineFolder, InstanceLock& lock, QString& unlockedFolder)
{
    const ApplicationFolder folder
        = ChooseApplicationFolder(commandLineFolder.toLocal8Bit().toStdString(), GetExecutableFileDir());
    const QString shown = QString::fromLocal8Bit(folder.path.c_str());
    if (const int prepared = PrepareApplicationFolder(folder.path); prepared != 0) {
        TellUser(QString("Vellowin cannot use the folder %1: %2.")
                     .arg(shown.isEmpty() ? QString("(no home folder)") : shown, std::strerror(-prepared)),
            QMessageBox::Critical);
        return false;
    }
    SetExecutableDirOverride(folder.path);
    switch (lock.acquire(GetExecutablePathWithExtension(".lock"))) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::HeldElsewhere:
        TellUser(QString("Vellowin is already running in the folder %1.").arg(shown), QMessageBox::Information);
        return false;
    case InstanceLock::Result::Failed:
        // A folder whose file system has no locks still works; only the
        // second start is not caught.
        LOG("Lock file in %s not taken: %s; a second copy on this folder would not be noticed", folder.path.c_str(),
            std::strerror(-lock.error()));
        unlockedFolder = shown;
        break;
    }
    LOG("Vellowin %s starts; the application folder is %s", VELLOWIN_VERSION, DescribeOrigin(folder.origin));
    return true;
}

void RunApplication(QApplication& application, const InstanceLock& lock, const QString& unlockedFolder)
{
    // The windows in their order of creation; the others reach them through
    // the main window.
    TfrmMain frmMain;
    TfrmSettings frmSettings(&frmMain);
    TfrmAbout frmAbout(&frmMain);
    TfrmLog frmLog;
    frmMain.setSettingsWindow(&frmSettings);
    frmMain.setAboutWindow(&frmAbout);
    frmMain.setLogWindow(&frmLog);
    // Copies of call audio that a crashed run left behind.
    RemoveTranscriptionLeftovers();

    // The run ends with the main window, whatever other windows are open.
    QObject::connect(
        &frmMain, &TfrmMain::closed, &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // A logout or `kill` ends the run as closing the main window does: the
    // transcriptions stop and the settings are written.
    TerminationSignals terminationSignals;
    QSocketNotifier terminationNotifier(QSocketNotifier::Read);
    if (terminationSignals.descriptor() >= 0) {
        terminationNotifier.setSocket(terminationSignals.descriptor());
        terminationNotifier.setEnabled(true);
        QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &frmMain, [&] {
            LOG("%s received: Vellowin ends as when its window is closed",
                TerminationSignalName(terminationSignals.take()));
            frmMain.close();
        });
    } else {
        LOG("Signals to end the program are not caught: %s; a logout ends it without saving the settings",
            std::strerror(-terminationSignals.error()));
    }
    if (!unlockedFolder.isEmpty())
        frmMain.ShowLockProblem(unlockedFolder, lock.error());
    frmMain.show();
    QApplication::exec();
    // Closing stopped the transcription jobs; give their workers a few seconds
    // to end, so that the process does not exit while one moves a result file
    // into place. A worker still alive then uses the logger and the jobs:
    // the process leaves without destroying them.
    EndAfterWorkers([](std::chrono::milliseconds patience) { return appTranscription.wait(patience); },
        kWorkerPatience, 0);
    frmMain.EndRecordingsWindow();
    // The log window's callback goes with the logger, before the windows.
    CSingleton<CLog>::release();
}

} // namespace

int main(int argc, char* argv[])
{
    if (OnlyAsksForText(argc, argv))
        return AnswerOnTheTerminal(argc, argv);

    QApplication application(argc, argv);
    DescribeApplication();
    DescribeDesktopEntry();
    QApplication::setWindowIcon(ApplicationIcon());
    QCommandLineParser parser;
    AddOptions(parser);
    parser.process(application); // an unknown option: told on the terminal, exit code 1

    // Held until the process ends, however it ends.
    InstanceLock lock;
    QString unlockedFolder;
    if (!TakeApplicationFolder(parser.value("folder"), lock, unlockedFolder))
        return kExitFailure;
    if (parser.isSet("recordings"))
        SetRecordingsFolderOverride(QFileInfo(parser.value("recordings")).absoluteFilePath().toLocal8Bit().toStdString());
    try {
        RunApplication(application, lock, unlockedFolder);
    } catch (const std::exception& error) {
        ShowMessage(nullptr, "Vellowin", QString::fromLocal8Bit(error.what()), QMessageBox::Critical);
    } catch (...) {
        ShowMessage(nullptr, "Vellowin", QString(), QMessageBox::Critical);
    }
    return 0;
}
