// Renders every window of Vellowin to a PNG file, with the recordings of an
// application folder (the demo one of scripts/make-demo.py):
//     vellowin-screenshots APP_FOLDER OUTPUT_FOLDER
// Meant for the offscreen platform, where nothing appears on a screen.

#include "gui/main/FormAbout.h"
#include "gui/main/FormMain.h"
#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "gui/log/LogUnit.h"
#include "gui/models/FormModelDownload.h"
#include "core/platform/ApplicationPaths.h"
#include "gui/transcription/FormTranscription.h"
#include "gui/notes/NotesDialog.h"
#include <QLineEdit>
#include <QPlainTextEdit>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QHeaderView>
#include <QMenu>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Lets timers (the recordings window's start-up scan) and layouts run.
void Settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget& widget, const QString& folder, const char* name)
{
    const QString path = QDir(folder).filePath(QString(name) + ".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Newest calls first, with a transcribed call selected: how the window looks
// in use.
void PrepareRecordings(TfrmMain& main)
{
    auto* table = main.findChild<QTableView*>("lvRecords");
    QHeaderView* header = table->horizontalHeader();
    Q_EMIT header->sectionClicked(1); // the start-up click made it descending: now ascending
    Q_EMIT header->sectionClicked(1); // and descending again, sorted
    QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!model->index(row, 6).data().toString().isEmpty()) {
            table->selectRow(row);
            break;
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vellowin");
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APP_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    SetExecutableDirOverride(QDir(argv[1]).absolutePath().toStdString());
    const QString output = argv[2];
    QDir().mkpath(output);

    TfrmLog log;
    TfrmMain main;
    main.setLogWindow(&log);
    main.resize(760, 460);
    main.show();
    Settle(800);
    PrepareRecordings(main);
    Settle(100);
    bool saved = Save(main, output, "main-window");

    auto* popup = main.findChild<QMenu*>("popupRecords");
    popup->popup(QPoint(0, 0));
    Settle(100);
    saved &= Save(*popup, output, "recordings-popup");
    popup->hide();

    // "Show transcription" on the selected (transcribed) call.
    main.findChild<QAction*>("miShowFileTranscription")->trigger();
    Settle(100);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* transcription = qobject_cast<TfrmTranscription*>(window)) {
            // The find bar with its hits, as Ctrl+F shows it.
            transcription->FindText("number");
            Settle(100);
            saved &= Save(*transcription, output, "transcription-window");
            // A bookmark and the editor of corrections (nothing is saved).
            transcription->SetEditMode(true);
            transcription->EditBlock(0);
            Settle(100);
            saved &= Save(*transcription, output, "transcription-edit");
            transcription->close();
        }
    }

    // "Notes…" of the list, filled in as a user would (not saved).
    NotesDialog notes({ "/calls/20240131_154502_1_MTIz.wav" }, { "billing", "urgent" }, &main);
    notes.findChild<QLineEdit*>("edTags")->setText("billing, call-back");
    notes.findChild<QPlainTextEdit*>("memoNote")->setPlainText("Price agreed at 2:41: 40 € a month.\nSend the offer by Friday.");
    notes.show();
    Settle(100);
    saved &= Save(notes, output, "notes-window");
    notes.hide();

    TfrmAbout about(&main);
    about.show();
    Settle(100);
    saved &= Save(about, output, "about-window");
    about.hide();

    TfrmSettings settings(&main);
    settings.setSettings(appSettings);
    settings.show();
    Settle(100);
    saved &= Save(settings, output, "settings-window");
    settings.findChild<QTabWidget*>("pcGeneral")->setCurrentWidget(settings.findChild<QWidget*>("tsServers"));
    Settle(100);
    saved &= Save(settings, output, "settings-servers");
    settings.hide();

    // Writes nothing: no download is started.
    TfrmModelDownload models(appSettings, std::string(), &main);
    models.show();
    Settle(100);
    saved &= Save(models, output, "model-download-window");
    models.hide();

    LOG("Output device: %s", appSettings.audio.outputDevice.empty() ? "default" : appSettings.audio.outputDevice.c_str());
    log.show();
    log.tmrUpdateTimer();
    Settle(100);
    saved &= Save(log, output, "log-window");
    log.hide();
    CSingleton<CLog>::release();

    main.hide(); // not closed: the demo folder's settings stay untouched
    return saved ? 0 : 1;
}
