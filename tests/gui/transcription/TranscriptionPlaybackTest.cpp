// The transcription window plays its call through the recordings window's
// player, against a private sound server whose sink records what it plays.
#include "RecordingFiles.h"

#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "MonitorRecorder.h"
#include "PlaybackCheck.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "core/settings/Settings.h"
#include "core/audio/AudioDevicesList.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/recordings/RecordsTableModel.h"
#include "gui/transcription/FormTranscription.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

// The recordings and the sink share this rate and channel count. A resampled sound would not be
// found again sample for sample.
constexpr unsigned kRate = 8000;
constexpr unsigned kChannels = 2;
constexpr int kStartupWaitMs = 3000;
constexpr size_t kNotFound = static_cast<size_t>(-1);
// An output block holds a quarter of the sample rate in bytes.
constexpr size_t kBlockSamples = kRate / 4 / 2;

// A call's path with the exact samples its file holds, to be searched for in what the sink
// recorded.
struct Recording {
    std::string path;
    std::vector<int16_t> samples; // interleaved
};

// Stereo noise: every stretch of either side is found again exactly where
// it was played, so each block of the dialogue carries a signal of its own.
Recording StereoNoise(const std::string& number, double seconds)
{
    // Date and time are the same for each call made here, so number has to differ or one file
    // would replace another.
    const std::string path = RecordingsFolder() + "/" + RecordingName("20240301", "120000", "1", number, ".wav");
    const std::string raw = path + ".raw";
    // The first run writes the noise as a WAVE file, the second turns that file into bare samples.
    // The noise is random, so the expected samples have to be read back from the file and cannot
    // be computed.
    if (RunCommand({ "sox", "-n", "-r", std::to_string(kRate), "-c", std::to_string(kChannels), "-b", "16", path,
            "synth", std::to_string(seconds), "whitenoise", "vol", "0.5" })
            != 0
        || RunCommand({ "sox", path, "-t", "raw", raw }) != 0)
        qFatal("sox failed for %s", path.c_str());
    Recording recording { path, ReadRawSamples(raw) };
    // The bare samples are in memory by now, and the helper file must not stay among the
    // recordings.
    std::remove(raw.c_str());
    return recording;
}

// Counts interleaved samples, not pairs: 64 samples are 32 moments of both sides, or 4 ms. Second
// 4.0 gives 4.0 * 8000 * 2 = index 64000, a left sample. The end is cut at the recording's end,
// but the start is not, so second must lie inside the recording.
std::vector<int16_t> FromSecond(const Recording& recording, double second, size_t count)
{
    const auto from = static_cast<size_t>(second * kRate) * kChannels;
    return { recording.samples.begin() + static_cast<ptrdiff_t>(from),
        recording.samples.begin() + static_cast<ptrdiff_t>(std::min(from + count, recording.samples.size())) };
}

} // namespace

// The sound server and the recordings are made once and shared by the tests, which do not change
// them. The log, the sink's recorder and the recordings window are new for each test, so sound or
// messages of one test cannot count for the next.
class TranscriptionPlaybackTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<TempAppFolder> appFolder;
    Recording dialogue, longCall, otherCall;
    std::string damagedPath;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<MonitorRecorder> sink;
    std::unique_ptr<TfrmRecordings> recordings;

    // Looks the row up by the number shown, so the tests do not depend on the list's order. A
    // missing row ends the whole program, as nothing after it could work.
    int rowOf(const QString& number) const
    {
        auto* table = recordings->findChild<QTableView*>("lvRecords");
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, RecordsTableModel::ColumnNumber).data().toString() == number)
                return row;
        qFatal("no row for %s", qPrintable(number));
    }

    // "Show transcription" on the call's row; the window it opened.
    TfrmTranscription* openTranscription(const QString& number)
    {
        auto* table = recordings->findChild<QTableView*>("lvRecords");
        table->selectRow(rowOf(number));
        // The new window is told from those already open by this list, taken before the action
        // runs.
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        recordings->findChild<QAction*>("miShowFileTranscription")->trigger();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmTranscription*>(widget); window && !before.contains(widget)) {
                // A small fixed size makes the long transcript overflow, which the scrolling test
                // needs.
                window->resize(600, 300);
                window->activateWindow();
                // The space key goes to the active window. Where activation fails, the test goes
                // on with a warning in its output.
                if (!QTest::qWaitForWindowActive(window))
                    qWarning("the transcription window is not active");
                return window;
            }
        qFatal("no transcription window opened");
    }

    // Gives a point in viewport coordinates, valid until the transcript is scrolled or laid out
    // again, so it is computed right before use. The text starts after the heading's line break;
    // four positions back from it is just before the blank in " s:".
    static QPoint HeadingPoint(TfrmTranscription* window, int block)
    {
        auto* memo = window->findChild<QTextEdit*>("memoMain");
        QTextCursor at(memo->document());
        at.setPosition(window->blockTextRange(block).first - 4); // inside the heading's text
        return memo->cursorRect(at).center();
    }

    // The click goes to the viewport, since a QTextEdit takes its mouse events there.
    static void clickHeading(TfrmTranscription* window, int block)
    {
        auto* memo = window->findChild<QTextEdit*>("memoMain");
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, HeadingPoint(window, block));
    }

    static QPushButton* playPause(TfrmTranscription* window)
    {
        return window->findChild<QPushButton*>("btnPlayPause");
    }

    // True if the whole text of the block, not its heading, can be seen. The layout's rectangle
    // counts from the top of the document, and the scroll bar's value is the first visible line of
    // pixels: with value 100 and a viewport 250 high, a block from 320 to 340 is in view.
    static bool blockInView(TfrmTranscription* window, int block)
    {
        auto* memo = window->findChild<QTextEdit*>("memoMain");
        QTextDocument* document = memo->document();
        const QRectF rect
            = document->documentLayout()->blockBoundingRect(document->findBlock(window->blockTextRange(block).first));
        const int top = memo->verticalScrollBar()->value();
        return rect.top() >= top && rect.bottom() <= top + memo->viewport()->height();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server has to run before the device list is refreshed, or the list would not have
        // its sink.
        server = std::make_unique<PulseServer>(std::vector<NullSink> { { "desk", "Desk Speakers", kRate, kChannels } });
        QVERIFY(server->running());
        AudioDevicesList::instance().refresh();
        appFolder = std::make_unique<TempAppFolder>();

        // Four blocks, one after the other: L, R, L, R by their end times.
        dialogue = StereoNoise("100", 8.5);
        // In playing order the blocks are 0 (L), 1 (R), 2 (L) and 3 (R), two seconds each. The
        // recording goes on for half a second after the last one.
        WriteTranscription(dialogue.path, "L", { { 0, 2000, " First from me." }, { 4000, 6000, " Third, me again." } });
        WriteTranscription(
            dialogue.path, "R", { { 2000, 4000, " Second, the caller." }, { 6000, 8000, " Fourth and last." } });

        // Many short blocks: the transcript is longer than the window.
        longCall = StereoNoise("200", 12);
        std::vector<Segment> many;
        // 12000 / 300 gives 40 blocks, the last from 11700 to 12000 ms, which is where the
        // recording ends.
        for (uint32_t at = 0; at < 12000; at += 300)
            many.push_back({ at, at + 300, " Block at " + std::to_string(at) + " ms." });
        WriteTranscription(longCall.path, "MONO", many);

        // Has no transcription: it is there to be played from the list.
        otherCall = StereoNoise("300", 5);
        // The file has a transcription but no sound, so its window opens and the playing alone
        // fails.
        damagedPath = RecordingsFolder() + "/" + RecordingName("20240301", "130000", "1", "400", ".wav");
        WriteFile(damagedPath, "this is not a recording");
        WriteTranscription(damagedPath, "MONO", { { 0, 1000, " Never heard." } });
    }

    void cleanupTestCase()
    {
        appFolder.reset();
        server.reset();
    }

    void init()
    {
        appSettings = Settings();
        log = std::make_unique<LogCapture>();
        sink = std::make_unique<MonitorRecorder>("desk", kRate, kChannels, appFolder->file("desk.raw"));
        // Recording must have begun before a test can start a sound, or the first samples would be
        // lost and their position could not be checked.
        QVERIFY(sink->waitUntilRecording());
        recordings = std::make_unique<TfrmRecordings>();
        recordings->resize(900, 500);
        recordings->show();
        QVERIFY(QTest::qWaitForWindowExposed(recordings.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!recordings->findChild<QTimer*>("tmrStartup")->isActive(), kStartupWaitMs);
    }

    void cleanup()
    {
        // Playback ends before the window with the player goes, and the sink's recorder goes after
        // both.
        recordings->StopAll();
        recordings.reset(); // closes the transcription windows it opened
        sink.reset();
        log.reset();
    }

    void aClickOnAHeadingPlaysFromItsBlockAndTheHighlightFollows()
    {
        TfrmTranscription* window = openTranscription("100");
        QCOMPARE(window->blockCount(), 4);
        QCOMPARE(window->playingBlock(), -1);
        clickHeading(window, 2); // "Me, from 4.0 s to 6.0 s:"
        // The block is set by the click itself. The button's text follows when playback has begun,
        // hence the wait for it.
        QCOMPARE(window->playingBlock(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(playPause(window)->text(), QString("Pause"), 5000);
        // The recordings window's controls show the same playback from their
        // next tick on (looked at now: a slow machine may reach the end of
        // the call below).
        QTRY_VERIFY_WITH_TIMEOUT(recordings->findChild<QPushButton*>("btnStop")->isEnabled(), 5000);
        QVERIFY(recordings->findChild<QSlider*>("TrackBar")->isVisible());

        // The sink's first sound is the block's start, within one output block.
        const std::vector<int16_t> start = FromSecond(dialogue, 4.0, 64);
        // Finding 64 noise samples in a row proves the place in the recording, which a check for
        // mere sound could not.
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(sink->samples(), start) != kNotFound, 3000);
        // One copy serves both searches below, because the recorder goes on adding samples.
        const std::vector<int16_t> heard = sink->samples();
        const size_t at = FindSamples(heard, start);
        // The sink gives zeros while nothing plays, so the first other value is where playback
        // began.
        size_t firstSound = 0;
        while (firstSound < heard.size() && heard[firstSound] == 0)
            ++firstSound;
        // The limit is 1000 * 2 = 2000 interleaved samples, an eighth of a second of stereo.
        // Playback from the call's beginning would have four seconds before the block's start and
        // fail here.
        QVERIFY2(at - firstSound <= kBlockSamples * kChannels,
            qPrintable(QString("%1 samples before the block's start").arg(at - firstSound)));

        // Passing the next block's start moves the highlight there.
        QTRY_COMPARE_WITH_TIMEOUT(window->playingBlock(), 3, 3000);
        // The length is cut to whole seconds: 8.5 s reads 0:08.
        QVERIFY(window->findChild<QLabel*>("lblTime")->text().endsWith(" / 0:08"));
    }

    void selectingAHeadingToCopyItPlaysNothing()
    {
        TfrmTranscription* window = openTranscription("100");
        auto* memo = window->findChild<QTextEdit*>("memoMain");
        // Press and release both lie on headings, so either alone could pass for a click on one.
        const QPoint from = HeadingPoint(window, 1);
        const QPoint to = HeadingPoint(window, 2) + QPoint(0, 2);
        QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, from);
        // The first move goes beyond the distance at which Qt takes a press for a drag.
        QTest::mouseMove(memo->viewport(), from + QPoint(QApplication::startDragDistance() + 5, 0));
        QTest::mouseMove(memo->viewport(), to);
        QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, to);
        QVERIFY(memo->textCursor().hasSelection());
        // Leaves time for a playback started by mistake to reach the log before its absence is
        // checked.
        QTest::qWait(200);
        QVERIFY(!log->containsText("Playing "));
        QCOMPARE(window->playingBlock(), -1);
        QCOMPARE(playPause(window)->text(), QString("Play"));
        // Over a heading the pointer says it can be clicked. (The mouse
        // hovers without a button: the offscreen platform moves no pointer.)
        const auto hover = [&](const QPoint& at) {
            QMouseEvent move(QEvent::MouseMove, at, memo->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
            QApplication::sendEvent(memo->viewport(), &move);
            return memo->viewport()->cursor().shape();
        };
        QCOMPARE(hover(HeadingPoint(window, 0)), Qt::PointingHandCursor);
        // 40 pixels lower the pointer is no longer over the heading and takes the shape for text
        // again.
        QCOMPARE(hover(HeadingPoint(window, 0) + QPoint(0, 40)), Qt::IBeamCursor);
    }

    void spacePausesAndResumesInBothWindows()
    {
        TfrmTranscription* window = openTranscription("100");
        clickHeading(window, 0);
        // Half a second of the call must have been heard, so that the key pauses a running
        // playback and not one about to start.
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(sink->samples(), FromSecond(dialogue, 0.5, 64)) != kNotFound, 3000);
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(playPause(window)->text(), QString("Resume"));
        QTRY_COMPARE_WITH_TIMEOUT(recordings->findChild<QPushButton*>("btnPause")->text(), QString("Resume"), 5000);
        // Within a second only silence reaches the sink.
        QTest::qWait(1000);
        // Sound already on its way to the sink at the pause had a second to run out; from this
        // index on there must be silence.
        const size_t silentFrom = sink->samples().size();
        QTest::qWait(500);
        const std::vector<int16_t> paused = sink->samples();
        // Half a second adds about 8000 interleaved samples, and more than 4000 are demanded.
        // Without this check a recorder that had stopped would leave an empty stretch, which would
        // prove nothing about silence.
        QVERIFY(paused.size() > silentFrom + kRate / 2);
        QVERIFY(IsSilent(paused, silentFrom));
        const int block = window->playingBlock();

        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(playPause(window)->text(), QString("Pause"));
        // Looks only at what came after the paused copy, so sound from before the pause cannot
        // satisfy it.
        QTRY_VERIFY_WITH_TIMEOUT(!IsSilent(sink->samples(), paused.size()), 5000);
        QCOMPARE(window->playingBlock(), block);
        QTRY_COMPARE_WITH_TIMEOUT(recordings->findChild<QPushButton*>("btnPause")->text(), QString("Pause"), 5000);
    }

    void oneSoundAtATime()
    {
        TfrmTranscription* window = openTranscription("100");
        clickHeading(window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(playPause(window)->text(), QString("Pause"), 5000);
        // Playing another call from the list ends this one's playback here.
        auto* table = recordings->findChild<QTableView*>("lvRecords");
        table->setFocus();
        table->selectRow(rowOf("300"));
        QTest::keyClick(table, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(playPause(window)->text(), QString("Play"), 5000);
        QCOMPARE(window->playingBlock(), -1);
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(sink->samples(), FromSecond(otherCall, 0.5, 64)) != kNotFound, 3000);
        // And a heading takes the player back.
        clickHeading(window, 3);
        // 6.2 s lies inside block 3, which runs from 6.0 to 8.0 s.
        QTRY_VERIFY_WITH_TIMEOUT(FindSamples(sink->samples(), FromSecond(dialogue, 6.2, 64)) != kNotFound, 3000);
        QCOMPARE(window->playingBlock(), 3);
    }

    void theBlockHeardIsKeptInViewUnlessTheUserScrolledAway()
    {
        TfrmTranscription* window = openTranscription("200");
        auto* memo = window->findChild<QTextEdit*>("memoMain");
        // With no scroll range the rest of the test would pass without showing anything.
        QVERIFY(memo->verticalScrollBar()->maximum() > 0);
        clickHeading(window, 0);
        // Block 12 begins at 12 * 300 = 3600 ms, far enough down that the view must have scrolled
        // to show it.
        QTRY_VERIFY_WITH_TIMEOUT(window->playingBlock() >= 12, 6000);
        QVERIFY(blockInView(window, window->playingBlock()));
        QVERIFY(memo->verticalScrollBar()->value() > 0);

        // The user scrolls back to the top: the view stays there while the
        // highlight moves on.
        memo->verticalScrollBar()->setValue(0);
        const int then = window->playingBlock();
        // Three more blocks take about 0.9 s, time enough for a view that still followed to jump
        // back down.
        QTRY_VERIFY_WITH_TIMEOUT(window->playingBlock() >= then + 3, 3000);
        QCOMPARE(memo->verticalScrollBar()->value(), 0);
        QVERIFY(!blockInView(window, window->playingBlock()));
    }

    void aRecordingThatCannotBePlayedSaysSoInTheStrip()
    {
        TfrmTranscription* window = openTranscription("400");
        clickHeading(window, 0);
        auto* status = window->findChild<QLabel*>("lblStatus");
        // The failure is reported some time after the click, so the label is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 5000);
        QCOMPARE(status->text(), QString("Cannot play 20240301_130000_1_NDAw.wav: not a WAVE file"));
        QCOMPARE(playPause(window)->text(), QString("Play"));
        // The same words (the list's line may shorten the file name).
        QVERIFY(recordings->findChild<QLabel*>("lblPlayerStatus")->toolTip().startsWith(status->text() + "\n"));
    }
};

QTEST_MAIN(TranscriptionPlaybackTest)
#include "TranscriptionPlaybackTest.moc"
