/*
 * Tests the audio output against a private PulseAudio server with null sinks, by recording what
 * the sinks really play. Noise made by sox is written in pieces, Notices collects the call that
 * comes back for each finished buffer, and the recording from a sink's monitor is compared with
 * the noise sample by sample. The recorders must be running before the first write, or the start
 * of the noise would be missed. The volume belongs to the whole process, not to one output, so the
 * test that changes it sets it back to full at its end.
 */
#include "core/platform/AudioOutput.h"

#include "Command.h"
#include "LogCapture.h"
#include "MonitorRecorder.h"
#include "NoSoundServer.h"
#include "PlaybackCheck.h"
#include "PulseServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the notices and keeps their order.
class Notices {
public:
    // The returned function keeps a pointer to this object, so no notice may come after it is
    // destroyed; the tests that open a stream close it before that.
    AudioOutput::BufferDone callback()
    {
        return [this](const void* buffer) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(buffer);
            // Counted after the pointer is stored, so whoever sees a count of n finds at least n
            // entries in the list.
            count.fetch_add(1);
        };
    }
    int done() const { return count.load(); }
    std::vector<const void*> received() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
    // Looks at the count every 2 ms until it is reached or the time is up. A wanted count of 0 or
    // less is met at once, which Play relies on for its first pieces.
    bool waitFor(int wanted, std::chrono::milliseconds timeout = 5s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (done() < wanted) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    // Mutable because the const readers have to lock it too, while notices may come in from
    // another thread.
    mutable std::mutex lock;
    std::vector<const void*> order;
    std::atomic<int> count{0};
};

// Noise never repeats, so a lost or repeated byte shows in the recording.
std::vector<int16_t> MakeNoise(const TempDir& folder, unsigned rate, unsigned channels, double seconds)
{
    // Raw samples without a header, 16 bits and signed, so the file can be read straight into
    // int16_t. 1.2 s at 44100 Hz in mono are 52920 samples. If sox fails the result is empty.
    const std::string raw = folder.file("noise.raw");
    std::vector<std::string> command{"sox",  "-n",    "-r", std::to_string(rate), "-c",        std::to_string(channels),
                                     "-b",   "16",    "-e", "signed-integer",     "-t",        "raw",
                                     raw,    "synth", std::to_string(seconds),   "whitenoise", "vol",
                                     "0.5"};
    if (RunCommand(command) != 0)
        return {};
    return ReadRawSamples(raw);
}

// Writes the bytes in pieces of the given sizes (taken in turn), never more
// than three at the device, as the player does; the pieces' boundaries fall
// anywhere, also inside a frame. Returns the pieces' start pointers.
std::vector<const void*> Play(AudioOutput& output, Notices& notices, const std::vector<int16_t>& samples,
                              const std::vector<size_t>& pieceSizes)
{
    std::vector<const void*> pieces;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    // Two bytes for each sample.
    const size_t total = samples.size() * 2;
    size_t offset = 0;
    for (size_t turn = 0; offset < total; ++turn) {
        const size_t length = std::min(pieceSizes[turn % pieceSizes.size()], total - offset);
        // Before a piece is written, all but two of the earlier ones must be back. With three
        // written, one notice is needed before the fourth, so at most three are out at a time.
        if (!notices.waitFor(static_cast<int>(pieces.size()) - 2))
            break;
        if (output.write(bytes + offset, length) != 0)
            break;
        pieces.push_back(bytes + offset);
        offset += length;
    }
    // Waits only for the pieces that were accepted, also when a failed write ended the loop early.
    notices.waitFor(static_cast<int>(pieces.size()));
    return pieces;
}

std::vector<NullSink> TwoSinks(unsigned rate, unsigned channels)
{
    // Both sinks get the same rate and channel count as the stream played to them, so nothing has
    // to be resampled or mixed and the recording can be compared exactly.
    return {{"desk", "Desk Speakers", rate, channels}, {"headset", "Head Set", rate, channels}};
}

struct Route {
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* deviceId;   // what open() gets
    const char* heard;      // the sink that must play it
    const char* silent;     // the sink that must stay silent
};

// GoogleTest finds this function by the type's namespace and prints the route's name in messages
// instead of its raw bytes.
void PrintTo(const Route& route, std::ostream* out)
{
    *out << route.name;
}

class PulseAudioOutputRouteTest : public ::testing::TestWithParam<Route> {
};

} // namespace

TEST(PulseAudioOutputTest, ListsTheServersSinksWithTheirDescriptions)
{
    PulseServer server(TwoSinks(8000, 1));
    ASSERT_TRUE(server.running());
    const std::vector<AudioOutputDevice> devices = CreateAudioOutput()->listDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].description, "Desk Speakers");
    EXPECT_EQ(devices[0].id, "desk");
    EXPECT_EQ(devices[1].description, "Head Set");
    EXPECT_EQ(devices[1].id, "headset");
}

TEST(PulseAudioOutputTest, WithoutServerListsNothingAndOpenFailsAtOnceWithOneLine)
{
    NoSoundServer noServer;
    LogCapture log;
    auto output = CreateAudioOutput();
    EXPECT_TRUE(output->listDevices().empty());
    // Drops whatever the listing logged, so the single line counted below comes from open.
    log.clear();

    Notices notices;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_LT(output->open("", {1, 8000}, notices.callback()), 0);
    // A refused connection must be reported at once, without waiting for the server to turn up.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Audio output: cannot connect to the sound server: Connection refused");
    // After a failed open a write must be refused, while close still returns 0, so a caller may
    // close in either case.
    int16_t sample = 0;
    EXPECT_LT(output->write(&sample, sizeof sample), 0);
    EXPECT_EQ(output->close(), 0);
}

TEST_P(PulseAudioOutputRouteTest, BuffersReachTheChosenSinkWholeAndInOrder)
{
    const Route& route = GetParam();
    PulseServer server(TwoSinks(route.rate, route.channels));
    ASSERT_TRUE(server.running());
    TempDir folder;
    const std::vector<int16_t> noise = MakeNoise(folder, route.rate, route.channels, 1.2);
    ASSERT_FALSE(noise.empty());
    MonitorRecorder heard(route.heard, route.rate, route.channels, folder.file("heard.raw"));
    MonitorRecorder silent(route.silent, route.rate, route.channels, folder.file("silent.raw"));
    // Both recorders must run before anything plays: one would miss the start of the noise, the
    // other could miss sound sent to the wrong sink.
    ASSERT_TRUE(heard.waitUntilRecording());
    ASSERT_TRUE(silent.waitUntilRecording());

    auto output = CreateAudioOutput();
    Notices notices;
    ASSERT_EQ(output->open(route.deviceId, {route.channels, route.rate}, notices.callback()), 0);
    // Odd sizes split samples and frames between buffers.
    const std::vector<const void*> pieces = Play(*output, notices, noise, {11025, 1, 3, 4001, 12000, 2, 7, 5});
    // Compares pointers, so each buffer must come back exactly once and in the order it was
    // written.
    EXPECT_EQ(notices.received(), pieces);
    EXPECT_EQ(output->close(), 0);
    // Leaves the recorders time to take in the end of the sound before they are stopped.
    std::this_thread::sleep_for(200ms);

    EXPECT_EQ(CheckPlayedExactly(heard.finish(), noise), "");
    EXPECT_TRUE(IsSilent(silent.finish()));
}

// The last argument names each case after its route, so a failure reads NamedStereo48000 instead
// of a bare index. GoogleTest needs these names to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Routes, PulseAudioOutputRouteTest,
                         ::testing::Values(Route{"DefaultMono44100", 44100, 1, "", "desk", "headset"},
                                           Route{"NamedStereo48000", 48000, 2, "headset", "headset", "desk"},
                                           Route{"NamedMono8000", 8000, 1, "desk", "desk", "headset"}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST(PulseAudioOutputTest, ResetReturnsEveryBufferAtOnceAndSilencesTheSink)
{
    PulseServer server(TwoSinks(8000, 1));
    TempDir folder;
    const std::vector<int16_t> noise = MakeNoise(folder, 8000, 1, 3);
    MonitorRecorder heard("desk", 8000, 1, folder.file("heard.raw"));
    ASSERT_TRUE(heard.waitUntilRecording());

    auto output = CreateAudioOutput();
    Notices notices;
    ASSERT_EQ(output->open("", {1, 8000}, notices.callback()), 0);
    // Far more than the server takes ahead: most of it waits in the queue.
    const size_t pieceBytes = 4000;
    // 3 s at 8000 Hz are 24000 samples or 48000 bytes, which makes 12 pieces of a quarter of a
    // second each.
    const int pieces = static_cast<int>(noise.size() * 2 / pieceBytes);
    for (int piece = 0; piece < pieces; ++piece)
        ASSERT_EQ(output->write(reinterpret_cast<const uint8_t*>(noise.data()) + piece * pieceBytes, pieceBytes), 0);
    std::this_thread::sleep_for(300ms);
    // Some pieces must still be waiting here, or the reset below would have nothing to give back.
    ASSERT_LT(notices.done(), pieces);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(output->reset(), 0);
    // Checked without waiting: all notices must have come by the time reset returns.
    EXPECT_EQ(notices.done(), pieces);
    EXPECT_EQ(output->close(), 0);
    // Over two seconds of sound were still unplayed, so this limit shows that neither reset nor
    // close plays the rest out first.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_TRUE(server.playbackStreams().empty());

    // What played is a true start of the noise, and it ended there.
    std::this_thread::sleep_for(100ms);
    // How much was recorded shortly after the reset. The 300 ms recorded after this point are
    // there to show that the sound did not go on.
    const size_t afterReset = heard.samples().size();
    std::this_thread::sleep_for(300ms);
    const std::vector<int16_t> recorded = heard.finish();
    const size_t start = FindSamples(recorded, noise);
    ASSERT_NE(start, static_cast<size_t>(-1));
    size_t played = 0;
    // Counts how many samples agree from where the noise begins up to the first that differs; that
    // is the part that was really played.
    while (start + played < recorded.size() && played < noise.size() && recorded[start + played] == noise[played])
        ++played;
    // Half the noise is 1.5 s, while only about 0.3 s passed before the reset, so more than that
    // would mean queued sound was still played.
    EXPECT_LT(played, noise.size() / 2);
    EXPECT_TRUE(IsSilent(recorded, start + played));
    EXPECT_LE(start + played, afterReset);
}

TEST(PulseAudioOutputTest, UnknownDeviceFailsToOpenWithOneLine)
{
    PulseServer server(TwoSinks(8000, 1));
    LogCapture log;
    auto output = CreateAudioOutput();
    Notices notices;
    EXPECT_LT(output->open("no-such-sink", {1, 8000}, notices.callback()), 0);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Audio output: cannot open the audio device [no-such-sink]: No such entity");
    // The failed open must leave no stream behind on the server.
    EXPECT_TRUE(server.playbackStreams().empty());
}

TEST(PulseAudioOutputTest, VolumeActsOnOpenStreamsAndOnStreamsOpenedLater)
{
    PulseServer server(TwoSinks(8000, 1));
    TempDir folder;
    const std::vector<int16_t> noise = MakeNoise(folder, 8000, 1, 2);
    EXPECT_EQ(GetOutputVolume(), 0xFFFFFFFFu);

    // Set while no output is open, so the volume has to be kept and applied to the stream opened
    // next.
    SetOutputVolume(0);
    EXPECT_EQ(GetOutputVolume(), 0u);
    {
        MonitorRecorder heard("desk", 8000, 1, folder.file("muted.raw"));
        ASSERT_TRUE(heard.waitUntilRecording());
        auto output = CreateAudioOutput();
        Notices notices;
        ASSERT_EQ(output->open("", {1, 8000}, notices.callback()), 0);
        // 4000 samples are half a second, sent in pieces of 2000 bytes or 1000 samples.
        Play(*output, notices, std::vector<int16_t>(noise.begin(), noise.begin() + 4000), {2000});
        output->close();
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(IsSilent(heard.finish()));
    }

    SetOutputVolume(0xFFFFFFFFu);
    MonitorRecorder heard("desk", 8000, 1, folder.file("loud.raw"));
    ASSERT_TRUE(heard.waitUntilRecording());
    auto output = CreateAudioOutput();
    Notices notices;
    ASSERT_EQ(output->open("", {1, 8000}, notices.callback()), 0);
    // Play blocks this thread until the noise is through, so the volume of the open stream is
    // changed from a second thread, 0.8 s into the 2 s of noise.
    std::thread turnDown([] {
        std::this_thread::sleep_for(800ms);
        SetOutputVolume(0);
    });
    Play(*output, notices, noise, {2000});
    // Joined before the volume goes back to full, or the thread's call could come later and leave
    // the process muted.
    turnDown.join();
    output->close();
    SetOutputVolume(0xFFFFFFFFu);
    std::this_thread::sleep_for(100ms);

    // Full volume passes the samples unchanged until the change, silence after it.
    const std::vector<int16_t> recorded = heard.finish();
    const size_t start = FindSamples(recorded, noise);
    ASSERT_NE(start, static_cast<size_t>(-1));
    size_t played = 0;
    while (start + played < recorded.size() && played < noise.size() && recorded[start + played] == noise[played])
        ++played;
    // 0.8 s at 8000 Hz are 6400 samples. The limits of 3000 and 12000 leave room for sound that
    // was buffered ahead and for a late start.
    EXPECT_GT(played, 3000u);
    EXPECT_LT(played, noise.size() - 4000);
    // The 800 samples are a tenth of a second left for the change to take effect; after them all
    // must be silent.
    EXPECT_TRUE(IsSilent(recorded, start + played + 800));
}

TEST(PulseAudioOutputTest, LostDeviceReturnsItsBuffersAndRefusesMore)
{
    PulseServer server(TwoSinks(8000, 1));
    TempDir folder;
    const std::vector<int16_t> noise = MakeNoise(folder, 8000, 1, 3);
    LogCapture log;
    auto output = CreateAudioOutput();
    Notices notices;
    ASSERT_EQ(output->open("headset", {1, 8000}, notices.callback()), 0);
    const int pieces = 10;
    // noise.data() points to 16-bit samples, so a step of 2000 is 4000 bytes, the length of one
    // piece. Ten pieces make 2.5 s of sound.
    for (int piece = 0; piece < pieces; ++piece)
        ASSERT_EQ(output->write(noise.data() + piece * 2000, 4000), 0);
    ASSERT_LT(notices.done(), pieces);

    // Both sinks are removed, so there is no other one left to which the server could move the
    // stream.
    ASSERT_EQ(server.removeSinks(), 2);
    // The buffers must come back although their sound can no longer be played; a player that waits
    // for its notices would otherwise hang.
    EXPECT_TRUE(notices.waitFor(pieces, 2s));
    EXPECT_LT(output->write(noise.data(), 4000), 0);
    EXPECT_TRUE(log.containsText("Audio output: the audio device was lost")) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(output->close(), 0);
}
