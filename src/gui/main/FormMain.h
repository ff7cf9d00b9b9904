#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class QAction;
class QDialog;
class QLabel;
class QMenu;
class TfrmLog;
class TfrmRecordings;
class TfrmSettings;

// The application's frame: menu, status bar and the embedded recordings
// window. It loads the settings when it is created, applies the window
// geometry, style and log file, and writes the settings when it closes.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The other process-wide windows, created after the main window; each
    // menu command does nothing until its window is set.
    void setSettingsWindow(TfrmSettings* window);
    void setAboutWindow(QDialog* window);
    void setLogWindow(TfrmLog* window);

    TfrmRecordings* recordingsWindow() const { return frmRecordings; }
    // Destroys the recordings window and so ends its threads; called before
    // the logger goes.
    void EndRecordingsWindow();

    // A problem met while starting (a file that cannot be read, a lock not
    // taken), said in words for the user: each gets a line of its own in the
    // status bar, and they stay until the application ends.
    void ShowStartupProblem(const QString& text);
    // The application folder could not be locked (error: a negated errno),
    // so that a second start on it would not be noticed.
    void ShowLockProblem(const QString& folder, int error);
    QStringList startupProblemLines() const { return startupProblems; }

Q_SIGNALS:
    // The close was allowed and the settings are written: the run is over.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateMainMenu();
    void ApplyGeometry();
    void ApplyWindowStyle();
    void ApplyLogFile();
    void CreateStartupProblemsLine();
    void ShowReadErrors();
    void ConnectLogWindow();
    void ApplyLogWindowCapacity();
    void ApplyRuntimeSettings();
    void StoreGeometry();

    void FormShow();
    void actShowLogExecute();
    void actShowSettingsExecute();
    void actShowAboutExecute();
    void miGenerateMissingTranscriptionsForFilteredFilesClick();
    void miStopTranscribingClick();

    TfrmRecordings* frmRecordings = nullptr;
    QLabel* lblStartupProblems = nullptr;
    QStringList startupProblems;
    QPointer<TfrmSettings> frmSettings;
    QPointer<QDialog> frmAbout;
    QPointer<TfrmLog> frmLog;

    QAction* actFileExit = nullptr;
    QAction* actShowLog = nullptr;
    QAction* actShowSettings = nullptr;
    QAction* actShowAbout = nullptr;

    bool shownBefore = false;
    bool changingWindowStyle = false;
    bool logFileProblemTold = false;
};
