#include "gui/main/FormMain.h"

#include "gui/widgets/DesignFont.h"
#include "gui/widgets/Named.h"
#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "core/audio/AudioDevicesList.h"
#include "core/log/Log.h"
#include "gui/log/LogUnit.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"
#include "core/contacts/Contacts.h"
#include "gui/recordings/FormRecordings.h"
#include "core/transcription/AudioFileTranscriber.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>

#include <memory>
#include <utility>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

#include <algorithm>
#include <cstring>

namespace {

// How long the status bar names a recording that arrived.
constexpr int kArrivalMessageMs = 15000;

std::string SettingsPath()
{
    return GetSettingsFilePath();
}

std::string LogFilePath()
{
    return GetExecutablePathWithExtension(".log");
}

QAction* CreateAction(QObject* owner, const char* name, const QString& caption)
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    return action;
}

// A menu item that stands for an action: it carries the action's caption,
// hint and enabled state and runs the action when chosen.
QAction* AddMenuItemFor(QMenu* menu, const char* name, QAction* action)
{
    QAction* item = menu->addAction(action->text());
    item->setObjectName(name);
    auto follow = [item, action] {
        item->setText(action->text());
        item->setToolTip(action->toolTip());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    follow();
    QObject::connect(action, &QAction::changed, item, follow);
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}

QMenu* AddMenu(QMenuBar* bar, const char* name, const QString& caption)
{
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    return menu;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("frmMain");
    setWindowTitle("Vellowin");
    setMinimumSize(400, 300);
    setFont(DesignFont(font(), "Tahoma"));
    CreateActions();
    CreateMainMenu();
    statusBar()->setObjectName("StatusBar");
    CreateStartupProblemsLine();

    const QSize screen = QGuiApplication::primaryScreen()->size();
    appSettings.read(SettingsPath(), screen.width(), screen.height());
    ApplyGeometry();
    ApplyWindowStyle();
    if (appSettings.frmMain.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    ApplyLogFile();
    LOG("Application folder: %s", GetExecutableDir().c_str());
    LOG("Speech-to-text program: %s", GetWhisperExePath().c_str());

    // It reads the settings just loaded (filter mode, contacts file).
    frmRecordings = new TfrmRecordings(this);
    setCentralWidget(frmRecordings);
    if (QAction* stop = findChild<QAction*>("miStopTranscribing"))
        connect(frmRecordings, &TfrmRecordings::transcriptionRunningChanged, stop, &QAction::setEnabled);
    connect(frmRecordings, &TfrmRecordings::recordingArrived, this,
        [this](const QString& message) { statusBar()->showMessage(message, kArrivalMessageMs); });
    AudioDevicesList::instance().refresh();
    ShowReadErrors();
}

void TfrmMain::ShowReadErrors()
{
    // Whoever looks at the window learns why names or settings are missing;
    // the log has the same words.
    if (!appSettings.readError.empty())
        ShowStartupProblem(QString("Settings file %1 cannot be read (%2): the default settings are used, and the file "
                            "is kept with the ending .broken when the application closes.")
                        .arg(QString::fromStdString(std::string(GetFileNamePart(SettingsPath()))),
                            QString::fromStdString(appSettings.readError)));
    if (!appContacts.readError.empty())
        ShowStartupProblem(QString("Contacts file %1 cannot be read (%2): no contact names are shown.")
                              .arg(QString::fromStdString(std::string(GetFileNamePart(appContacts.fileName))),
                                  QString::fromStdString(appContacts.readError)));
}

void TfrmMain::ShowStartupProblem(const QString& text)
{
    startupProblems << text;
    lblStartupProblems->setText(startupProblems.join('\n'));
    lblStartupProblems->show();
}

void TfrmMain::ShowLockProblem(const QString& folder, int error)
{
    ShowStartupProblem(
        QString("The folder %1 cannot be locked (%2): a second Vellowin started on it would not be noticed.")
            .arg(folder, std::strerror(-error)));
}

TfrmMain::~TfrmMain()
{
    EndRecordingsWindow();
    CSingleton<CLog>::release();
}

void TfrmMain::EndRecordingsWindow()
{
    // Its threads (the folder watch, the lengths, the cache's writer) log:
    // they end with it, before the logger goes.
    std::unique_ptr<TfrmRecordings> ending(std::exchange(frmRecordings, nullptr));
}

// Problems met while starting, one a line, wrapped to the window's width:
// the status bar grows to show them all.
void TfrmMain::CreateStartupProblemsLine()
{
    lblStartupProblems = new QLabel(statusBar());
    lblStartupProblems->setObjectName("lblStartupProblems");
    lblStartupProblems->setTextFormat(Qt::PlainText);
    lblStartupProblems->setWordWrap(true);
    lblStartupProblems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblStartupProblems->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblStartupProblems->hide();
    statusBar()->addWidget(lblStartupProblems, 1);
}

void TfrmMain::setSettingsWindow(TfrmSettings* window)
{
    frmSettings = window;
    if (window)
        connect(window, &TfrmSettings::applied, this, &TfrmMain::ApplyRuntimeSettings);
}

void TfrmMain::setAboutWindow(QDialog* window)
{
    frmAbout = window;
}

void TfrmMain::setLogWindow(TfrmLog* window)
{
    frmLog = window;
}

void TfrmMain::CreateActions()
{
    actFileExit = CreateAction(this, "actFileExit", "&Quit");
    actFileExit->setToolTip("Quit");
    actFileExit->setWhatsThis("Quits the application");
    actFileExit->setProperty("category", "File");
    connect(actFileExit, &QAction::triggered, this, &QWidget::close);

    actShowLog = CreateAction(this, "actShowLog", "&Log");
    connect(actShowLog, &QAction::triggered, this, &TfrmMain::actShowLogExecute);
    actShowSettings = CreateAction(this, "actShowSettings", "&Settings");
    connect(actShowSettings, &QAction::triggered, this, &TfrmMain::actShowSettingsExecute);
    actShowAbout = CreateAction(this, "actShowAbout", "&About");
    connect(actShowAbout, &QAction::triggered, this, &TfrmMain::actShowAboutExecute);
    addActions({ actFileExit, actShowLog, actShowSettings, actShowAbout });
}

void TfrmMain::CreateMainMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");

    // The shortcut belongs to the menu item only: the same key on the
    // window's action too would make it ambiguous, and neither would run.
    QAction* exit = AddMenuItemFor(AddMenu(bar, "miFile", "&File"), "Exit1", actFileExit);
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    AddMenuItemFor(AddMenu(bar, "miView", "&View"), "miViewLog", actShowLog);
    AddMenuItemFor(AddMenu(bar, "miSettings", "&Configuration"), "miCommonSettings", actShowSettings);

    QMenu* miPlayback = AddMenu(bar, "miPlayback", "&Playback");
    const auto addSpeedItem = [this, miPlayback](const char* name, const char* caption, Qt::Key key, int steps) {
        QAction* item = Named(miPlayback->addAction(caption), name);
        item->setShortcut(QKeySequence(key));
        connect(item, &QAction::triggered, this, [this, steps] {
            if (frmRecordings)
                frmRecordings->StepPlaybackSpeed(steps);
        });
    };
    addSpeedItem("miSlower", "&Slower", Qt::Key_BracketLeft, -1);
    addSpeedItem("miFaster", "&Faster", Qt::Key_BracketRight, 1);

    QMenu* miTools = AddMenu(bar, "miTools", "&Tools");
    QAction* generate = miTools->addAction("&Transcribe all listed recordings without a transcription");
    generate->setObjectName("miGenerateMissingTranscriptionsForFilteredFiles");
    connect(generate, &QAction::triggered, this, &TfrmMain::miGenerateMissingTranscriptionsForFilteredFilesClick);
    QAction* stop = miTools->addAction("&Stop transcribing");
    stop->setObjectName("miStopTranscribing");
    connect(stop, &QAction::triggered, this, &TfrmMain::miStopTranscribingClick);
    // Offered only while something is being transcribed.
    stop->setEnabled(false);
    connect(miTools, &QMenu::aboutToShow, stop, [this, stop] {
        stop->setEnabled(frmRecordings && frmRecordings->isTranscriptionRunning());
    });

    AddMenuItemFor(AddMenu(bar, "miHelp", "&Help"), "miAbout", actShowAbout);
}

void TfrmMain::ApplyGeometry()
{
    // Qt keeps the frame position and the size without the frame that the
    // window manager adds; both are stored back the same way at close.
    const Settings::MainWindow& stored = appSettings.frmMain;
    resize(stored.width, stored.height);
    move(stored.positionX, stored.positionY);
}

void TfrmMain::StoreGeometry()
{
    Settings::MainWindow& stored = appSettings.frmMain;
    stored.width = width();
    stored.height = height();
    stored.positionY = y();
    stored.positionX = x();
}

void TfrmMain::ApplyWindowStyle()
{
    const bool onTop = appSettings.frmMain.alwaysOnTop;
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing a window flag hides a shown window; showing it again is not
    // a new showing of the window.
    const bool wasVisible = isVisible();
    changingWindowStyle = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        show();
    changingWindowStyle = false;
}

void TfrmMain::ApplyLogFile()
{
    // The settings reader keeps the size within 0 .. 1048576000; 0 means no limit.
    CLog::instance()->setMaxFileSize(static_cast<uint64_t>(std::max<int32_t>(appSettings.logging.maxFileSize, 0)));
    const std::string path = appSettings.logging.logToFile ? LogFilePath() : std::string();
    std::string problem;
    if (CLog::instance()->setFile(path, &problem) == 0 || path.empty())
        return;
    LOG("Log file %s cannot be written: %s", path.c_str(), problem.c_str());
    // Said once; the application runs on with the log window only.
    if (logFileProblemTold)
        return;
    logFileProblemTold = true;
    ShowStartupProblem(QString("The log file %1 cannot be written (%2): the log is kept in the log window only.")
                           .arg(QString::fromStdString(path), QString::fromStdString(problem)));
}

void TfrmMain::ConnectLogWindow()
{
    ApplyLogWindowCapacity();
    if (frmLog)
        CLog::instance()->setCallback(&TfrmLog::OnLogLine, frmLog.data(), true);
}

void TfrmMain::ApplyLogWindowCapacity()
{
    if (frmLog)
        frmLog->capacity = appSettings.logging.maxUiLogLines;
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Restoring a minimized window is not a showing of it.
    if (!event->spontaneous() && !changingWindowStyle)
        FormShow();
}

void TfrmMain::FormShow()
{
    if (!shownBefore) {
        shownBefore = true;
        ConnectLogWindow();
    }
    LOG("Application started");
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (frmRecordings)
        frmRecordings->StopAll();
    appSettings.frmMain.maximized = isMaximized();
    // A maximized window keeps the geometry it will be restored to.
    if (!isMaximized())
        StoreGeometry();
    appSettings.write(SettingsPath());
    event->accept();
    Q_EMIT closed();
}

void TfrmMain::actShowLogExecute()
{
    if (!frmLog)
        return;
    if (!frmLog->isVisible())
        frmLog->show();
    frmLog->raise();
    frmLog->activateWindow();
}

void TfrmMain::actShowSettingsExecute()
{
    if (!frmSettings)
        return;
    frmSettings->setSettings(appSettings);
    const Settings::Recordings before = appSettings.recordings;
    frmSettings->exec();
    // Another folder or another way of reading the names: the list is read again.
    const Settings::Recordings& after = appSettings.recordings;
    if (frmRecordings
        && (after.folder != before.folder || after.includeSubfolders != before.includeSubfolders
            || after.namingScheme != before.namingScheme))
        frmRecordings->RefreshRecordList();
    // Changing the window flag makes the window anew, which would take the
    // open settings window with it: it waits until that window closes.
    ApplyWindowStyle();
    ApplyRuntimeSettings();
}

// The settings that act at once, each time the settings window applies.
void TfrmMain::ApplyRuntimeSettings()
{
    ApplyLogFile();
    ApplyLogWindowCapacity();
}

void TfrmMain::actShowAboutExecute()
{
    if (frmAbout)
        frmAbout->exec();
}

void TfrmMain::miGenerateMissingTranscriptionsForFilteredFilesClick()
{
    frmRecordings->GenerateMissingTranscriptions();
}

void TfrmMain::miStopTranscribingClick()
{
    frmRecordings->StopTranscribing();
}
