// The player controls of the recordings window, against a private sound
// server whose sinks record what they play.
#include "RecordingFiles.h"

#include "MessageBoxRecorder.h"

#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "MonitorRecorder.h"
#include "NoSoundServer.h"
#include "PlaybackCheck.h"
#include "PulseServer.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "TempTrash.h"
#include "core/settings/Settings.h"
#include "core/audio/AudioDevicesList.h"
#include "core/platform/AudioOutput.h"
#include "core/contacts/Contacts.h"
#include "gui/main/FormMain.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Recordings, sinks and monitors share this rate, so the samples heard can be compared one by one
// with those in the file. It also ties the bar to the samples: one tenth of a second on the bar is
// kRate / 10 = 800 samples.
constexpr unsigned kRate = 8000;
constexpr int kStartupWaitMs = 3000;
// The result of FindSamples that the tests take as "not there". It is the largest size_t, so it
// must be compared against by name and never used as an offset.
constexpr size_t kNotFound = static_cast<size_t>(-1);

// A WAV file in the recordings folder together with its samples, which serve as the reference for
// what the monitors hear.
struct Recording {
    std::string path;
    std::vector<int16_t> samples;
};

// Noise never repeats, so every stretch of the recording is found again
// exactly where it was played.
Recording NoiseRecording(const std::string& number, double seconds)
{
    // Date and time are the same for each recording made here, so the number alone keeps the file
    // names apart. A second call with the same number would overwrite the first file.
    const std::string path = RecordingsFolder() + "/" + RecordingName("20240301", "120000", "1", number, ".wav");
    const std::string raw = path + ".raw";
    // The first run writes the mono 16 bit WAV, the second converts that finished file to bare
    // samples. Reading the file back means the reference holds what the player will read, without
    // the header. A failure ends the whole program, since no test means anything without its
    // recording.
    if (RunCommand({"sox", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", path, "synth",
                    std::to_string(seconds), "whitenoise", "vol", "0.5"}) != 0 ||
        RunCommand({"sox", path, "-t", "raw", raw}) != 0)
        qFatal("sox failed for %s", path.c_str());
    Recording recording{path, ReadRawSamples(raw)};
    // The raw copy lies beside the recording, in the folder the window lists, so it goes as soon
    // as its samples are in memory.
    std::remove(raw.c_str());
    return recording;
}

// The count is cut at the end of the samples, but the start is not: from must not lie beyond the
// end. With the 522400 samples of a 65.3 s recording, from 522000 and count 800 give the last 400.
std::vector<int16_t> Slice(const std::vector<int16_t>& samples, size_t from, size_t count)
{
    return {samples.begin() + static_cast<ptrdiff_t>(from),
            samples.begin() + static_cast<ptrdiff_t>(std::min(from + count, samples.size()))};
}

// The volume of the server's only playback stream, as pactl lists it.
int StreamVolume(const TempDir& folder)
{
    const std::string listing = folder.file("sink-inputs.txt");
    // A failed pactl, like a listing without a stream, gives -1. No real volume has that value, so
    // a test that polls simply tries again until the stream appears.
    if (RunCommand({"pactl", "list", "sink-inputs"}, listing) != 0)
        return -1;
    const std::string text = ReadFile(listing);
    // "\tVolume: mono: 65500 /  99% / -0.01 dB"
    const size_t volume = text.find("\tVolume: ");
    // The search starts 9 characters on, behind "\tVolume: " with its own colon, and so finds the
    // colon after the channel's name. stoi then skips the blanks and stops at the first character
    // that is no digit: 65500 in the example above.
    const size_t channel = volume == std::string::npos ? volume : text.find(':', volume + 9);
    if (channel == std::string::npos)
        return -1;
    return std::stoi(text.substr(channel + 1));
}

// Asks the style where the thumb is, in the slider's own coordinates, so that mouse events can hit
// or miss it on purpose. The option is filled by hand because QSlider's own initStyleOption is
// protected. Taking upsideDown straight from invertedAppearance fits a horizontal slider laid out
// left to right; for a vertical one Qt uses the opposite sense.
QRect SliderHandle(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

} // namespace

// Drives the real recordings window with clicks and keys and checks the result in three places:
// the widgets' state, the captured log, and the sound that arrives at the sinks. The server and
// the recordings are made once for the whole run; settings, log, monitors and window are made anew
// by init for each test. Sound is checked by searching the monitor's samples for a stretch of the
// file, which shows both that it played and from which position.
class PlayerControlsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<TempAppFolder> appFolder;
    // The lengths matter: 65.3 s leaves room for several jumps and passes one minute in the time
    // label, 1.5 s can be heard to its end, and 8 s is short enough that a five second jump soon
    // comes near the end.
    Recording longCall, shortCall, mediumCall;
    std::string unreadablePath;
    std::string m4aPath;

    // Made before the window and dropped after it, so that messages from its start and its closing
    // are caught too.
    std::unique_ptr<LogCapture> log;
    // headset listens to the device named in the settings. desk listens to the other sink, where
    // nothing may be heard.
    std::unique_ptr<MonitorRecorder> headset, desk;
    std::unique_ptr<TfrmRecordings> window;
    // This pointer and those below belong to the window and dangle once it is reset. A test that
    // replaces the window has to look up again the ones it uses, also those used through helpers
    // such as selectRow and idleLook.
    QTableView* table = nullptr;
    QSlider* bar = nullptr;
    QSlider* volume = nullptr;
    QPushButton *play = nullptr, *pause = nullptr, *stop = nullptr;
    QTimer* refresh = nullptr;

    // Looks the row up by the number shown, so tests do not depend on the order of the list. An
    // unknown number ends the program through qFatal, which does not return.
    int rowOf(const QString& number) const
    {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, RecordsTableModel::ColumnNumber).data().toString() == number)
                return row;
        qFatal("no row for %s", qPrintable(number));
    }

    void selectRow(const QString& number)
    {
        table->setFocus();
        table->selectRow(rowOf(number));
    }

    // visualRect gives viewport coordinates, which is why the clicks go to the viewport and not to
    // the table. If the comparison at the end fails, it leaves only this helper: the test is
    // marked as failed but its next lines still run.
    void doubleClickRow(const QString& number)
    {
        const QRect cell = table->visualRect(table->model()->index(rowOf(number), RecordsTableModel::ColumnNumber));
        // QTest sends only the second press of a double click; the first
        // click comes before it, as with a real mouse.
        QSignalSpy doubleClicks(table, &QAbstractItemView::doubleClicked);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(doubleClicks.count(), 1);
    }

    // Not the opposite of playingLook: while the player changes over, both can be false. Tests
    // therefore wait for the look they expect instead of negating the other. Visibility counts
    // here, so the window must be shown.
    bool idleLook() const
    {
        return !bar->isVisible() && !refresh->isActive() && play->isEnabled() && !pause->isEnabled() &&
               !stop->isEnabled();
    }

    // Holds during a pause as well, as the dragging test checks. To tell a pause from playing,
    // look at the pause button's text, the log or the moving bar.
    bool playingLook() const
    {
        return bar->isVisible() && refresh->isActive() && !play->isEnabled() && pause->isEnabled() && stop->isEnabled();
    }

    QLabel* time() const { return window->findChild<QLabel*>("lblPlayerTime"); }

    // Ends the monitor and gives up the object, so headset is null afterwards and
    // headset->samples() must not be called again in the same test.
    std::vector<int16_t> finishHeadset()
    {
        std::vector<int16_t> heard = headset->finish();
        headset.reset();
        return heard;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sinks have to exist before the device list is refreshed, or "Head Set" from the
        // settings could not be found in it. If this function fails, Qt Test runs none of the
        // tests.
        server = std::make_unique<PulseServer>(
            std::vector<NullSink>{{"desk", "Desk Speakers", kRate, 1}, {"headset", "Head Set", kRate, 1}});
        QVERIFY(server->running());
        AudioDevicesList::instance().refresh();

        appFolder = std::make_unique<TempAppFolder>();
        // The bar counts tenths of a second, so these three get the maxima 653, 15 and 80.
        longCall = NoiseRecording("100", 65.3);
        shortCall = NoiseRecording("200", 1.5);
        mediumCall = NoiseRecording("300", 8.0);
        unreadablePath = RecordingsFolder() + "/" + RecordingName("20240301", "130000", "1", "400", ".wav");
        // Plain text under a .wav name: the file is listed like a recording, but reading it fails
        // at the RIFF header.
        WriteFile(unreadablePath, "this is not a recording");
        m4aPath = RecordingsFolder() + "/" + RecordingName("20240301", "140000", "1", "500", ".m4a");
        // The same sound as the short call in another container, made while ffmpeg can still be
        // found. The test that plays it hides the program.
        QCOMPARE(RunCommand({"ffmpeg", "-v", "error", "-i", shortCall.path, "-c:a", "aac", m4aPath}), 0);
    }

    void cleanupTestCase()
    {
        appFolder.reset();
        server.reset();
    }

    void init()
    {
        // Settings are global and tests change them, so each test begins with the defaults and
        // only the device set.
        appSettings = Settings();
        appSettings.audio.outputDevice = "Head Set";
        // The volume holds one channel in each 16 bit half, here both at 65535. No slider position
        // gives that value, as 100 % is 100 * 655 = 65500, so a volume set by the window can be
        // told from this one.
        SetOutputVolume(0xFFFFFFFFu);
        log = std::make_unique<LogCapture>();
        // Signal 0 is not delivered; kill only reports whether the process exists. A server that
        // has died is thus named here, instead of showing up later as a player that makes no
        // sound.
        QVERIFY2(::kill(server->pid(), 0) == 0,
            qPrintable("the sound server has ended: " + QString::fromStdString(server->log())));
        // Both monitors must be recording before a test starts to play, or the beginning of the
        // sound would be lost and comparisons with the file would fail.
        headset = std::make_unique<MonitorRecorder>("headset", kRate, 1, appFolder->file("headset.raw"));
        desk = std::make_unique<MonitorRecorder>("desk", kRate, 1, appFolder->file("desk.raw"));
        QVERIFY2(headset->waitUntilRecording(), qPrintable(QString::fromStdString(server->log())));
        QVERIFY(desk->waitUntilRecording());

        window = std::make_unique<TfrmRecordings>();
        table = window->findChild<QTableView*>("lvRecords");
        bar = window->findChild<QSlider*>("TrackBar");
        volume = window->findChild<QSlider*>("trbarVolume");
        play = window->findChild<QPushButton*>("btnPlay");
        pause = window->findChild<QPushButton*>("btnPause");
        stop = window->findChild<QPushButton*>("btnStop");
        refresh = window->findChild<QTimer*>("tmrRefreshPlayerPosition");
        window->resize(900, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The list is looked at only after the startup timer has run out.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        // One row for each file laid down by initTestCase. A test that adds a recording must take
        // it away again, or this check stops the tests after it.
        QCOMPARE(table->model()->rowCount(), 5);
    }

    void cleanup()
    {
        // The window is null after a test that closed it itself. Playback is stopped while the
        // window, the monitors and the log still exist.
        if (window)
            window->StopAll();
        window.reset();
        headset.reset();
        desk.reset();
        log.reset();
        // The output volume outlives the window, so a test that turned it down must not pass it
        // on.
        SetOutputVolume(0xFFFFFFFFu);
    }

    void startsIdleAndPlayWithoutASelectionDoesNothing()
    {
        QVERIFY(idleLook());
        // In milliseconds: the position is refreshed 25 times a second while playing.
        QCOMPARE(refresh->interval(), 40);
        QCOMPARE(bar->orientation(), Qt::Horizontal);
        // The volume is a labelled control of normal size, loudest at the
        // right, its value in its tooltip.
        QCOMPARE(volume->orientation(), Qt::Horizontal);
        QCOMPARE(window->findChild<QLabel*>("lblVolume")->text(), QString("Volume"));
        QCOMPARE(window->findChild<QLabel*>("lblVolume")->buddy(), volume);
        QVERIFY(volume->width() >= 80);
        QVERIFY(volume->height() >= volume->minimumSizeHint().height());
        // The slider holds the percentage as a negative number: -100 is full volume, -25 is 25 %
        // and 0 is silence. Its minimum is therefore the loudest value, and the inverted
        // appearance puts that at the right.
        QVERIFY(volume->invertedAppearance());
        QCOMPARE(volume->minimum(), -100);
        QCOMPARE(volume->maximum(), 0);
        QCOMPARE(volume->value(), -100);   // full volume
        QCOMPARE(volume->toolTip(), QString("Volume: 100 %"));
        volume->setValue(-25);
        QCOMPARE(volume->toolTip(), QString("Volume: 25 %"));
        volume->setValue(-100);
        QVERIFY(!window->findChild<QLabel*>("lblPlayerTime")->isVisible());
        QVERIFY(!window->findChild<QLabel*>("lblPlayerStatus")->isVisible());

        // With a row still selected the click would start playback. Each start logs a line with
        // "Playing ", so its absence shows that nothing was begun.
        table->clearSelection();
        play->click();
        QVERIFY(idleLook());
        QVERIFY(!log->containsText("Playing "));

        // A window starts with the stored volume; an output that plays at
        // it already is left as it is.
        QCOMPARE(appSettings.audio.volume, 100u);
        appSettings.audio.volume = 50;
        auto another = std::make_unique<TfrmRecordings>();
        QCOMPARE(another->findChild<QSlider*>("trbarVolume")->value(), -50);
        // 50 % is 50 * 655 = 32750 in each channel.
        QCOMPARE(GetOutputVolume(), (32750u << 16) | 32750u);
        another.reset();
        // 0x8000 is 32768, just 18 above the 32750 that the slider would set for 50 %. The slider
        // shows the same -50, and the unchanged value afterwards proves that the window did not
        // write its own.
        SetOutputVolume(0x80008000u);
        another = std::make_unique<TfrmRecordings>();
        QCOMPARE(another->findChild<QSlider*>("trbarVolume")->value(), -50);
        QCOMPARE(GetOutputVolume(), 0x80008000u);
    }

    void doubleClickPlaysTheSelectedRecordingOnTheConfiguredDevice()
    {
        doubleClickRow("200");
        QVERIFY(log->contains("Playing " + shortCall.path + " on \"Head Set\""));
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 5000);   // played to its end
        // The player is idle before its last samples have come through the server, so the monitor
        // gets a moment more.
        QTest::qWait(200);
        // The check returns a description of the first problem, or an empty string for a match.
        // Comparing the strings puts that description into the test's output.
        QCOMPARE(QString::fromStdString(CheckPlayedExactly(finishHeadset(), shortCall.samples)), QString());
        QVERIFY(IsSilent(desk->finish()));
    }

    void enterAndDoubleClickRestartWithTheNewSelection()
    {
        selectRow("100");
        QTest::keyClick(table, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        // 65.3 s in tenths. The maximum tells which recording is loaded, as the next one gives 80.
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 653, 5000);

        doubleClickRow("300");
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 80, 5000);
        // The new recording begins at its own start and does not take over the position of the
        // first.
        QVERIFY(bar->value() < 20);
        QVERIFY(playingLook());
        // Taken once, so that the positions found below refer to the same list.
        const std::vector<std::string> messages = log->messages();
        const auto at = [&](const std::string& message) {
            return std::find(messages.begin(), messages.end(), message) - messages.begin();
        };
        // The restart stops the first recording, waiting for its thread, and
        // then plays the second.
        const auto firstPlay = at("Playing " + longCall.path + " on \"Head Set\"");
        const auto secondPlay = at("Playing " + mediumCall.path + " on \"Head Set\"");
        const auto firstDone = at("Player: playback ended");
        // at gives the size of the list for a missing message. This check shows that the second
        // start is there, and the two after it then prove the same for the others, since their
        // positions must be smaller still.
        QVERIFY(secondPlay < static_cast<ptrdiff_t>(messages.size()));
        QVERIFY(firstPlay < firstDone);
        QVERIFY(firstDone < secondPlay);
        // The sound server's buffer lies between the player and the monitor.
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(headset->samples(), mediumCall.samples) != kNotFound, 4000);
    }

    void barCountsTenthsOfASecondAndShowsThePositionAsItsTip()
    {
        selectRow("100");   // 65.3 s
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 653, 5000);
        // Waiting for 12 tenths gets past the first full second, so the time shown is no longer
        // the 0:00 of the start.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 12, 3000);
        // Also keeps the seconds to one digit, which the "0:0%1" below relies on.
        QVERIFY(bar->value() <= 30);
        // The tip and the label beside the bar tell the time.
        QCOMPARE(bar->toolTip(), QString("0:0%1").arg(bar->value() / 10));
        // A bar at 12 gives 12 / 10 = 1 and so "0:01 / 1:05", the length of 65.3 s being cut to
        // whole seconds.
        QCOMPARE(time()->text(), QString("0:0%1 / 1:05").arg(bar->value() / 10));
        QVERIFY(time()->isVisible());
    }

    void pausedShowsResumeAndTheTimeStays()
    {
        selectRow("100");
        play->click();
        // Half a second in, the sound is surely running, so the pause meets a playing recording
        // and not one that is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);
        QCOMPARE(pause->text(), QString("Pause"));
        pause->click();
        QCOMPARE(pause->text(), QString("Resume"));
        QVERIFY(time()->isVisible());
        const QString frozen = time()->text();
        // Longer than one second, the step of the label: a time that still ran would have changed
        // by now.
        QTest::qWait(1200);
        QCOMPARE(time()->text(), frozen);
        QCOMPARE(pause->text(), QString("Resume"));
        pause->click();   // the same button resumes
        QCOMPARE(pause->text(), QString("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(time()->text() != frozen, 5000);
        stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 1000);
        // Stopping brings the button's text back, so the next recording does not start with
        // "Resume".
        QCOMPARE(pause->text(), QString("Pause"));
        QVERIFY(!time()->isVisible());
    }

    void spaceInTheListPausesAndResumes()
    {
        selectRow("100");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);
        const int selectedBefore = table->selectionModel()->selectedRows().size();
        QTest::keyClick(table, Qt::Key_Space);
        QVERIFY(window->findChild<QPushButton*>("btnPause")->text() == "Resume");
        // Within a second the sink plays only silence.
        QTest::qWait(1000);
        // Sound already on its way is still heard after the pause, so silence is judged only from
        // this position on.
        const size_t silentFrom = headset->samples().size();
        QTest::qWait(500);
        const std::vector<int16_t> paused = headset->samples();
        // Half a second is about 4000 samples. Asking for more than 2000 shows that the monitor
        // went on recording and that the silence is not just an absence of samples.
        QVERIFY(paused.size() > silentFrom + 2000);
        QVERIFY(IsSilent(paused, silentFrom));
        QTest::keyClick(table, Qt::Key_Space);
        // Only what arrived after the pause is looked at, so the sound from before it cannot pass
        // for the resumed one.
        QTRY_VERIFY_WITH_TIMEOUT(!IsSilent(headset->samples(), paused.size()), 5000);
        QCOMPARE(pause->text(), QString("Pause"));
        // Space serves the player, not the selection.
        QCOMPARE(table->selectionModel()->selectedRows().size(), selectedBefore);
    }

    void quickArrowPressesAddUp()
    {
        selectRow("100");   // 65.3 s
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);
        table->setFocus();
        const int before = bar->value();
        // The presses follow each other without waiting for the position to catch up. Three jumps
        // of 5 s must give 150 tenths; if each started from an outdated position, some would be
        // lost.
        for (int press = 0; press < 3; ++press)
            QTest::keyClick(table, Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= before + 150, 5000);
        // The extra 20 tenths allow for the time that plays on during the jumps, yet a fourth jump
        // would exceed them.
        QVERIFY2(bar->value() < before + 170, qPrintable(QString::number(bar->value())));
        // The sink receives the sound from 15 s further on.
        const size_t target = static_cast<size_t>(before + 150) * kRate / 10;
        // Begins one second after the target, because playback goes on during the presses and the
        // exact landing place varies. From a bar at 5, the target is 155 * 800 = 124000 and the
        // search is for the 800 samples from 132000. Without the jump, playback would not get that
        // far in the time allowed.
        const std::vector<int16_t> ahead = Slice(longCall.samples, target + kRate, 800);
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(headset->samples(), ahead) != kNotFound, 4000);
    }

    void theSpeedIsPickedInTheBoxShownBesideTheTimeAndRemembered()
    {
        auto* speed = window->findChild<QComboBox*>("cbPlaybackSpeed");
        QVERIFY(speed);
        QCOMPARE(speed->count(), 9);
        QCOMPARE(speed->currentText(), QString("1×"));
        selectRow("100");   // 65.3 s
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);
        // 0x00d7 is the multiplication sign. The time label carries a speed only when it is not
        // the normal one.
        QVERIFY(!time()->text().contains(QChar(0x00d7)));

        // activated stands for a choice by the user, and Qt does not send it when code changes the
        // index, so the test sends it itself. findData looks the entry up by its value,
        // independent of its place in the box.
        Q_EMIT speed->activated(speed->findData(1.5));
        QCOMPARE(appSettings.audio.playbackSpeed, 1.5);
        QTRY_VERIFY_WITH_TIMEOUT(time()->text().endsWith(QString("(1.5×)")), 2000);
        // The jumps and the bar stay on the recording's own time.
        table->setFocus();
        const int before = bar->value();
        QTest::keyClick(table, Qt::Key_Right);
        QTest::keyClick(table, Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= before + 100, 5000);
        // Two jumps are 100 tenths of the recording, also at 1.5 times the speed. Jumps scaled by
        // the speed would come to 150 and fail here.
        QVERIFY2(bar->value() < before + 130, qPrintable(QString::number(bar->value())));

        window->StepPlaybackSpeed(1);
        QCOMPARE(speed->currentText(), QString("1.75×"));
        // Steps move through the entries of the box: three down from 1.75×, by way of 1.5×, end at
        // 1×.
        window->StepPlaybackSpeed(-3);
        QCOMPARE(speed->currentText(), QString("1×"));
        QCOMPARE(appSettings.audio.playbackSpeed, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!time()->text().contains(QChar(0x00d7)), 2000);
    }

    void aStoredSpeedIsTheSpeedOfTheNextStart()
    {
        // The setting has to change while no window exists, since the test is about what a new one
        // starts with. The widget pointers are stale from here on, so only window is used.
        window.reset();
        appSettings.audio.playbackSpeed = 2.5;
        window = std::make_unique<TfrmRecordings>();
        QCOMPARE(window->findChild<QComboBox*>("cbPlaybackSpeed")->currentText(), QString("2.5×"));
        // The steps count from the stored 2.5, not from 1×, and so arrive at 3.0.
        window->StepPlaybackSpeed(1);
        window->StepPlaybackSpeed(1);
        QCOMPARE(appSettings.audio.playbackSpeed, 3.0);
    }

    void aClickOnTheBarPlaysFromThere()
    {
        selectRow("100");   // 65.3 s
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);
        const QRect handle = SliderHandle(bar);
        const QPoint click(bar->width() * 3 / 4, handle.center().y());
        // A press on the thumb would grab it and not count as a click on the bar, so the test
        // makes sure that it misses.
        QVERIFY(!handle.contains(click));
        QTest::mouseClick(bar, Qt::LeftButton, {}, click);
        // Not one page step towards the click: the clicked place itself.
        const int clicked = bar->value();
        // Three quarters of 653 is 489. The margin of 40 is there because the thumb takes up part
        // of the width, so pixels and tenths do not match exactly.
        QVERIFY2(clicked > 653 * 3 / 4 - 40 && clicked < 653 * 3 / 4 + 40, qPrintable(QString::number(clicked)));
        QVERIFY(playingLook());
        QCOMPARE(pause->text(), QString("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > clicked, 5000);
        // Within two seconds of the click: the sound goes on from there and does not jump again.
        QVERIFY(bar->value() < clicked + 20);
        // For a click at 489 the sound is expected from sample 489 * 800 = 391200; half a second
        // of it is searched for.
        const size_t frame = static_cast<size_t>(clicked) * kRate / 10;
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(headset->samples(), Slice(longCall.samples, frame, 4000)) != kNotFound,
                                 4000);
    }

    void draggingTheBarPausesAndReleasingPlaysFromThere()
    {
        selectRow("100");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 5000);

        const QPoint grab = SliderHandle(bar).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grab);
        // The press alone pauses, before the mouse has moved.
        QVERIFY(log->contains("AudioFilePlayer pause = 1"));
        const QPoint target(bar->width() / 2, grab.y());
        QTest::mouseMove(bar, target);
        const int held = bar->value();
        // The middle of the bar is about 326; the wide bounds allow for where in the thumb it was
        // grabbed.
        QVERIFY2(held > 200 && held < 450, qPrintable(QString::number(held)));
        QTest::qWait(300);   // paused: the timer leaves the thumb alone
        QCOMPARE(bar->value(), held);
        QVERIFY(playingLook());

        QTest::mouseRelease(bar, Qt::LeftButton, {}, target);
        QVERIFY(log->contains("AudioFilePlayer pause = 0"));
        // The bar moves again by itself, and by less than two seconds, so playback went on from
        // the place of release and not from where it was paused.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > held, 5000);
        QVERIFY(bar->value() < held + 20);
        const size_t frame = static_cast<size_t>(held) * kRate / 10;
        QTRY_VERIFY_WITH_TIMEOUT(
            FindSamples(headset->samples(), Slice(longCall.samples, frame, 4000)) != kNotFound, 4000);
    }

    void releasingTheBarResumesAfterThePauseButton()
    {
        selectRow("100");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        pause->click();
        QVERIFY(log->contains("AudioFilePlayer pause = 1"));
        // Lets a last position update arrive before the value that should stay is read.
        QTest::qWait(200);
        const int frozen = bar->value();
        QTest::qWait(300);
        QCOMPARE(bar->value(), frozen);

        // Without this, the earlier "pause = 1" would satisfy the check after the second pause.
        log->clear();
        pause->click();   // the button toggles
        QVERIFY(log->contains("AudioFilePlayer pause = 0"));
        pause->click();
        QVERIFY(log->contains("AudioFilePlayer pause = 1"));

        const QPoint grab = SliderHandle(bar).center();
        // Pressed and released on the same spot, the thumb is not moved. Releasing still resumes,
        // although it was the button that had paused, and so the last message must be "pause = 0".
        QTest::mousePress(bar, Qt::LeftButton, {}, grab);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, grab);
        QCOMPARE(log->messages().back(), std::string("AudioFilePlayer pause = 0"));
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > frozen + 3, 5000);

        stop->click();
        QVERIFY(log->contains("AudioFilePlayer: stop"));
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 1000);
    }

    // Qt Test runs the test of the same name once for each row. The value is the object name of
    // the widget that gets the keys.
    void arrowsJumpFiveSecondsAndStopAtTheEnds_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("list") << "lvRecords";
        QTest::newRow("bar") << "TrackBar";
    }

    void arrowsJumpFiveSecondsAndStopAtTheEnds()
    {
        QFETCH(QString, control);
        selectRow("300");   // 8 s
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        // Anything but "TrackBar" means the list. The cast gives both branches a common type, as
        // QSlider and QTableView pointers do not convert to each other.
        QWidget* target = control == "TrackBar" ? static_cast<QWidget*>(bar) : table;
        target->setFocus();

        // Within the first five seconds, Left goes back to the start: the
        // beginning is heard twice.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 8, 5000);
        // Below 30 tenths a jump back of 50 would go past the start, so this is the case where the
        // position has to stop at 0.
        QVERIFY(bar->value() < 30);
        QTest::keyClick(target, Qt::Key_Left);
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() < 8, 1000);

        // Right jumps five seconds ahead.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 8, 5000);
        const int before = bar->value();
        QTest::keyClick(target, Qt::Key_Right);
        // One second of plain playback adds about 10 tenths, so 45 within that time can only come
        // from the jump.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= before + 45, 1000);

        // Less than five seconds before the end, Right does nothing.
        const int nearEnd = bar->value();
        // The bar is now at 53 or more of 80, which leaves less than 3 s. A jump cut off at the
        // end would finish the recording, and the playing look below would be gone.
        QTest::keyClick(target, Qt::Key_Right);
        QTest::qWait(300);
        QVERIFY(playingLook());
        QVERIFY2(bar->value() < nearEnd + 10, qPrintable(QString::number(bar->value())));

        // Stopped first, so that the monitor ends with the sound complete.
        window->StopAll();
        const std::vector<int16_t> heard = finishHeadset();
        const std::vector<int16_t> start = Slice(mediumCall.samples, 0, 2000);
        const size_t first = FindSamples(heard, start);
        QVERIFY(first != kNotFound);
        // The search goes on one sample after the first match. Noise does not repeat within the
        // file, so a second match means that the beginning was played again.
        QVERIFY(FindSamples(heard, start, first + 1) != kNotFound);
    }

    void arrowsDoNothingWhileIdle()
    {
        selectRow("300");
        QTest::keyClick(table, Qt::Key_Right);
        QTest::keyClick(table, Qt::Key_Left);
        QVERIFY(idleLook());
        // The player logs its pauses and stops under this name, so the keys did not reach one.
        QVERIFY(!log->containsText("AudioFilePlayer"));
    }

    void volumeAtTheTopAndBottomReachesTheStream()
    {
        // The server lists a stream only while something plays, so the volume can be read there
        // only after the start.
        selectRow("100");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);

        volume->setValue(0);   // the bottom
        QCOMPARE(GetOutputVolume(), 0u);
        // The output's own value changes at once, the server's a little later, so this one is
        // polled.
        QTRY_COMPARE_WITH_TIMEOUT(StreamVolume(*appFolder), 0, 5000);

        volume->setValue(-100);   // the top
        // The top is 100 * 655 = 65500 and not 65535.
        QCOMPARE(GetOutputVolume(), (65500u << 16) | 65500u);
        QTRY_COMPARE_WITH_TIMEOUT(StreamVolume(*appFolder), 65500, 5000);

        volume->setValue(-50);
        QCOMPARE(GetOutputVolume(), (32750u << 16) | 32750u);
    }

    // A click sets the volume where it lands, and the next run starts with
    // it: the slider, the output and the stream the server plays.
    void aClickOnTheVolumeSetsItThereAndTheNextRunStartsWithIt()
    {
        QCOMPARE(volume->value(), -100);
        const QRect handle = SliderHandle(volume);
        // The left end is silent and the right end loudest, so a quarter of the width from the
        // left means about 25 %.
        const QPoint click(volume->width() / 4, handle.center().y());
        QVERIFY(!handle.contains(click));
        QTest::mouseClick(volume, Qt::LeftButton, {}, click);
        // Not one page step down from full: about a quarter.
        const int percent = -volume->value();
        QVERIFY2(percent > 10 && percent < 40, qPrintable(QString::number(percent)));
        QCOMPARE(appSettings.audio.volume, static_cast<uint32_t>(percent));
        // 655 for each percent: 25 % gives 16375, the same in both halves of the volume.
        const uint32_t channel = static_cast<uint32_t>(percent) * 655u;
        QCOMPARE(GetOutputVolume(), (channel << 16) | channel);

        // The settings file is written at the close and read at the next start.
        window->StopAll();
        window.reset();
        QCOMPARE(appSettings.write(GetSettingsFilePath()), 0);
        // Wiped to the defaults, so the volume read next can only come from the file.
        appSettings = Settings();
        QCOMPARE(appSettings.read(GetSettingsFilePath(), 1920, 1080), 0);
        QCOMPARE(appSettings.audio.volume, static_cast<uint32_t>(percent));
        std::remove(GetSettingsFilePath().c_str());
        // Set away from the chosen volume, so that the value found later must have been set by the
        // new window.
        SetOutputVolume(0xFFFFFFFFu);

        window = std::make_unique<TfrmRecordings>();
        // Only the widgets used below are looked up. bar, pause, stop and refresh still point into
        // the closed window, so idleLook and playingLook must not be called in the rest of this
        // test.
        table = window->findChild<QTableView*>("lvRecords");
        volume = window->findChild<QSlider*>("trbarVolume");
        play = window->findChild<QPushButton*>("btnPlay");
        window->resize(900, 500);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        QCOMPARE(volume->value(), -percent);
        QCOMPARE(volume->toolTip(), QString("Volume: %1 %").arg(percent));
        QCOMPARE(GetOutputVolume(), (channel << 16) | channel);
        selectRow("100");
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(StreamVolume(*appFolder), static_cast<int>(channel), 5000);
    }

    // The main window's title names the call that plays, by its contact's
    // name, and is the application's name again once it has stopped.
    void theMainWindowsTitleNamesTheCallThatPlays()
    {
        // The main window brings a recordings window of its own, so the one from init is closed
        // first.
        window->StopAll();
        window.reset();
        const std::string contacts = appFolder->file("office_contacts.json");
        // Written before the main window is made. The uri matches the number of the long call,
        // which is how the recording gets its contact's name.
        WriteFile(contacts, R"({"Contacts": [{"description": "Anna Berger", "company": "", "uri": "100", "uri2": "",
            "uri3": "", "note": ""}]})");
        {
            // Lives in a block of its own, so that it is gone before the contacts are removed
            // below.
            TfrmMain main;
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            TfrmRecordings* recordings = main.recordingsWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!recordings->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
            QCOMPARE(main.windowTitle(), QString("Vellowin"));
            // Points the member at this window's list, so that selectRow and rowOf work on it. It
            // is stale after the block.
            table = recordings->findChild<QTableView*>("lvRecords");
            selectRow("100");
            QCOMPARE(table->model()->index(rowOf("100"), RecordsTableModel::ColumnContactName).data().toString(),
                QString("Anna Berger"));
            recordings->findChild<QPushButton*>("btnPlay")->click();
            QTRY_COMPARE_WITH_TIMEOUT(main.windowTitle(), QString("Anna Berger, 2024-03-01 12:00 – Vellowin"), 5000);
            auto* stopButton = recordings->findChild<QPushButton*>("btnStop");
            // The stop button is enabled once the recording plays; a click on a disabled button
            // would do nothing.
            QTRY_VERIFY_WITH_TIMEOUT(stopButton->isEnabled(), 5000);
            stopButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(main.windowTitle(), QString("Vellowin"), 5000);
            main.EndRecordingsWindow();
        }
        std::remove(contacts.c_str());
        // The contacts are global. Left in place, they would give recordings in later tests a name
        // where a number is expected.
        appContacts.setEntries({});
        appContacts.fileName.clear();
    }

    // A recording that plays is stopped before it goes to the trash: it is
    // not played on from there.
    void aRecordingThatPlaysStopsBeforeItGoesToTheTrash()
    {
        // 20 s long, so that it cannot end by itself before it is deleted.
        const Recording doomed = NoiseRecording("600", 20.0);
        window->findChild<QPushButton*>("btnRefreshRecordList")->click();
        QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 6, kStartupWaitMs);
        selectRow("600");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        // Hearing its beginning proves that this file is really playing, not just that the buttons
        // look so.
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(headset->samples(), Slice(doomed.samples, 0, 4000)) != kNotFound, 5000);

        TempTrash trash;
        MessageBoxRecorder boxes;
        // The answer is set before the action is triggered, because the question comes up while
        // trigger is still running.
        boxes.answerNext(QMessageBox::Yes);
        // Only messages of the deletion remain, so a stop found below belongs to it.
        log->clear();
        window->findChild<QAction*>("miDeleteFiles")->trigger();
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 1000);
        QVERIFY(!FileExists(doomed.path));
        QCOMPARE(trash.trashedNames(), std::vector<std::string>({ doomed.path.substr(doomed.path.rfind('/') + 1) }));
        QCOMPARE(table->model()->rowCount(), 5);
        const std::vector<std::string> lines = log->messages();
        const auto stopped = std::find(lines.begin(), lines.end(), "AudioFilePlayer: stop");
        const auto trashed = std::find(lines.begin(), lines.end(), "Recording " + doomed.path + " moved to the trash");
        // Both lines must be present before their order is compared, as a missing one gives the
        // end of the list, which comes after everything.
        QVERIFY(stopped != lines.end());
        QVERIFY(trashed != lines.end());
        QVERIFY(stopped < trashed);
    }

    void anUnreadableRecordingReturnsToIdleWithinOneTick()
    {
        selectRow("400");
        play->click();
        // Checked straight after the click: the player shows itself first, and the failure is
        // noticed only at a later tick of the timer.
        QVERIFY(bar->isVisible());
        QVERIFY(refresh->isActive());
        // 100 ms leaves room for the 40 ms tick and little more.
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 100);
        QVERIFY(log->contains("RIFF id not matching"));
        // Told where the user looks, and logged.
        auto* status = window->findChild<QLabel*>("lblPlayerStatus");
        const QString message = "Cannot play 20240301_130000_1_NDAw.wav: not a WAVE file";
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), message);
        QVERIFY(log->contains(message.toStdString()));
        // The next recording that plays clears it.
        selectRow("200");
        play->click();
        // The old message goes with the click itself, without waiting for the new recording to
        // play.
        QVERIFY(!status->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(playingLook(), 5000);
        // The player panel names the call that plays, and forgets it at the end.
        auto* playing = window->findChild<QLabel*>("lblPlayingCall");
        // No contact belongs to this number, so the number stands in place of the name.
        QTRY_COMPARE(playing->text(), QString("200, 2024-03-01 12:00"));
        QVERIFY(playing->isVisible());
        window->StopAll();
        QTRY_VERIFY(!playing->isVisible());
    }

    void anM4aWithoutFfmpegSaysWhatToInstall()
    {
        // An empty directory as the whole PATH means that no program can be found by name. The
        // server and the monitors were started by init, before the change.
        TempDir noPrograms;
        ScopedEnvironment environment;
        environment.set("PATH", noPrograms.path());
        selectRow("500");
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(idleLook(), 100);
        auto* status = window->findChild<QLabel*>("lblPlayerStatus");
        // The message names the file without its folder.
        const QString message = "Cannot play " + QString::fromStdString(m4aPath.substr(m4aPath.rfind('/') + 1))
            + ": Playing .m4a files needs the ffmpeg program (package ffmpeg)";
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), message);
        QVERIFY(log->contains(message.toStdString()));
    }

    void aRecordingWithoutSoundServerSaysSo()
    {
        window->StopAll();
        window.reset();
        // Set up before the window is made and, being declared first, undone after it is
        // destroyed.
        NoSoundServer noServer;
        TfrmRecordings alone;
        alone.resize(900, 500);
        alone.show();
        QTRY_VERIFY_WITH_TIMEOUT(!alone.findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
        auto* list = alone.findChild<QTableView*>("lvRecords");
        // selectRow and rowOf read the member table, which belongs to the closed window, so the
        // row is searched for here in the local list.
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, RecordsTableModel::ColumnNumber).data().toString() == "200")
                list->selectRow(row);
        alone.findChild<QPushButton*>("btnPlay")->click();
        auto* status = alone.findChild<QLabel*>("lblPlayerStatus");
        QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 5000);
        QCOMPARE(status->text(), QString("Cannot play %1: no sound server is running")
                                     .arg(QString::fromStdString(shortCall.path.substr(shortCall.path.rfind('/') + 1))));
        // The failed start leaves the button usable, so the user can try again.
        QVERIFY(alone.findChild<QPushButton*>("btnPlay")->isEnabled());
        // cleanup stops only the member window, which is null here, so this one is stopped by
        // hand.
        alone.StopAll();
    }
};

// Makes a main function that creates the application and runs the slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(PlayerControlsTest)
#include "PlayerControlsTest.moc"
