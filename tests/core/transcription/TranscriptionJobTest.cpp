/*
 * Runs transcription jobs against a fake recognition program in a temporary application folder and
 * checks what they leave behind: the transcription files, the temporary files, the log lines and
 * the runs that the fake recorded. A test makes a recording, sets how the fake behaves, runs the
 * job and reads the files back. Jobs that must be stopped midway run in the background through
 * ProgramJobRun, and a callback on a known log line places the stop at an exact step. Later tests
 * check the temporary files on their own, and the skipping of silence, where the times in a stored
 * result must be those of the full recording and not of the shortened audio.
 */
#include "core/transcription/TranscriptionJob.h"

#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcription/ServerAnswer.h"
#include "core/transcription/SpeechRegionMap.h"
#include "core/transcription/TemporaryFile.h"
#include "core/transcript/Transcription.h"

#include "../audio/AudioFixtures.h"
#include "Command.h"
#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "ProgramJobRun.h"
#include "ScopedEnvironment.h"
#include "SpokenChannel.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

using Outcome = SpeechToTextEngine::Outcome;
// A bound for jobs that a test stops. A job that ignores the stop then fails the test after 30
// seconds and does not hang the whole run.
constexpr auto kJobTimeout = std::chrono::seconds(30);

// The members build on one another in the order they are declared: the recordings folder and the
// fake both live inside the folder of app, so app must stay first. It is then also destroyed last,
// after the objects that use its files.
class TranscriptionJobTest : public ::testing::Test {
protected:
    TranscriptionJobTest() : fake(app.path()) { std::filesystem::create_directory(recordings); }

    // Rate and channel count decide the way a job takes: 16000 Hz with one channel goes to the
    // program directly, another rate or two channels makes the job write a temporary WAVE file
    // first.
    std::string makeWave(const std::string& name, unsigned rate, unsigned channels, double seconds = 1.0)
    {
        const std::string path = recordings + "/" + name;
        MakeSoxWave(path, rate, channels, seconds);
        return path;
    }

    // The Opus file is encoded from a WAVE file that stays behind in the application folder,
    // outside the recordings. Its name is not one that app.temporaryFiles() reports, so it does
    // not disturb the checks for leftovers.
    std::string makeOgg(const std::string& name, unsigned channels)
    {
        const std::string wave = app.file("source.wav");
        MakeSoxWave(wave, 8000, channels, 1.0);
        const std::string path = recordings + "/" + name;
        MakeOpus(wave, path, 3);
        return path;
    }

    // The same settings that run() passes on, for the tests that start a ProgramJobRun themselves.
    // Change both together, or the two kinds of test no longer run the same job.
    ProgramEngine::Config config() const { return { fake.path(), "model.bin", "en", 2 }; }
    TranscriptionJob::Outcome run(const std::string& path, bool redo = false)
    {
        // Comes back with the outcome once the job has ended, so a test that has to act while the
        // job runs uses ProgramJobRun instead.
        return RunProgramJob(path, fake.path(), "model.bin", "en", 2, redo);
    }

    // A run's input was a temporary WAVE file of this process for channel.
    static bool IsTemporaryWave(const std::string& path, const char* channel)
    {
        // For process 4711 and channel L this matches ".../tmp/tmp_4711_12_L.wav". The job runs
        // inside the test process, so the number in the name is the test's own pid. regex_match
        // compares the whole path, so a longer name such as "..._L.wav.json" does not pass.
        const std::regex pattern(".*/tmp/tmp_" + std::to_string(::getpid()) + "_[0-9]+_" + channel + "\\.wav");
        return std::regex_match(path, pattern);
    }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake;
    LogCapture log;
};

// The fake program ends its file with a line end that resultJson() lacks. Comparing all the bytes
// shows that these jobs store the program's answer as it was written.
const std::string kResult = std::string(FakeWhisper::resultJson()) + "\n";

} // namespace

// The program reads the recording where it lies in this case, so it is the one where a result
// could easily end up beside the recording. The test follows the output argument to make sure it
// does not.
TEST_F(TranscriptionJobTest, MonoAt16kHzGoesToTheProgramAsItIsAndItsResultStaysOutOfTheFolder)
{
    const std::string recording = makeWave("20240131_154502_1_MTIz.wav", 16000, 1);
    const TranscriptionJob::Outcome outcome = run(recording);
    EXPECT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
    EXPECT_NEAR(outcome.audioSeconds, 1.0, 0.01);

    EXPECT_EQ(fake.runs(), std::vector<std::string> { recording });
    const std::vector<std::string> arguments = fake.lastArguments();
    const auto output = std::find(arguments.begin(), arguments.end(), "-of");
    ASSERT_NE(output, arguments.end());
    // output points at "-of", so output[1] is the value after it. The assertion before this line
    // is needed: with the option missing, the iterator would be end() and must not be read.
    EXPECT_EQ(std::filesystem::path(output[1]).parent_path(), app.file("tmp"));
    EXPECT_FALSE(std::filesystem::exists(recording + ".json"));
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, MONO)), kResult);
    EXPECT_TRUE(app.temporaryFiles().empty());
    EXPECT_TRUE(log.contains("Transcribing 20240131_154502_1_MTIz.wav"));
    EXPECT_TRUE(log.contains("No resampling / channel separation is needed for the file"));
    EXPECT_TRUE(log.containsText("Transcription of " + recording + ", channel MONO created in "));
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
}

// Two reasons for a conversion are covered, a wrong sample rate and a compressed format. In both
// the program must be given a WAVE file of the temporary folder and not the recording.
TEST_F(TranscriptionJobTest, OtherMonoRecordingsAreConvertedToATemporaryFileThatGoesAfterwards)
{
    // Both recordings exist before the first pass of the loop, as the list is built first. The
    // runs are forgotten on each pass, so the count of one belongs to the current recording.
    for (const std::string& recording : { makeWave("mono8k.wav", 8000, 1), makeOgg("mono.ogg", 1) }) {
        fake.forgetRuns();
        EXPECT_EQ(run(recording).outcome, Outcome::Done) << recording;
        ASSERT_EQ(fake.runs().size(), 1u);
        EXPECT_TRUE(IsTemporaryWave(fake.runs()[0], "MONO")) << fake.runs()[0];
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, MONO)), kResult);
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
    // The folder is the owner's alone: the temporary files are copies of call audio.
    struct stat info {};
    // lstat describes the name itself. If tmp were a link, the mode seen here would be the link's
    // and not that of the folder behind it.
    ASSERT_EQ(::lstat(app.file("tmp").c_str(), &info), 0);
    // st_mode holds the file type too; the mask leaves the nine permission bits, which must give
    // the owner full access and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Goes through which transcriptions exist beforehand and whether the job is a repeat. A channel
// that already has its file is left alone and still counts as done, while a repeat takes both
// channels again.
TEST_F(TranscriptionJobTest, StereoSkipsChannelsWithAFileUnlessItIsRunAgain)
{
    // present lists the channels that have a file before the job, and runs the channels the
    // program must be started for, in that order: left comes before right.
    struct Case {
        std::vector<uint8_t> present;
        bool redo;
        std::vector<const char*> runs;
    };
    // In the second row the left file exists and the job is no repeat: the program runs once, for
    // R, the left file still reads "old", and the outcome has the bits of both channels.
    const std::vector<Case> cases = {
        { {}, false, { "L", "R" } },
        { { L }, false, { "R" } },
        { { R }, false, { "L" } },
        { { L, R }, false, {} },
        // "Run it again?" Yes: every channel again.
        { { L, R }, true, { "L", "R" } },
        { { L }, true, { "L", "R" } },
    };
    const std::string recording = makeWave("call.wav", 8000, 2);
    for (const Case& test : cases) {
        fake.forgetRuns();
        // One recording serves all the rows, so the files of the row before must go first.
        // Otherwise the results of the first row would make the second row skip both channels.
        for (uint8_t channel : { L, R })
            std::filesystem::remove(GetTranscriptionFileName(recording, channel));
        for (uint8_t channel : test.present)
            WriteFile(GetTranscriptionFileName(recording, channel), "old");

        const TranscriptionJob::Outcome outcome = run(recording, test.redo);
        EXPECT_EQ(outcome.outcome, Outcome::Done);
        // One bit per channel. In the row where both files exist the program is not run at all,
        // and both bits must still be set.
        EXPECT_EQ(outcome.channelsDone, (1 << L) | (1 << R));
        const std::vector<std::string> runs = fake.runs();
        ASSERT_EQ(runs.size(), test.runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_TRUE(IsTemporaryWave(runs[i], test.runs[i])) << runs[i];
        for (uint8_t channel : { L, R }) {
            // The old text may survive only where the job was no repeat and the file was there
            // before. With L present and a repeat, kept is false for both channels and both files
            // must hold the new result.
            const bool kept = !test.redo
                && std::find(test.present.begin(), test.present.end(), channel) != test.present.end();
            EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, channel)), kept ? "old" : kResult);
        }
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
}

// In this mode the fake's answer is not accepted as a result. The old files may be replaced only
// after a new answer has been checked, so both texts must outlive a failed repeat. Two recorded
// runs show that the right channel was still tried after the left one failed.
TEST_F(TranscriptionJobTest, RunAgainReplacesAChannelOnlyWithAValidResult)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    const std::string left = GetTranscriptionFileName(recording, L);
    const std::string right = GetTranscriptionFileName(recording, R);
    WriteFile(left, "old left");
    WriteFile(right, "old right");
    fake.setMode("half");
    const TranscriptionJob::Outcome outcome = run(recording, true);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_EQ(fake.runs().size(), 2u);
    EXPECT_EQ(ReadFile(left), "old left");
    EXPECT_EQ(ReadFile(right), "old right");
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionJobTest, FailedChannelDoesNotStopTheOtherAndItsReasonIsLoggedWithTheRecording)
{
    const std::string recording = makeWave("20240131_154502_1_MTIz.wav", 8000, 2);
    // The fake prints the given message and ends with code 3. The reason expected below joins the
    // code with the lines the program printed, separated by " | ", so that the cause reaches the
    // user and the log.
    fake.setMode("complain error: failed to open 'model.bin' as a model");
    const TranscriptionJob::Outcome outcome = run(recording);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_EQ(outcome.reason,
              "the program ended with code 3: whisper_init: loading model | error: failed to open 'model.bin' as a model");
    EXPECT_EQ(fake.runs().size(), 2u);
    for (const char* channel : { "L", "R" })
        EXPECT_TRUE(log.contains(std::string("Failed to transcribe 20240131_154502_1_MTIz.wav, channel ") + channel
                                 + " with fake-whisper: " + outcome.reason));
    EXPECT_TRUE(app.temporaryFiles().empty());

    // The mode fails the runs whose input path contains this text. Temporary names end in the
    // channel, so it hits the left side alone. The job above left no transcription, so this one,
    // though no repeat, tries both channels again.
    fake.setMode("fail-on _L.wav");
    const TranscriptionJob::Outcome onlyLeft = run(recording);
    EXPECT_EQ(onlyLeft.outcome, Outcome::Failed);
    EXPECT_EQ(onlyLeft.channelsDone, 1 << R);
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, R)), kResult);
}

// An exit code of 0 is not enough for success: the job must also find a result file. Without one
// the channel fails and the earlier transcription stays as it was.
TEST_F(TranscriptionJobTest, ProgramThatWritesNoResultFailsTheChannelAndKeepsTheOldOne)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    WriteFile(transcription, "old");
    fake.setMode("exit 0");
    const TranscriptionJob::Outcome outcome = run(recording, true);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_EQ(outcome.reason, "the program wrote no result");
    EXPECT_EQ(ReadFile(transcription), "old");
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionJobTest, NewResultReplacesTheOldTranscriptionButNotAReadOnlyOne)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    WriteFile(transcription, "old");
    EXPECT_EQ(run(recording, true).outcome, Outcome::Done);
    EXPECT_EQ(ReadFile(transcription), kResult);

    // On POSIX systems deleting a file depends on the rights of its folder, not on those of the
    // file. The refusal therefore has to come from the job looking at the file itself; a plain
    // remove or rename would succeed here and lose the protected text.
    WriteFile(transcription, "protected");
    ::chmod(transcription.c_str(), 0444);
    log.clear();
    EXPECT_EQ(run(recording, true).outcome, Outcome::Failed);
    EXPECT_TRUE(log.contains("Failed to delete existing file (mono_MONO.json) before moving new one"));
    EXPECT_TRUE(log.contains("Failed to move json file to " + transcription));
    EXPECT_EQ(ReadFile(transcription), "protected");
    EXPECT_TRUE(app.temporaryFiles().empty());
}

// The callback fires on the job's first line, before any audio is converted. The three recordings
// cover a converted mono file, a stereo call and a file that needs no conversion, and in none of
// them may the program start.
TEST_F(TranscriptionJobTest, StopBeforeTheJobLooksEndsWithNothingDone)
{
    for (const std::string& recording :
         { makeWave("mono.wav", 8000, 1), makeWave("call.wav", 8000, 2), makeWave("mono16k.wav", 16000, 1) }) {
        std::unique_ptr<ProgramJobRun> job;
        // The callback holds a reference to job, which is still empty here. It is filled on the
        // next line, and start() must come after that, since the log line can appear as soon as
        // the job runs.
        log.whenLogged("Transcribing ", [&job] { job->stop(); });
        job = std::make_unique<ProgramJobRun>(recording, config());
        job->start();
        ASSERT_TRUE(job->wait(kJobTimeout));
        EXPECT_EQ(job->outcome().outcome, Outcome::Stopped) << recording;
        EXPECT_TRUE(fake.runs().empty()) << recording;
        EXPECT_FALSE(log.containsText("Converting "));
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
}

// The stop arrives while the left channel is being converted. It has to end the conversion,
// prevent the program run that would follow, and keep the right channel from being started at all.
TEST_F(TranscriptionJobTest, StopDuringConversionSkipsRecognitionAndTheOtherChannel)
{
    const std::string recording = makeWave("call.wav", 8000, 2, 5.0);
    std::unique_ptr<ProgramJobRun> job;
    log.whenLogged("AudioFileConverter Expected output bytes", [&job] { job->stop(); });
    job = std::make_unique<ProgramJobRun>(recording, config());
    job->start();
    ASSERT_TRUE(job->wait(kJobTimeout));
    EXPECT_EQ(job->outcome().outcome, Outcome::Stopped);
    EXPECT_TRUE(fake.runs().empty());
    // 5 s at 16000 samples per second and 2 bytes per sample make 160000 bytes. A second such line
    // would mean that the right channel was converted after the stop.
    EXPECT_EQ(log.count("AudioFileConverter Expected output bytes = 160000"), 1u);   // L only
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, R)));
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionJobTest, StopWhileTheProgramRunsKillsItMovesNothingAndRemovesTheTemporaryFiles)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    fake.setMode("sleep");
    ProgramJobRun job(recording, config());
    job.start();
    // Waits until the fake is really asleep in its own process, so the stop below meets a running
    // program and not the preparation for one.
    const int pid = fake.waitForSleepingPid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(job.wait(std::chrono::milliseconds(20)));
    // The three files belong to the left channel. None exists for the right one yet, as this job
    // works through its channels one after the other.
    EXPECT_EQ(app.temporaryFiles().size(), 3u);   // the audio, the result and the messages
    job.stop();
    ASSERT_TRUE(job.wait(kJobTimeout));
    EXPECT_EQ(job.outcome().outcome, Outcome::Stopped);
    // The process itself must have ended. A job that merely stopped waiting for it would leave a
    // program running and still using the deleted files.
    EXPECT_TRUE(FakeWhisper::SleeperIsGone(pid));
    ASSERT_EQ(fake.runs().size(), 1u);
    EXPECT_TRUE(IsTemporaryWave(fake.runs()[0], "L"));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_TRUE(app.temporaryFiles().empty());
}

// Aims at the narrow moment when the command is ready but no process may exist yet. A stop that
// finds nothing to kill must be remembered, or the fake would sleep on and the wait below would
// run out.
TEST_F(TranscriptionJobTest, StopJustBeforeTheProgramStartsStillStopsIt)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    fake.setMode("sleep");
    std::unique_ptr<ProgramJobRun> job;
    log.whenLogged("Transcribe cmd = ", [&job] { job->stop(); });
    job = std::make_unique<ProgramJobRun>(recording, config());
    job->start();
    ASSERT_TRUE(job->wait(kJobTimeout));
    EXPECT_EQ(job->outcome().outcome, Outcome::Stopped);
    EXPECT_LE(fake.runs().size(), 1u);   // killed before or just after it began
    EXPECT_TRUE(app.temporaryFiles().empty());
}

// An M4A call without the ffmpeg program on PATH: the reason says what to install.
TEST_F(TranscriptionJobTest, M4aWithoutFfmpegFailsWithWhatToInstall)
{
    const std::string recording = recordings + "/20240131_154502_1_MTIz.m4a";
    MakeSoxWave(app.file("source.wav"), 8000, 1, 0.5);
    // The recording has to be encoded before PATH is changed, because this step needs the very
    // program that the job must then fail to find.
    ASSERT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-i", app.file("source.wav"), "-c:a", "aac", recording }), 0);
    TempDir noPrograms;
    ScopedEnvironment environment;
    environment.set("PATH", noPrograms.path());
    const TranscriptionJob::Outcome outcome = run(recording);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_EQ(outcome.reason,
              "the recording cannot be opened: Playing .m4a files needs the ffmpeg program (package ffmpeg)");
    EXPECT_TRUE(log.containsText("Playing .m4a files needs the ffmpeg program (package ffmpeg)"));
    EXPECT_TRUE(fake.runs().empty());
}

// Two kinds of failure are covered: a file that does not exist, and one that exists with three
// channels, which a job does not take. Its header is followed by six bytes of data, two for each
// channel.
TEST_F(TranscriptionJobTest, RecordingThatCannotBeOpenedFails)
{
    WriteFile(recordings + "/three.wav", PcmHeader(3, 8000, 6) + std::string(6, '\0'));
    for (const std::string& recording : { recordings + "/missing.wav", recordings + "/three.wav" }) {
        log.clear();
        const TranscriptionJob::Outcome outcome = run(recording);
        EXPECT_EQ(outcome.outcome, Outcome::Failed);
        // rfind with position 0 looks at the start of the text only. What follows the prefix
        // differs between the two recordings and is left open.
        EXPECT_EQ(outcome.reason.rfind("the recording cannot be opened: ", 0), 0u) << outcome.reason;
        EXPECT_TRUE(log.contains("Transcription: failed to open source audio file"));
    }
    EXPECT_TRUE(fake.runs().empty());
}

// A link planted where the program's result or a transcription goes is
// replaced, never written through.
TEST_F(TranscriptionJobTest, LinksWhereResultsGoAreNeverFollowed)
{
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    WriteFile(victim, "keep me");
    for (const bool direct : { true, false }) {
        const std::string recording = direct ? makeWave("direct.wav", 16000, 1) : makeWave("mono.wav", 8000, 1);
        const std::string transcription = GetTranscriptionFileName(recording, MONO);
        // Where older versions made the program write, and where the result goes.
        std::filesystem::create_symlink(victim, recording + ".json");
        std::filesystem::create_symlink(victim, transcription);
        // The job is no repeat and the link leads to an existing file, yet the channel must be
        // transcribed: a link in this place does not count as a transcription that is already
        // there.
        EXPECT_EQ(run(recording).outcome, Outcome::Done) << recording;
        EXPECT_EQ(ReadFile(victim), "keep me");
        EXPECT_FALSE(std::filesystem::is_symlink(transcription));
        EXPECT_EQ(ReadFile(transcription), kResult);
    }
}

// The link is made before the job has had a reason to create the folder. Accepting it would put
// copies of call audio into a place that someone else chose, so the job fails without converting
// or running anything.
TEST_F(TranscriptionJobTest, TemporaryFolderThatIsALinkIsRefused)
{
    TempDir elsewhere;
    std::filesystem::create_symlink(elsewhere.path(), app.file("tmp"));
    const std::string recording = makeWave("mono.wav", 8000, 1);
    const TranscriptionJob::Outcome outcome = run(recording);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_EQ(outcome.reason, "no folder for temporary files");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_TRUE(fake.runs().empty());
}

TEST(TemporaryFileTest, IsMadeNewAndGoesWithTheObjectButALinkIsNeverOpened)
{
    TempDir folder;
    const std::string path = folder.file("tmp_1_2_L.wav");
    {
        const TemporaryFile file(path);
        EXPECT_TRUE(file.created());
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        // The name exists already, so the second object must report that it made nothing: creation
        // succeeds only for a new file, and two owners can never share one path.
        const TemporaryFile again(path);
        EXPECT_FALSE(again.created());
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    LogCapture log;
    // The target does not exist. Opening the path in the usual way would follow the link and
    // create it, which the check for "target" below would reveal. The link also has to remain, as
    // an object that created nothing has nothing to remove.
    std::filesystem::create_symlink(folder.file("target"), path);
    {
        const TemporaryFile file(path);
        EXPECT_FALSE(file.created());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("target")));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_TRUE(log.containsText("Transcription: failed to create temporary file " + path));
}

TEST(TemporaryFileTest, LeftoversOfADeadProcessAndOfOlderVersionsAreRemovedAtStart)
{
    TempAppFolder app;
    // The folder has to exist first, since most of the files below are written into it.
    ASSERT_FALSE(PrepareTemporaryFolder().empty());
    // A child that has ended: its pid names no live process.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    // Waiting for the child also removes its entry from the process table. Until then its pid
    // would still count as taken and the files named after it would look as if they had a living
    // owner.
    int status = 0;
    ::waitpid(dead, &status, 0);
    const std::string deadPrefix = app.file("tmp/tmp_" + std::to_string(dead) + "_1_");
    // The parent of the test process is certainly alive and is not the test itself, so its file
    // stands for that of another running copy of the application.
    const std::string livePrefix = app.file("tmp/tmp_" + std::to_string(::getppid()) + "_1_");
    const std::vector<std::string> removed = { deadPrefix + "L.wav", deadPrefix + "L.json", deadPrefix + "L.stderr",
                                               app.file("tmp_MONO.wav"), app.file("tmp_L.wav.json") };
    // Three reasons to keep a file: its process lives, its name has another form, or the part
    // after "tmp_" is not a known channel.
    const std::vector<std::string> kept = { livePrefix + "R.wav", app.file("tmp/notes.txt"), app.file("tmp_X.wav") };
    for (const std::string& path : removed)
        WriteFile(path, "call audio");
    for (const std::string& path : kept)
        WriteFile(path, "other");

    LogCapture log;
    RemoveTranscriptionLeftovers();
    for (const std::string& path : removed) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_TRUE(log.contains("Transcription: removed left-over temporary file " + path));
    }
    for (const std::string& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

namespace {

// A stereo call at 8 kHz of seconds: the left side as given, the right side
// as given, each MakeSpokenChannel's.
std::string MakeCall(const std::string& path, double seconds, const std::vector<SpokenPhrase>& left, double leftNoise,
                     const std::vector<SpokenPhrase>& right, double rightNoise)
{
    const std::string leftPath = path + ".left.wav";
    const std::string rightPath = path + ".right.wav";
    EXPECT_TRUE(MakeSpokenChannel(leftPath, seconds, left, leftNoise));
    EXPECT_TRUE(MakeSpokenChannel(rightPath, seconds, right, rightNoise));
    // With -M sox puts its inputs side by side as channels, so the order of the two paths decides
    // which one becomes the left side.
    EXPECT_EQ(RunCommand({ "sox", "-V1", "-M", leftPath, rightPath, "-b", "16", path }), 0);
    std::filesystem::remove(leftPath);
    std::filesystem::remove(rightPath);
    return path;
}

// One segment as stored, with its times both as milliseconds and as text, so a test can check that
// the two agree.
struct StoredSegment {
    uint32_t from;
    uint32_t to;
    std::string fromStamp;
    std::string toStamp;
};

std::vector<StoredSegment> StoredSegments(const std::string& transcription)
{
    Json::Value root;
    EXPECT_EQ(ReadJsonFile(transcription, root), 0) << transcription;
    std::vector<StoredSegment> segments;
    for (const Json::Value& item : root["transcription"])
        segments.push_back({ item["offsets"]["from"].asUInt(), item["offsets"]["to"].asUInt(),
                             item["timestamps"]["from"].asString(), item["timestamps"]["to"].asString() });
    return segments;
}

// Reads the file through the application's own TranscriptionData, so a stored result that the
// application could not load fails here as well.
std::vector<Transcription> StoredTexts(const std::string& transcription)
{
    Json::Value root;
    TranscriptionData data;
    EXPECT_EQ(ReadJsonFile(transcription, root), 0) << transcription;
    EXPECT_EQ(data.fromJson(root), 0);
    return data.segments();
}

// The time stamps are deliberately no times. A stored stamp that reads correctly must therefore
// have been written by the job and cannot have been copied from the answer.
std::string Segment(uint32_t from, uint32_t to)
{
    return "{\"timestamps\": {\"from\": \"x\", \"to\": \"y\"}, \"offsets\": {\"from\": " + std::to_string(from)
        + ", \"to\": " + std::to_string(to) + "}, \"text\": \" words\"}";
}

} // namespace

class SilenceSkippingJobTest : public TranscriptionJobTest {
protected:
    TranscriptionJob::Outcome runWith(const std::string& path, const SpeechDetection& detection)
    {
        ProgramEngine engine(config());
        TranscriptionJob job(path, 4242, false, 0, detection);
        return job.run(engine);
    }
};

// The program answers with segments at known times of the shortened audio:
// the stored times are the recording's, through the regions the detector
// finds; the right side, line noise alone, gets an empty transcription
// without a run.
TEST_F(SilenceSkippingJobTest, StoredTimesAreTheRecordingsAndASideWithoutSpeechIsNotRun)
{
    const std::string call = MakeCall(recordings + "/20240131_154502_1_MTIz.wav", 14,
                                      { { 1.0, "Hello, this is the help desk." }, { 8.0, "Have a nice day." } },
                                      kLineNoiseVolume, {}, kLineNoiseVolume);
    // The detector itself supplies the regions, so the expected times follow the spoken audio
    // wherever exactly its words begin and end.
    const std::vector<SpeechRegion> regions = DetectedRegions(call, L, app.file("l16.wav"));
    ASSERT_EQ(regions.size(), 2u);
    // Uses the pause of a default SpeechDetection, the same one the job gets below; with another
    // value the expected times would not be those of the job.
    const SpeechRegionMap map(regions, SpeechDetection().pauseMs);
    // The time in the shortened audio at which the first region ends and the pause begins. With a
    // first region from 1000 to 3000 ms it is 2000, and the answers below become 100 to 1800, 2150
    // to 2700 and 2800 to 99000.
    const uint32_t firstLength = regions[0].toMs - regions[0].fromMs;
    // Inside the first region; from inside the pause into the second; to past the end.
    const std::vector<std::pair<uint32_t, uint32_t>> answered
        = { { 100, firstLength - 200 }, { firstLength + 150, firstLength + 700 }, { firstLength + 800, 99000 } };
    std::string answer = "{\"transcription\": [";
    for (const auto& [from, to] : answered)
        answer += (answer.back() == '[' ? "" : ", ") + Segment(from, to);
    WriteFile(app.file("answer.json"), answer + "]}");
    fake.setMode("copy " + app.file("answer.json"));

    const TranscriptionJob::Outcome outcome = runWith(call, SpeechDetection());
    ASSERT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
    EXPECT_EQ(fake.runs().size(), 1u) << "the right side has no speech and needs no run";
    // The speech counted is the length of the shortened left channel. The right side adds nothing
    // to it.
    EXPECT_NEAR(outcome.speechSeconds, map.shortenedMs() / 1000.0, 0.001);
    EXPECT_TRUE(log.contains("no speech on channel R of 20240131_154502_1_MTIz.wav"));

    const std::vector<StoredSegment> stored = StoredSegments(GetTranscriptionFileName(call, L));
    ASSERT_EQ(stored.size(), answered.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const uint32_t from = map.startInRecording(answered[i].first);
        const uint32_t to = map.endInRecording(answered[i].second);
        EXPECT_EQ(stored[i].from, from) << i;
        EXPECT_EQ(stored[i].to, to) << i;
        EXPECT_EQ(stored[i].fromStamp, FormatWhisperTimestamp(from)) << i;
        EXPECT_EQ(stored[i].toStamp, FormatWhisperTimestamp(to)) << i;
        EXPECT_LE(stored[i].to, 14000u) << "inside the recording";
    }
    // These checks state three results by plain arithmetic, without the map that gave the expected
    // values in the loop. In the example above the first start, 100, is stored as 1100.
    EXPECT_EQ(stored[0].from, regions[0].fromMs + 100);
    EXPECT_EQ(stored[1].from, regions[1].fromMs) << "a start in the pause goes to the next region's start";
    EXPECT_EQ(stored[2].to, regions[1].toMs) << "an end past the audio goes to the last region's end";
    EXPECT_TRUE(StoredSegments(GetTranscriptionFileName(call, R)).empty());
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
}

// The left side holds pure zeros and the right side noise. Both must get a real file that loads
// and has no segments, which marks the channel as transcribed, where a missing file would leave it
// open.
TEST_F(SilenceSkippingJobTest, DigitallySilentAndNoiseOnlySidesGetEmptyTranscriptionsWithoutARun)
{
    const std::string call = MakeCall(recordings + "/20240131_154502_2_MTIz.wav", 8, {}, 0, {}, kLineNoiseVolume);
    const TranscriptionJob::Outcome outcome = runWith(call, SpeechDetection());
    ASSERT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
    EXPECT_TRUE(fake.runs().empty());
    EXPECT_EQ(outcome.speechSeconds, 0);
    for (const uint8_t channel : { L, R }) {
        Json::Value root;
        TranscriptionData data;
        ASSERT_EQ(ReadJsonFile(GetTranscriptionFileName(call, channel), root), 0) << GetChannelName(channel);
        EXPECT_EQ(data.fromJson(root), 0);
        EXPECT_TRUE(data.empty());
        EXPECT_TRUE(log.contains(std::string("no speech on channel ") + GetChannelName(channel)
                                 + " of 20240131_154502_2_MTIz.wav"));
    }
}

// With the setting off the program gets each whole channel, as before.
TEST_F(SilenceSkippingJobTest, WithTheSettingOffTheWholeChannelGoesToTheProgram)
{
    const std::string call = MakeCall(recordings + "/20240131_154502_3_MTIz.wav", 6,
                                      { { 1.0, "Hello there." } }, kLineNoiseVolume, {}, 0);
    fake.setMode("size");
    SpeechDetection off;
    off.skipSilence = false;
    const TranscriptionJob::Outcome outcome = runWith(call, off);
    ASSERT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
    EXPECT_EQ(fake.runs().size(), 2u);
    // Nothing is cut out, so both channels count with their full length: 2 times 6 s.
    EXPECT_NEAR(outcome.speechSeconds, 12, 0.01);
    // The size of what the program got: 6 s at 16 kHz, as converted.
    for (const uint8_t channel : { L, R }) {
        const std::vector<Transcription> segments = StoredTexts(GetTranscriptionFileName(call, channel));
        ASSERT_EQ(segments.size(), 1u);
        // A 44-byte header and 6 s of 16-bit samples make 192044 bytes. The tolerance of 200 bytes
        // is about 6 ms of audio. atof passes over a blank before the number.
        EXPECT_NEAR(std::atof(segments[0].text.c_str()), 44 + 6 * 16000 * 2, 200) << GetChannelName(channel);
    }
}
