// Named pipes and devices under the names of recordings and transcription
// files: nothing opens them in a way that blocks. Whatever opens a
// recording gives up at once with a log line, the scan lists them without
// opening them, and the file readers refuse them.

#include "FaultFixtures.h"

#include "core/audio/AudioFileFactory.h"
#include "core/audio/AudioFilePlayer.h"
#include "core/platform/FileSystem.h"
#include "core/catalogue/Catalogue.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

// How long promptly waits before it counts the work as blocked; work that behaves returns long
// before this.
constexpr auto kPrompt = std::chrono::seconds(20);

// Keeps the files of a test in a folder of its own and remembers the pipes made there, so that
// promptly can free a thread stuck on one of them. Calls that might open a pipe belong inside
// promptly, or a fault would hang the whole test run.
class PipeRecordingTest : public ::testing::Test {
protected:
    std::string makeFifo(const std::string& name)
    {
        const std::string path = folder.file(name);
        // EXPECT rather than ASSERT, because a fatal assertion can return only from a function
        // without a result.
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        fifos.push_back(path);
        return path;
    }

    std::string makeDevice(const std::string& name)
    {
        const std::string path = folder.file(name);
        // A link to /dev/zero needs no special rights, unlike a device node. Reading it never
        // comes to an end, so a reader that took it for a file would go on for good. It is not
        // added to fifos, as opening it does not wait for a peer.
        std::filesystem::create_symlink("/dev/zero", path);
        return path;
    }

    // Runs work on a thread of its own. Should it block on a pipe, every
    // pipe gets a writer for a moment, which lets a blocked open or read go
    // on, and the test fails instead of hanging.
    template <class Work>
    auto promptly(const Work& work)
    {
        // The async policy is needed: a deferred task would make wait_for return at once with a
        // status other than ready, which would count as blocked.
        auto done = std::async(std::launch::async, work);
        if (done.wait_for(kPrompt) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on a pipe";
            for (const std::string& fifo : fifos) {
                // On Linux, opening a pipe with O_RDWR succeeds without a peer and makes this
                // thread reader and writer at once, so an open blocked on either side can go on.
                // Closing it again gives a blocked reader the end of the file.
                const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // Waits for the thread without a limit, so whatever the work captured by reference
        // outlives it. An exception thrown by the work comes out here.
        return done.get();
    }

    TempDir folder;
    std::vector<std::string> fifos;
};

} // namespace

TEST_F(PipeRecordingTest, AudioReadersRefuseWhatIsNotARegularFile)
{
    const std::vector<std::string> paths = { makeFifo("20240131_154511_1_MTIz.wav"),
        makeFifo("20240131_154512_1_MTIz.ogg"), makeDevice("20240131_154513_1_MTIz.wav"),
        makeDevice("20240131_154514_1_MTIz.ogg") };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        LogCapture log;
        std::string reason;
        EXPECT_TRUE(promptly([&] { return CreateAudioFile(path, reason) == nullptr; }));
        EXPECT_TRUE(log.contains("Failed to open " + path + ": not a regular file"));
        EXPECT_EQ(reason, "not a regular file (a pipe, a device or a folder)");
    }
}

TEST_F(PipeRecordingTest, PlayAndTranscribeFailAtOnce)
{
    const std::string pipe = makeFifo("20240131_154511_1_MTIz.wav");
    LogCapture log;
    AudioFilePlayer player;
    EXPECT_EQ(promptly([&] { return player.play(pipe, ""); }), -1);
    EXPECT_FALSE(player.isPlaying());

    EXPECT_EQ(promptly([&] { return RunProgramJob(pipe, "whisper-cli", "model.bin").outcome; }),
              SpeechToTextEngine::Outcome::Failed);
    EXPECT_TRUE(log.contains("Transcription: failed to open source audio file"));
    // One line comes from play and one from the job, since the same capture covers both attempts.
    EXPECT_EQ(log.count("Failed to open " + pipe + ": not a regular file"), 2u);
}

TEST_F(PipeRecordingTest, ScanListsPipesWithoutOpeningThem)
{
    const std::string recording = makeFifo("20240131_154511_1_MTIz.wav");
    makeFifo("20240131_154511_1_MTIz_MONO.json");
    // An ordinary file with some content stands beside the pipe, to show that the scan reports a
    // real size for one and 0 for the other. That it holds no audio does not keep it off the list.
    std::filesystem::copy_file(std::filesystem::path(VELLOWIN_SOURCE_DIR) / "README.md",
        folder.file("20240131_154512_1_MTIz.wav"));
    // Both sides are present by name, so a scan that went by names alone would report a stereo
    // transcription.
    makeFifo("20240131_154512_1_MTIz_L.json");
    makeFifo("20240131_154512_1_MTIz_R.json");

    const std::vector<S_RECORD> records = promptly([&] {
        std::vector<S_RECORD> found;
        ReadRecordings(folder.path(), found, {}, 2);
        return found;
    });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fileName, recording);
    EXPECT_EQ(records[0].size, 0);
    EXPECT_GT(records[1].size, 0);
    for (const S_RECORD& record : records)
        EXPECT_FALSE(record.hasMonoTranscription || record.hasStereoTranscription) << record.fileName;
}

TEST_F(PipeRecordingTest, FileReadersRefuseWhatIsNotARegularFile)
{
    const std::string pipe = makeFifo("20240131_154511_1_MTIz_MONO.json");
    const std::string device = makeDevice("20240131_154512_1_MTIz_MONO.json");
    for (const std::string& path : { pipe, device }) {
        SCOPED_TRACE(path);
        // Starts with text in it, to show that a refused read empties the string instead of
        // leaving the old content.
        std::string content = "left over";
        EXPECT_EQ(promptly([&] { return ReadWholeFile(path, content); }), -2);
        EXPECT_EQ(content, "");
        EXPECT_EQ(promptly([&] { return OpenRegularFile(path); }), -2);
    }
}
