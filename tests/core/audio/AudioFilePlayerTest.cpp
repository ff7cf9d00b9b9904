/*
 * Drives an AudioFilePlayer with recordings generated on the spot and compares the sound that
 * arrives at a private sound server with the samples expected from the file. The sound tests start
 * the server through PlayerTest::startServer, make a recording, play it, wait with playToTheEnd or
 * WaitUntil, and then read the sink monitors. Position, log lines and failure text are checked
 * alongside, because a player that runs in its own thread shows its state only through these.
 * Recordings that cannot be opened and a missing server are covered without the fixture.
 */
#include "core/audio/AudioFilePlayer.h"

#include "core/audio/AudioDevicesList.h"
#include "core/audio/AudioFileFactory.h"

#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "MonitorRecorder.h"
#include "NoSoundServer.h"
#include "PlaybackCheck.h"
#include "PulseServer.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "ToneMeasure.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

enum class Container { wave, oggOpus };

// The expected sound beside the file it belongs to. Stereo samples are interleaved, so the number
// of frames is the sample count divided by the channels.
struct Recording {
    std::string path;
    std::vector<int16_t> samples;  // what a reader delivers, in order
};

// Polls every 5 ms and tests the condition before the clock, so it is evaluated at least once and
// a condition that comes true during the last sleep still counts. False means it was still unmet
// after the deadline. The steady clock keeps changes of the system time out of the timeout.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Lossy codecs do not give back the source noise, so the expected samples have to come from
// decoding the encoded file itself. The result is empty when no reader can be made or the first
// read fails, which is why callers check for an empty result. A later read error ends the loop
// with what was decoded until then.
std::vector<int16_t> DecodeAll(const std::string& path)
{
    std::vector<int16_t> samples;
    std::unique_ptr<AudioFile> reader = CreateAudioFile(path);
    if (!reader)
        return samples;
    int16_t buffer[4000];
    // Carries the buffer's capacity into read and the number of samples delivered out of it. It is
    // set back to 4000 after each block, or one short read would limit all the reads after it.
    unsigned count = 4000;
    while (reader->read(buffer, count) == 0 && count > 0) {
        samples.insert(samples.end(), buffer, buffer + count);
        count = 4000;
    }
    return samples;
}

// Noise never repeats, so a lost or repeated byte shows in the recording.
Recording MakeRecording(const TempDir& folder, const std::string& name, unsigned rate, unsigned channels,
                        double seconds, Container container = Container::wave)
{
    const std::string wave = folder.file(name + ".wav");
    RunCommand({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", wave, "synth",
                std::to_string(seconds), "whitenoise", "vol", "0.5"});
    // For a WAVE file sox extracts the samples, so the expectation does not depend on the reader
    // under test. For Opus the decoded file is the reference.
    if (container == Container::wave) {
        const std::string raw = folder.file(name + ".raw");
        RunCommand({"sox", wave, "-t", "raw", raw});
        return {wave, ReadRawSamples(raw)};
    }
    const std::string ogg = folder.file(name + ".ogg");
    RunCommand({"opusenc", "--quiet", wave, ogg});
    return {ogg, DecodeAll(ogg)};
}

// Both sinks get the same rate and channel count as the recording, so the server has nothing to
// convert and samples can be compared one by one. Tests that play without a device name expect the
// sound on "desk".
std::vector<NullSink> TwoSinks(unsigned rate, unsigned channels)
{
    return {{"desk", "Desk Speakers", rate, channels}, {"headset", "Head Set", rate, channels}};
}

// A private server with two sinks of the recordings' format, both recorded.
class PlayerTest : public ::testing::Test {
protected:
    // Call it through ASSERT_NO_FATAL_FAILURE: a failed ASSERT in here only leaves this function,
    // and the test would otherwise go on with null recorders.
    void startServer(unsigned rate, unsigned channels)
    {
        this->rate = rate;
        this->channels = channels;
        server = std::make_unique<PulseServer>(TwoSinks(rate, channels));
        ASSERT_TRUE(server->running());
        // The device list is one shared instance, so it has to be read again once the new server
        // runs. Otherwise a name such as "Head Set" would be looked up among the devices of an
        // earlier state.
        AudioDevicesList::instance().refresh();
        desk = std::make_unique<MonitorRecorder>("desk", rate, channels, folder.file("desk.raw"));
        headset = std::make_unique<MonitorRecorder>("headset", rate, channels, folder.file("headset.raw"));
        // Both monitors must be recording before a test plays anything, or the first samples would
        // be missing from the comparison.
        ASSERT_TRUE(desk->waitUntilRecording());
        ASSERT_TRUE(headset->waitUntilRecording());
    }
    // The player can report its end before the recorders have taken in the last sound, so a short
    // wait follows before a test compares anything.
    void playToTheEnd(AudioFilePlayer& player)
    {
        ASSERT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 20s));
        std::this_thread::sleep_for(150ms);
    }

    // Members are destroyed in reverse order: first the recorders, then the server they record
    // from, and last the folder that holds their raw files. Keep the folder declared first.
    TempDir folder;
    LogCapture log;
    unsigned rate = 8000;
    unsigned channels = 1;
    // Null until startServer has run, as are the two recorders.
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MonitorRecorder> desk;
    std::unique_ptr<MonitorRecorder> headset;
};

// One path through the player: format, container and device name, where an empty name means the
// default device. toHeadset tells which sink must carry the sound; the other must stay silent.
struct Route {
    const char* name;
    unsigned rate;
    unsigned channels;
    Container container;
    const char* deviceName;
    bool toHeadset;
};

// googletest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of Route. Without it the struct would be printed as raw bytes.
void PrintTo(const Route& route, std::ostream* out)
{
    *out << route.name;
}

// PlayerTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class PlayerRouteTest : public PlayerTest, public ::testing::WithParamInterface<Route> {
};

} // namespace

// Covers a whole run: play, reach the end, compare both sinks, stop. The end of playback clears
// isPlaying but keeps the recording loaded; only stop brings totalFrames back to 0.
TEST_P(PlayerRouteTest, TheWholeRecordingReachesTheChosenSinkAndRunningClearsAtTheEnd)
{
    const Route& route = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServer(route.rate, route.channels));
    const Recording recording = MakeRecording(folder, "call", route.rate, route.channels, 1.3, route.container);
    // Decoding an Ogg file gives an empty vector on failure, and a comparison with nothing would
    // prove nothing.
    ASSERT_FALSE(recording.samples.empty());

    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, route.deviceName), 0);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.sampleRate(), route.rate);
    playToTheEnd(player);
    // The recording stays until the next stop, at its end.
    EXPECT_EQ(player.position(), player.totalFrames());
    // The player counts frames, not samples: 1.3 s of 48000 Hz stereo is 62400 frames but 124800
    // samples.
    EXPECT_EQ(player.totalFrames(), recording.samples.size() / route.channels);

    MonitorRecorder& heard = route.toHeadset ? *headset : *desk;
    MonitorRecorder& silent = route.toHeadset ? *desk : *headset;
    // CheckPlayedExactly reports a match as an empty string, so comparing with "" puts its text
    // into the failure message.
    EXPECT_EQ(CheckPlayedExactly(heard.finish(), recording.samples), "");
    EXPECT_TRUE(IsSilent(silent.finish()));
    EXPECT_FALSE(log.containsText("not found"));
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
    EXPECT_EQ(player.stop(), 0);
    EXPECT_EQ(player.totalFrames(), 0u);
}

// 2000-byte blocks, four to a round; 11025-byte blocks that split samples;
// 12000-byte blocks of stereo.
INSTANTIATE_TEST_SUITE_P(
    Recordings, PlayerRouteTest,
    ::testing::Values(Route{"Wave8000MonoOnTheDefaultDevice", 8000, 1, Container::wave, "", false},
                      Route{"Wave44100MonoByName", 44100, 1, Container::wave, "Head Set", true},
                      Route{"OggOpus48000StereoByName", 48000, 2, Container::oggOpus, "Head Set", true}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// Plays the recording once for each unknown name, both times on the default sink. The monitor
// therefore holds it twice in a row, and the headset must have stayed silent.
TEST_F(PlayerTest, UnknownDeviceNameFallsBackToTheDefaultDevice)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 0.6);
    // The default entry's own text is not a device name either.
    for (const std::string name : {"Kitchen Radio", "Default output device"}) {
        log.clear();
        AudioFilePlayer player;
        ASSERT_EQ(player.play(recording.path, name), 0);
        playToTheEnd(player);
        EXPECT_TRUE(log.contains("Audio output device [" + name + "] not found, using default / WAVE_MAPPER!"));
    }
    const std::vector<int16_t> heard = desk->finish();
    // FindSamples answers with the largest size_t when the samples do not occur, hence the
    // comparisons with -1 before the result is used as an offset.
    const size_t first = FindSamples(heard, recording.samples);
    ASSERT_NE(first, static_cast<size_t>(-1));
    // Searching from one sample past the first match finds the second run. Everything from there
    // on must be exactly one more recording.
    const size_t second = FindSamples(heard, recording.samples, first + 1);
    ASSERT_NE(second, static_cast<size_t>(-1));
    EXPECT_EQ(CheckPlayedExactly(std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(second), heard.end()),
                                 recording.samples),
              "");
    EXPECT_TRUE(IsSilent(headset->finish()));
}

TEST_F(PlayerTest, PauseSendsSilenceAndFreezesThePositionWithoutLosingASample)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 2.5);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, ""), 0);
    // Frame 8000 is 1 s into a recording of 2.5 s, so plenty is left to play after the pause.
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 8000; }, 5s));

    player.setPause(true);
    EXPECT_TRUE(log.contains("AudioFilePlayer pause = 1"));
    EXPECT_TRUE(player.isPaused());
    // What was read before the pause plays out first: the rest of the round
    // (up to 4000 samples, 0.5 s here), the blocks at the device and the
    // sound the server holds.
    std::this_thread::sleep_for(1000ms);
    const uint64_t frozen = player.position();
    // Marks the end of what the monitor holds once the sound read earlier has run out. Everything
    // recorded from this index on must be silence.
    const size_t silenceFrom = desk->samples().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(player.position(), frozen);
    // A paused recording still counts as playing. Code that waits for isPlaying to clear would
    // wait through the whole pause.
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(IsSilent(desk->samples(), silenceFrom));

    player.setPause(false);
    EXPECT_TRUE(log.contains("AudioFilePlayer pause = 0"));
    playToTheEnd(player);
    EXPECT_EQ(CheckPlayedExactly(desk->finish(), recording.samples), "");
}

// position() tells how far the file has been read, which is ahead of what is heard, so a seek does
// not cut off sound already on its way. The expected sound is spliced from two parts: the start up
// to the last round read, then samples 24000 to 32000.
TEST_F(PlayerTest, SeekContinuesExactlyAtTheTargetAfterWhatWasAlreadyRead)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 4);
    const size_t target = 24000;
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 8000; }, 5s));
    const uint64_t readBeforeSeek = player.position();
    EXPECT_EQ(player.seek(static_cast<int64_t>(target)), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= target; }, 2s));
    playToTheEnd(player);

    // Heard: the start up to what had been read when the thread took the
    // request (whole rounds of 4000 samples), then the rest from the target.
    const std::vector<int16_t>& expected = recording.samples;
    const std::vector<int16_t> heard = desk->finish();
    const size_t start = FindSamples(heard, expected);
    ASSERT_NE(start, static_cast<size_t>(-1));
    size_t prefix = 0;
    while (start + prefix < heard.size() && heard[start + prefix] == expected[prefix])
        ++prefix;
    // The count can run too far when the first samples after the jump happen to equal those that
    // would have followed. With 12000 samples played and one such match it stands at 12001, and
    // rounding down to whole rounds gives 12000 again.
    prefix -= prefix % 4000;
    EXPECT_GE(prefix, readBeforeSeek);
    // The thread may finish one more round between the reading of the position and its taking of
    // the request, hence the margin of 4000.
    EXPECT_LE(prefix, readBeforeSeek + 4000);
    std::vector<int16_t> spliced(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(prefix));
    spliced.insert(spliced.end(), expected.begin() + static_cast<ptrdiff_t>(target), expected.end());
    EXPECT_EQ(CheckPlayedExactly(heard, spliced), "");
}

TEST_F(PlayerTest, PlayFromAStartTimeIsHeardFromThereOn)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 3);
    AudioFilePlayer player;
    // The start time is in milliseconds: 1250 ms at 8000 Hz is frame 10000, the offset at which
    // the expected samples begin below.
    ASSERT_EQ(player.play(recording.path, "", 1250), 0);
    EXPECT_EQ(player.fileName(), recording.path);
    playToTheEnd(player);
    // Not one sample before the start is played.
    const std::vector<int16_t> rest(recording.samples.begin() + 10000, recording.samples.end());
    EXPECT_EQ(CheckPlayedExactly(desk->finish(), rest), "");
    EXPECT_EQ(player.failureText(), "");
}

// Checks that targetPosition answers with the pending target while a seek still waits. Were the
// jumps based on position(), three quick ones from frame 4000 could all ask for 44000 instead of
// 44000, 84000 and 124000. The 20 s recording leaves room behind the last target.
TEST_F(PlayerTest, JumpsMadeBeforeTheThreadTakesThemAddUp)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 20);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 4000; }, 5s));
    // Three quick jumps of 5 s: each starts where the one before is headed.
    const uint64_t start = player.targetPosition();
    for (int jump = 0; jump < 3; ++jump)
        ASSERT_EQ(player.seek(static_cast<int64_t>(player.targetPosition() + 5 * 8000)), 0);
    EXPECT_EQ(player.targetPosition(), start + 15 * 8000);
    // Playing through the 15 s would take far longer than this timeout, so only a real jump gets
    // there.
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= start + 15 * 8000; }, 2s));
    EXPECT_LT(player.position(), start + 16 * 8000);
    // A tenth of a second from the target on is enough to recognise the place, as the noise does
    // not repeat. The search runs on the live recording, because the sound is heard later than it
    // is read.
    const std::vector<int16_t> target(recording.samples.begin() + static_cast<ptrdiff_t>(start + 15 * 8000),
                                      recording.samples.begin() + static_cast<ptrdiff_t>(start + 15 * 8000 + 800));
    EXPECT_TRUE(WaitUntil([&] { return FindSamples(desk->samples(), target) != static_cast<size_t>(-1); }, 3s));
    player.stop();
}

namespace {

// A file that play must refuse and the reason it must give. The content is a std::string because a
// binary header contains zero bytes.
struct FailureCase {
    const char* name;
    const char* fileName;
    std::string content;   // empty with fileName "": no file at all
    const char* text;
};

void PrintTo(const FailureCase& failureCase, std::ostream* out)
{
    *out << failureCase.name;
}

class PlayerFailureTest : public ::testing::TestWithParam<FailureCase> {};

} // namespace

// The refusal comes from play itself, so no sound server is needed. The path and the reason must
// both remain readable after the failed call.
TEST_P(PlayerFailureTest, TellsWhyARecordingCannotBePlayed)
{
    TempDir folder;
    LogCapture log;
    const std::string path = folder.file(GetParam().fileName);
    // The name of the case decides whether a file is written. Empty content does not, because
    // EmptyWave and EmptyOgg need a file that exists with no bytes in it.
    if (GetParam().name != std::string("Missing"))
        WriteFile(path, GetParam().content);
    AudioFilePlayer player;
    EXPECT_EQ(player.play(path, ""), -1);
    EXPECT_EQ(player.failureText(), GetParam().text);
    EXPECT_EQ(player.fileName(), path);
}

// NotOgg and NotWave share the same content and differ only in extension, which shows that the
// extension picks the reader and thus the message. The binary case passes its length of 50
// explicitly, since a string built from the bare literal would end at the first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayerFailureTest,
    ::testing::Values(FailureCase{"NotOgg", "call.ogg", "this is not a recording", "not an Ogg Opus file"},
                      FailureCase{"NotWave", "call.wav", "this is not a recording", "not a WAVE file"},
                      FailureCase{"EmptyWave", "call.wav", "", "the file is empty"},
                      FailureCase{"EmptyOgg", "call.ogg", "", "the file is empty"},
                      FailureCase{"Missing", "gone.wav", "", "No such file or directory"},
                      FailureCase{"OtherExtension", "call.wma", "ID3", "not an audio recording"},
                      FailureCase{"ThreeChannelWave", "call.wav",
                                  std::string("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x03\0\x40\x1f\0\0"
                                              "\xc0\x5d\0\0\x06\0\x10\0data\x06\0\0\0\0\0\0\0\0\0",
                                              50),
                                  "3 channels; only mono and stereo can be played"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A player without a recording answers with fixed defaults, and a failed play leaves it in that
// same state. The log shows that play goes through stop even when nothing was playing.
TEST(PlayerWithoutRecordingTest, AnswersDefaultsAndRefusesToSeek)
{
    LogCapture log;
    AudioFilePlayer player;
    EXPECT_EQ(player.seek(100), -1);
    EXPECT_EQ(player.sampleRate(), 16000u);
    EXPECT_EQ(player.totalFrames(), 0u);
    EXPECT_EQ(player.position(), 0u);
    EXPECT_FALSE(player.isPlaying());

    TempDir folder;
    EXPECT_EQ(player.play(folder.file("missing.wav"), ""), -1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.seek(100), -1);
    EXPECT_TRUE(log.contains("Playing " + folder.file("missing.wav") + " on the default output device"));
    EXPECT_TRUE(log.contains("AudioFilePlayer: stop"));
}

// play succeeds here because the file can be opened; the failed connection shows only afterwards.
// Callers therefore learn of it through isPlaying and failureText, not through the return value.
TEST(PlayerWithoutServerTest, PlaybackEndsAtOnceWithOneClearLine)
{
    NoSoundServer noServer;
    TempDir folder;
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 1);
    LogCapture log;
    AudioFilePlayer player;
    EXPECT_EQ(player.play(recording.path, ""), 0);
    EXPECT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 1s));
    EXPECT_TRUE(log.contains("Audio output: cannot connect to the sound server: Connection refused"));
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
    EXPECT_EQ(player.failureText(), "no sound server is running");
    EXPECT_EQ(player.stop(), 0);
}

namespace {

// The state the player is in when stop is called. The two flags are independent, and with neither
// set the recording is simply playing.
struct StopCase {
    const char* name;
    bool paused;
    bool deviceFrozen;  // the server no longer answers
};

void PrintTo(const StopCase& stopCase, std::ostream* out)
{
    *out << stopCase.name;
}

class PlayerStopTest : public PlayerTest, public ::testing::WithParamInterface<StopCase> {
};

} // namespace

// stop must return quickly whether the thread is playing, paused or facing a server that does not
// answer. It also has to unload the recording and let the stream at the server go.
TEST_P(PlayerStopTest, StopReturnsSoonAndFreesTheDevice)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 5);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, "Head Set"), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 4000; }, 5s));
    // Shows that a stream is open before the stop, so that the empty list at the end means
    // something.
    ASSERT_EQ(server->playbackStreams().size(), 1u);
    if (GetParam().paused)
        player.setPause(true);
    if (GetParam().deviceFrozen)
        server->freeze();
    // Lets the pause or the freeze take hold before the stop is timed.
    std::this_thread::sleep_for(300ms);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(player.stop(), 0);
    // Well below the 2000 ms after which the player gives up on a silent device by itself, so stop
    // cannot pass by waiting for that.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.totalFrames(), 0u);
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
    // A frozen server can neither drop the stream nor list its streams, so it has to run again
    // before the check. The call is made in every case, frozen or not.
    server->thaw();
    EXPECT_TRUE(WaitUntil([&] { return server->playbackStreams().empty(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(States, PlayerStopTest,
                         ::testing::Values(StopCase{"Playing", false, false}, StopCase{"Paused", true, false},
                                           StopCase{"DeviceNotAnswering", false, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// More than 9 s of the recording are still unplayed at the freeze, so an end within 4 s can only
// come from the player's own 2000 ms limit and not from the end of the file.
TEST_F(PlayerTest, DeviceThatStopsAnsweringEndsPlaybackByItself)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 10);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 4000; }, 5s));
    server->freeze();
    EXPECT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 4s));
    EXPECT_TRUE(log.contains("Player: the sound device has not taken any sound for 2000 ms"));
    EXPECT_EQ(player.failureText(), "the audio device stopped playing");
    // The player is destroyed before the fixture's server. Thawing here lets both shut down with a
    // server that answers.
    server->thaw();
}

// The log proves the order: the new call is announced, the old playback is stopped and its thread
// ends, and only then is the new file opened.
TEST_F(PlayerTest, PlayWhilePlayingStopsTheOldRecordingFirst)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording first = MakeRecording(folder, "first", 8000, 1, 3);
    const Recording second = MakeRecording(folder, "second", 8000, 1, 1);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(first.path, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 8000; }, 5s));
    // Leaves only the lines of the second play, so that its first two messages can be compared by
    // position.
    log.clear();
    ASSERT_EQ(player.play(second.path, ""), 0);
    EXPECT_EQ(player.totalFrames(), second.samples.size());
    playToTheEnd(player);

    const std::vector<std::string> lines = log.messages();
    const std::vector<std::string> expectedStart{
        "Playing " + second.path + " on the default output device", "AudioFilePlayer: stop"};
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expectedStart);
    // The search gives the first such line, which belongs to the old recording, as the second one
    // ends later.
    const auto oldThreadDone = std::find(lines.begin(), lines.end(), "Player: playback ended");
    const auto newFileOpened = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("File " + second.path) == 0;
    });
    EXPECT_LT(oldThreadDone, newFileOpened);
    EXPECT_EQ(log.count("Player: playback ended"), 2u);

    // The first recording's beginning, then all of the second.
    const std::vector<int16_t> heard = desk->finish();
    // The monitor also holds the start of the first recording, so the exact comparison begins
    // where the second is found.
    const size_t secondStart = FindSamples(heard, second.samples);
    ASSERT_NE(secondStart, static_cast<size_t>(-1));
    EXPECT_EQ(CheckPlayedExactly(std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(secondStart), heard.end()),
                                 second.samples),
              "");
}

// Frame 6000 lies past the 4000 frames of the first recording but inside the 8000 of the second. A
// request left over from the first would therefore skip most of the second, which both the log and
// the sound would show.
TEST_F(PlayerTest, SeekAfterTheEndIsNotCarriedOverToTheNextRecording)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording first = MakeRecording(folder, "first", 8000, 1, 0.5);
    const Recording second = MakeRecording(folder, "second", 8000, 1, 1);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(first.path, ""), 0);
    playToTheEnd(player);
    // The ended recording is still there, so the seek is taken.
    EXPECT_EQ(player.seek(6000), 0);
    log.clear();
    ASSERT_EQ(player.play(second.path, ""), 0);
    playToTheEnd(player);

    EXPECT_FALSE(log.containsText("seek to"));
    const std::vector<int16_t> heard = desk->finish();
    const size_t secondStart = FindSamples(heard, second.samples);
    ASSERT_NE(secondStart, static_cast<size_t>(-1));
    EXPECT_EQ(CheckPlayedExactly(std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(secondStart), heard.end()),
                                 second.samples),
              "");
}

namespace {

// The call made from inside the wait hook while an outer play is still stopping the old recording.
struct NestedCase {
    const char* name;
    bool nestedPlay;  // otherwise a nested stop
};

void PrintTo(const NestedCase& nestedCase, std::ostream* out)
{
    *out << nestedCase.name;
}

class PlayerNestedCallTest : public PlayerTest, public ::testing::WithParamInterface<NestedCase> {
};

} // namespace

// A click handled while stop waits calls play or stop again: the latest call
// wins, and at no time do two output threads run.
TEST_P(PlayerNestedCallTest, LatestCallWinsWithOneOutputThread)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording old = MakeRecording(folder, "old", 8000, 1, 3);
    const Recording outer = MakeRecording(folder, "outer", 8000, 1, 1);
    const Recording nested = MakeRecording(folder, "nested", 8000, 1, 1);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(old.path, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 4000; }, 5s));

    // A value that neither play nor stop is expected to return, so a hook that did not run cannot
    // look like a success.
    int nestedResult = 99;
    bool hookCalled = false;
    // The nested call may wait as well and run the hook again. Setting hookCalled before that
    // call, not after it, keeps this from recursing.
    player.setWaitHook([&] {
        if (hookCalled)
            return;
        hookCalled = true;
        nestedResult = GetParam().nestedPlay ? player.play(nested.path, "") : player.stop();
    });
    // The outer play finds itself overtaken by the nested call and gives up: it returns -1 and its
    // file is not opened.
    EXPECT_EQ(player.play(outer.path, ""), -1);
    ASSERT_TRUE(hookCalled);
    EXPECT_EQ(nestedResult, 0);
    EXPECT_EQ(player.isPlaying(), GetParam().nestedPlay);
    // The hook refers to nestedResult and hookCalled, which are declared after the player and so
    // destroyed before it. Clearing the hook keeps the player's destructor from calling into
    // variables that are gone.
    player.setWaitHook({});
    playToTheEnd(player);

    EXPECT_FALSE(log.containsText("File " + outer.path));
    // One line for the old recording, plus one for the nested recording if there is one. The outer
    // recording must add none.
    EXPECT_EQ(log.count("Player: playback ended"), GetParam().nestedPlay ? 2u : 1u);
    const std::vector<int16_t> heard = desk->finish();
    EXPECT_EQ(FindSamples(heard, outer.samples), static_cast<size_t>(-1));
    const size_t nestedStart = FindSamples(heard, nested.samples);
    if (GetParam().nestedPlay) {
        ASSERT_NE(nestedStart, static_cast<size_t>(-1));
        EXPECT_EQ(CheckPlayedExactly(
                      std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(nestedStart), heard.end()),
                      nested.samples),
                  "");
    } else {
        EXPECT_EQ(nestedStart, static_cast<size_t>(-1));
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, PlayerNestedCallTest,
                         ::testing::Values(NestedCase{"NestedPlay", true}, NestedCase{"NestedStop", false}),
                         [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

// Both runs land in the same monitor recording. The comparison covers all of it, so sound leaking
// through at volume zero would show up before the second run.
TEST_F(PlayerTest, VolumeZeroSilencesPlaybackAndFullVolumeLeavesSamplesUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 0.6);
    SetOutputVolume(0);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(recording.path, ""), 0);
    playToTheEnd(player);
    // The volume is set by a free function and not on the player, so this also ends the silence
    // for whatever plays after this test.
    SetOutputVolume(0xFFFFFFFFu);
    ASSERT_EQ(player.play(recording.path, ""), 0);
    playToTheEnd(player);

    EXPECT_EQ(CheckPlayedExactly(desk->finish(), recording.samples), "");
}

// The highest resident memory of the process so far, in kilobytes on Linux. The value does not
// fall when memory is freed, so the difference of two readings shows growth beyond the earlier
// peak.
long PeakResidentKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Plants an absurd rate in an otherwise valid file and checks that play refuses it without a jump
// in memory use. The limit is 100 MB, far below what blocks sized by that rate would take.
TEST_F(PlayerTest, DamagedSampleRateNeverSizesAHugeAllocation)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording recording = MakeRecording(folder, "call", 8000, 1, 1);
    // A header claiming about 4.3 GHz: blocks of a quarter of that would be
    // three of a gigabyte each.
    std::string bytes = ReadFile(recording.path);
    // Bytes 24 to 27 of a plain WAVE header hold the sample rate in little-endian order, so these
    // four become 0xFFFFFF00, or 4294967040 Hz as in the log line below. The length of 4 is needed
    // because the first byte is zero.
    bytes.replace(24, 4, std::string("\x00\xFF\xFF\xFF", 4));
    WriteFile(recording.path, bytes);

    const long before = PeakResidentKilobytes();
    AudioFilePlayer player;
    // Refused as a damaged header before anything is sized by it.
    EXPECT_NE(player.play(recording.path, ""), 0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_LT(PeakResidentKilobytes() - before, 100 * 1024);
    EXPECT_TRUE(log.contains("Wave: a sample rate of 4294967040 Hz is a damaged header"));
    player.stop();
}

namespace {

// A tone of rising pitch, 300 Hz at the start and eleven times that at the
// end, rising by the same factor every second (sox's sweep).
std::string MakeSweep(const TempDir& folder, double seconds)
{
    const std::string path = folder.file("sweep.wav");
    RunCommand({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", std::to_string(seconds), "sine",
                "300-3300", "vol", "0.5"});
    return path;
}

// The pitch grows exponentially with time: halfway through it is 300 times the square root of 11,
// about 995 Hz, and not the mean of 300 and 3300. Each pitch thus belongs to one moment of the
// recording, which lets a test tell the place from the sound.
double SweepFrequency(double seconds, double length)
{
    return 300 * std::pow(11.0, seconds / length);
}

} // namespace

// Ten seconds at twice the speed must sound for 5 s, or 40000 frames, and still at 440 Hz. Merely
// skipping samples would give the right length but a tone of 880 Hz.
TEST_F(PlayerTest, TwiceTheSpeedPlaysTheRecordingInHalfItsLengthWithThePitchKept)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const std::string tone = folder.file("tone.wav");
    RunCommand({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "10", "sine", "440", "vol", "0.5"});
    AudioFilePlayer player;
    player.setSpeed(2);
    ASSERT_EQ(player.play(tone, ""), 0);
    playToTheEnd(player);
    EXPECT_EQ(player.position(), player.totalFrames());
    EXPECT_EQ(player.speed(), 2);

    const std::vector<int16_t> heard = desk->finish();
    // 5 s, give or take one block of a quarter of a second.
    EXPECT_NEAR(static_cast<double>(SoundingFrames(heard, 8000)), 5 * 8000, 2000 + 80);
    const size_t start = FirstSoundingFrame(heard);
    ASSERT_NE(start, std::string::npos);
    // Measures just under a second, starting 50 ms after the onset to leave out the beginning of
    // the sound.
    EXPECT_NEAR(ToneFrequency(heard, 8000, start + 400, start + 8000), 440, 15);
}

// Combines a start time with a changed speed. The remaining 4 s of recording must shrink to about
// 21333 frames, while the pitch at the onset tells where playback began.
TEST_F(PlayerTest, AStartTimeAtOneAndAHalfTimesTheSpeedIsHeardFromThatTimeOn)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const std::string sweep = MakeSweep(folder, 10);
    AudioFilePlayer player;
    player.setSpeed(1.5);
    ASSERT_EQ(player.play(sweep, "", 6000), 0);
    // Positions count frames of the recording and are not scaled by the speed: 6 s is frame 48000
    // at 1.5× too.
    EXPECT_EQ(player.targetPosition(), 6u * 8000);
    playToTheEnd(player);

    const std::vector<int16_t> heard = desk->finish();
    const size_t start = FirstSoundingFrame(heard);
    ASSERT_NE(start, std::string::npos);
    // The pitch of 6 s into the recording, whatever the speed.
    const double expected = SweepFrequency(6.05, 10);
    // The window of frames 40 to 440 is centred 30 ms after the onset, which at 1.5× is 45 ms of
    // recording, hence about 6.05 s and 1280 Hz. The sweep rises by 5 % in about 0.2 s, so a
    // larger error in the start time fails.
    EXPECT_NEAR(ToneFrequency(heard, 8000, start + 40, start + 440), expected, 0.05 * expected);
    // The last 4 s of the recording at 1.5×.
    EXPECT_NEAR(static_cast<double>(SoundingFrames(heard, 8000)), 4 * 8000 / 1.5, 2000 + 80);
}

TEST_F(PlayerTest, ASpeedChangeWhilePlayingTakesEffectWithoutARestart)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const std::string sweep = MakeSweep(folder, 6);
    AudioFilePlayer player;
    ASSERT_EQ(player.play(sweep, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.position() >= 2 * 8000; }, 10s));
    player.setSpeed(3);
    playToTheEnd(player);

    // About 2 s at 1× and 4 s at 3×: less than the whole at normal speed, more
    // than the whole at 3×, and the recording played once to its end.
    const double sounding = static_cast<double>(SoundingFrames(desk->finish(), 8000));
    // Two seconds at normal speed and four at triple speed come to about 3.3 s, or 26700 frames.
    // The bounds of 20000 and 36000 leave room for sound already read when the speed changed.
    EXPECT_LT(sounding, 4.5 * 8000);
    EXPECT_GT(sounding, 2.5 * 8000);
    EXPECT_EQ(player.position(), player.totalFrames());
    // A restart for the new speed would have ended playback a second time.
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
}

namespace {

// A recording in another format, made by sox or ffmpeg from white noise.
struct OtherFormat {
    const char* name;
    const char* file;
    unsigned channels;
    std::vector<std::string> encode;   // arguments between the source and the output
    const char* tool;                  // "sox", "ffmpeg", or "amr" (sox, then ffmpeg)
};

void PrintTo(const OtherFormat& format, std::ostream* out)
{
    *out << format.name;
}

class PlayerFormatTest : public PlayerTest, public ::testing::WithParamInterface<OtherFormat> {
};

} // namespace

// Whatever decodes it, the reader's samples reach the sink exactly.
TEST_P(PlayerFormatTest, TheDecodedRecordingReachesTheSink)
{
    const OtherFormat& format = GetParam();
    const Recording source = MakeRecording(folder, "source", 8000, format.channels, 1.2);
    const std::string path = folder.file(format.file);
    std::vector<std::string> argv;
    // Each branch fills in the program and its input; the format's own arguments and the output
    // path follow. For Flac that gives ffmpeg -v error -y -i source.wav -c:a flac call.flac.
    if (std::string(format.tool) == "sox") {
        argv = { "sox", "-V1", source.path };
    } else if (std::string(format.tool) == "amr") {
        // ffmpeg has no AMR encoder: sox encodes, ffmpeg puts it in 3GP.
        ASSERT_EQ(RunCommand({ "sox", "-V1", source.path, "-t", "amr-nb", folder.file("source.amr") }), 0);
        argv = { "ffmpeg", "-v", "error", "-y", "-i", folder.file("source.amr") };
    } else {
        argv = { "ffmpeg", "-v", "error", "-y", "-i", source.path };
    }
    argv.insert(argv.end(), format.encode.begin(), format.encode.end());
    argv.push_back(path);
    ASSERT_EQ(RunCommand(argv), 0);
    const std::vector<int16_t> samples = DecodeAll(path);
    ASSERT_FALSE(samples.empty());

    // The sinks take the format's channel count at 8000 Hz. A new entry must decode to that same
    // rate, or the server would convert it and the exact comparison would fail.
    ASSERT_NO_FATAL_FAILURE(startServer(8000, format.channels));
    AudioFilePlayer player;
    ASSERT_EQ(player.play(path, "Desk Speakers"), 0) << player.failureText();
    playToTheEnd(player);
    EXPECT_EQ(player.failureText(), "");
    EXPECT_EQ(player.position(), player.totalFrames());
    EXPECT_EQ(CheckPlayedExactly(desk->finish(), samples), "");
}

// The output extension picks the container when encoding. "call.WAV" is in capitals, so the player
// must accept an extension in either case.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlayerFormatTest,
    ::testing::Values(OtherFormat { "MuLawWave", "call.WAV", 2, { "-e", "u-law" }, "sox" },
                      OtherFormat { "GsmWave", "gsm.wav", 1, { "-c:a", "libgsm_ms" }, "ffmpeg" },
                      OtherFormat { "Flac", "call.flac", 2, { "-c:a", "flac" }, "ffmpeg" },
                      OtherFormat { "Mp3", "call.mp3", 1, { "-c:a", "libmp3lame" }, "ffmpeg" },
                      OtherFormat { "VorbisInOga", "call.oga", 2, { "-c:a", "libvorbis" }, "ffmpeg" },
                      OtherFormat { "AacInM4a", "call.m4a", 2, { "-c:a", "aac" }, "ffmpeg" },
                      OtherFormat { "AmrNb", "call.amr", 1, { "-t", "amr-nb" }, "sox" },
                      OtherFormat { "AmrIn3gp", "call.3gp", 1, { "-c:a", "copy" }, "amr" }),
    [](const ::testing::TestParamInfo<OtherFormat>& info) { return std::string(info.param.name); });

// A decoder program that never sends a sample must not hold the player:
// stopping playback ends it.
TEST_F(PlayerTest, StoppingPlaybackEndsADecoderThatHangs)
{
    ASSERT_NO_FATAL_FAILURE(startServer(8000, 1));
    const Recording source = MakeRecording(folder, "source", 8000, 1, 1.0);
    const std::string m4a = folder.file("call.m4a");
    // Has to run before PATH is changed below, while the name ffmpeg still means the real program.
    ASSERT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-i", source.path, "-c:a", "aac", m4a }), 0);

    TempDir programs;
    const std::string pidFile = programs.file("pid");
    WriteFile(programs.file("ffmpeg"), "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 600\n");
    ASSERT_EQ(::chmod(programs.file("ffmpeg").c_str(), 0755), 0);
    ScopedEnvironment environment;
    // The folder with the substitute comes first, so it is found in place of the real ffmpeg. The
    // system folders stay in the list because the script needs sleep.
    environment.set("PATH", programs.path() + ":/usr/bin:/bin");

    AudioFilePlayer player;
    ASSERT_EQ(player.play(m4a, ""), 0) << player.failureText();
    // The shell creates the file before echo writes to it, so its existence alone is not enough.
    // The newline shows that the whole id is there.
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(pidFile) && ReadFile(pidFile).find('\n') != std::string::npos; }, 20s));
    const std::string pid = ReadFile(pidFile).substr(0, ReadFile(pidFile).find('\n'));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + pid));
    EXPECT_TRUE(player.isPlaying());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(player.stop(), 0);
    // Far below the decoder's answer timeout of 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(player.isPlaying());
    // An ended child keeps its /proc entry until its parent has waited for it. A missing entry
    // therefore shows that the decoder was both ended and collected by the time stop returned.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
    // Ending playback on request is not a failure, even though the decoder delivered nothing.
    EXPECT_EQ(player.failureText(), "");
}
