#include "app/ApplicationIcon.h"
#include "app/FormAbout.h"
#include "app/FormMain.h"
#include "app/FormSettings.h"
#include "app/MessageBox.h"
#include "log/Log.h"
#include "log/LogUnit.h"
#include "transcription/TemporaryFile.h"
#include "transcription/TranscriptionScheduler.h"

#include <QApplication>

#include <chrono>
#include <exception>

namespace {

void RunApplication(QApplication& application)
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
    frmMain.show();
    QApplication::exec();
    // Closing stopped the transcription jobs; give their workers a few seconds to
    // end, so that the process does not exit while it moves a result file
    // into place, and so that its last log line still finds the logger.
    appTranscription.wait(std::chrono::seconds(5));
    // The log window's callback goes with the logger, before the windows.
    CSingleton<CLog>::release();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vellowin");
    QApplication::setWindowIcon(ApplicationIcon());
    try {
        RunApplication(application);
    } catch (const std::exception& error) {
        ShowMessage(nullptr, "Vellowin", QString::fromLocal8Bit(error.what()), QMessageBox::Critical);
    } catch (...) {
        ShowMessage(nullptr, "Vellowin", QString(), QMessageBox::Critical);
    }
    return 0;
}
