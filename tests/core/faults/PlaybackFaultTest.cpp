// Faults under playback: the recording deleted or cut short while it
// plays, and the sound server going away. The output thread ends (or plays
// on) without a hang, stop returns at once, and the next play works.

#include "core/audio/AudioDevicesList.h"
#include "core/audio/AudioFilePlayer.h"

#include "Command.h"
#include "LogCapture.h"
#include "PulseServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;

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

enum class Container { wave, oggOpus };

// seconds of noise at 8 kHz mono, as a WAVE or an Ogg Opus file.
std::string MakeRecording(const TempDir& folder, const std::string& name, double seconds, Container container)
{
    const std::string wave = folder.file(name + ".wav");
    EXPECT_EQ(RunCommand({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wave, "synth", std::to_string(seconds),
                  "whitenoise", "vol", "0.5" }),
        0);
    if (container == Container::wave)
        return wave;
    const std::string ogg = folder.file(name + ".ogg");
    EXPECT_EQ(RunCommand({ "opusenc", "--quiet", wave, ogg }), 0);
    return ogg;
}

// A private server with one sink of the recordings' format.
class PlaybackFaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }
    void TearDown() override { player.stop(); }

    void startServer()
    {
        server = std::make_unique<PulseServer>(std::vector<NullSink> { { "desk", "Desk Speakers", 8000, 1 } });
        ASSERT_TRUE(server->running());
        AudioDevicesList::instance().refresh();
    }

    // Plays until a second and a half has been read, about one second of
    // which the device has played.
    void playUntilUnderWay(const std::string& path)
    {
        ASSERT_EQ(player.play(path, ""), 0);
        ASSERT_TRUE(WaitUntil([&] { return player.position() >= 12000; }, 5s));
    }

    // A fresh recording plays: the player works after the fault.
    void nextPlayWorks()
    {
        const std::string next = MakeRecording(folder, "next", 2, Container::wave);
        log.clear();
        ASSERT_EQ(player.play(next, ""), 0);
        EXPECT_TRUE(player.isPlaying());
        EXPECT_TRUE(WaitUntil([&] { return player.position() >= 4000; }, 5s));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(player.stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(log.count("Player: playback ended"), 1u);
    }

    TempDir folder;
    LogCapture log;
    std::unique_ptr<PulseServer> server;
    AudioFilePlayer player;
};

enum class Change { deleted, truncated, truncatedThenSoughtPastTheEnd };

const char* ChangeName(Change change)
{
    switch (change) {
    case Change::deleted:
        return "Deleted";
    case Change::truncated:
        return "Truncated";
    case Change::truncatedThenSoughtPastTheEnd:
        return "TruncatedThenSoughtPastTheEnd";
    }
    return "?";
}

class RecordingChangedWhilePlayingTest : public PlaybackFaultTest,
                                         public ::testing::WithParamInterface<std::tuple<Change, Container>> {
};

} // namespace

TEST_P(RecordingChangedWhilePlayingTest, PlaybackEndsOrPlaysOnAndTheNextPlayWorks)
{
    const auto& [change, container] = GetParam();
    const double seconds = change == Change::deleted ? 3.0 : 10.0;
    const std::string recording = MakeRecording(folder, "call", seconds, container);
    const uintmax_t size = std::filesystem::file_size(recording);
    ASSERT_NO_FATAL_FAILURE(playUntilUnderWay(recording));
    const uint64_t total = player.totalFrames();

    if (change == Change::deleted) {
        std::filesystem::remove(recording);
        // The open recording plays on to its end.
        EXPECT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 5s));
        EXPECT_EQ(player.position(), total);
    } else {
        std::filesystem::resize_file(recording, size / 5);
        if (change == Change::truncatedThenSoughtPastTheEnd) {
            EXPECT_EQ(player.seek(static_cast<int64_t>(total * 3 / 5)), 0);
        }
        // It ends long before the 10 s the recording had.
        EXPECT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 5s));
        EXPECT_LT(player.position(), total);
    }
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
    EXPECT_EQ(player.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(nextPlayWorks());
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordingChangedWhilePlayingTest,
    ::testing::Combine(::testing::Values(Change::deleted, Change::truncated, Change::truncatedThenSoughtPastTheEnd),
        ::testing::Values(Container::wave, Container::oggOpus)),
    [](const ::testing::TestParamInfo<std::tuple<Change, Container>>& info) {
        return std::string(ChangeName(std::get<0>(info.param)))
            + (std::get<1>(info.param) == Container::wave ? "_Wave" : "_OggOpus");
    });

TEST_F(PlaybackFaultTest, SoundServerGoingAwayEndsPlaybackAndANewServerIsUsed)
{
    const std::string recording = MakeRecording(folder, "call", 10, Container::wave);
    ASSERT_NO_FATAL_FAILURE(playUntilUnderWay(recording));
    server.reset();   // the server process ends

    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return !player.isPlaying(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_TRUE(log.containsText("Audio output: the audio device was lost: "));
    EXPECT_EQ(log.count("Player: playback ended"), 1u);
    EXPECT_EQ(player.stop(), 0);

    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(nextPlayWorks());
}
