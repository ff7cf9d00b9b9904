#include "core/settings/Settings.h"
#include "core/catalogue/Record.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcription/CreateEngines.h"
#include "core/transcription/ServerEngine.h"
#include "core/transcription/TranscriptionScheduler.h"

#include "../audio/AudioFixtures.h"
#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "SecretServiceSession.h"
#include "StandInServer.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WhisperServerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

// Batches through speech-to-text servers: two real whisper.cpp servers
// sharing a batch, one of them killed in the middle of a request, and a
// stand-in of our own misbehaving in every way a server can.

namespace {

using namespace std::chrono_literals;
using Ending = TranscriptionScheduler::Ending;

// An upper limit on each full batch: a scheduler that hangs makes wait() return false and fails
// the test instead of blocking the run.
constexpr auto kBatchTimeout = 3min;
// Tests compare files with this string byte for byte, so even a rewrite with the same content but
// other spacing would be noticed.
const std::string kOldTranscription
    = "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":900},\"text\":\" an older transcription\"}]}\n";

// One side of a call: espeak-ng speaks, sox makes it telephone-rate mono.
void Speak(const std::string& text, const std::string& path, unsigned rate = 8000)
{
    // The speech is first written beside the target at espeak-ng's own rate, then resampled by
    // sox, and the intermediate file is removed. The assertions return from this function only, so
    // a failed command marks the test as failed but the caller goes on.
    const std::string spoken = path + ".22k.wav";
    ASSERT_EQ(RunCommand({ "espeak-ng", "-w", spoken, text }), 0);
    ASSERT_EQ(RunCommand({ "sox", "-V1", spoken, "-r", std::to_string(rate), "-c", "1", "-b", "16", path }), 0);
    std::filesystem::remove(spoken);
}

// Pops until the scheduler has nothing more to report. The result is keyed by path, so the order
// in which recordings finished is lost; with several servers that order is not fixed anyway.
std::map<std::string, Ending> TakeFinished(TranscriptionScheduler& scheduler)
{
    std::map<std::string, Ending> endings;
    while (const auto finished = scheduler.popFinished())
        endings[finished->path] = finished->ending;
    return endings;
}

// Base of both fixtures. Every test gets fresh folders and a fresh log capture, while the secret
// service session is shared by the whole process.
class ServerBatchTest : public testing::Test {
protected:
    ServerBatchTest() { std::filesystem::create_directory(recordings); }

    void SetUp() override
    {
        // Missing tools skip the test, but a session that has its tools and still does not run is
        // a failure.
        if (secrets.toolsMissing())
            GTEST_SKIP() << secrets.problem();
        ASSERT_TRUE(secrets.running()) << secrets.problem();
    }

    // A call as the phone system records it: stereo (left "Me", right the
    // other party) or mono, WAVE or Ogg Opus.
    std::string makeCall(const std::string& name, bool stereo, bool ogg, const std::string& words)
    {
        // The spoken parts and the merged wave stay in the scratch folder; only the finished call
        // is put among the recordings.
        const std::string wave = scratch.file(name + ".wav");
        if (stereo) {
            Speak("Hello, this is " + words, scratch.file(name + "_l.wav"));
            Speak("Good morning, I am calling about " + words, scratch.file(name + "_r.wav"));
            // With -M sox puts its inputs side by side as channels in the order given, so the _l
            // file becomes the left channel and the _r file the right.
            EXPECT_EQ(RunCommand({ "sox", "-V1", "-M", scratch.file(name + "_l.wav"), scratch.file(name + "_r.wav"),
                                   "-b", "16", wave }),
                      0);
        } else {
            Speak("Good morning, I am calling about " + words, wave);
        }
        const std::string path = recordings + "/" + name + (ogg ? ".ogg" : ".wav");
        if (ogg)
            EXPECT_EQ(RunCommand({ "opusenc", "--quiet", wave, path }), 0);
        else
            std::filesystem::copy_file(wave, path);
        return path;
    }

    SecretServiceSession& secrets = SecretServiceSession::forThisProcess();
    TempAppFolder app;
    TempDir scratch;
    // Must be declared after app, whose folder it is built from: members are initialised in order
    // of declaration. The constructor body, which creates the directory, runs after all of them.
    const std::string recordings = app.file("recordings");
    LogCapture log;
};

// Adds what the real servers need: the path of the server program and a model file generated anew
// for each test.
class WhisperServerBatchTest : public ServerBatchTest {
protected:
    void SetUp() override
    {
        ServerBatchTest::SetUp();
        // GTEST_SKIP in the base class returns only from the base SetUp, so without this check the
        // rest would run for a test already skipped.
        if (IsSkipped())
            return;
        if (!std::filesystem::exists(exe))
            GTEST_SKIP() << "whisper-server is not built at " << exe << " (scripts/build-whisper.sh builds it)";
        ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model }), 0);
    }

    // The engines the application makes from its settings for these servers.
    std::vector<std::unique_ptr<SpeechToTextEngine>> enginesFor(const std::vector<std::string>& servers) const
    {
        // Goes through Settings and CreateEngines instead of building engines by hand, so the way
        // from the settings to the engines is tested as well.
        Settings settings;
        settings.transcription.engine = Settings::kEngineServer;
        settings.transcription.servers = servers;
        settings.transcription.language = "en";
        return CreateEngines(settings, 0);
    }

    // Loads the state from disk into a new record, so it sees only what the batch wrote. Exactly
    // one of the two flags must be set, and the remote text is required for stereo alone. The
    // wording is not compared, just that there is some.
    void expectTranscribed(const std::string& path, bool stereo)
    {
        S_RECORD record;
        record.fileName = path;
        EXPECT_EQ(LoadTranscriptionState(record), 0) << path;
        EXPECT_EQ(record.hasStereoTranscription, stereo) << path;
        EXPECT_EQ(record.hasMonoTranscription, !stereo) << path;
        EXPECT_FALSE(record.localText().empty()) << path;
        if (stereo) {
            EXPECT_FALSE(record.remoteText().empty()) << path;
        }
    }

    const std::string exe = VELLOWIN_WHISPER_SERVER;
    const std::string model = scratch.file("tiny-random.bin");
};

} // namespace

// Six calls, stereo and mono, WAVE and Ogg, through two real servers: both
// take requests and every record loads with text.
TEST_F(WhisperServerBatchTest, TwoServersShareABatch)
{
    WhisperServerProcess first(exe, model);
    WhisperServerProcess second(exe, model);
    ASSERT_TRUE(first.running()) << first.log();
    ASSERT_TRUE(second.running()) << second.log();
    struct Call {
        std::string path;
        bool stereo;
    };
    const std::vector<Call> calls {
        { makeCall("20240131_154502_1_MTIz", true, false, "the printer on the second floor"), true },
        { makeCall("20240131_160000_2_MTIz", false, false, "the invoice from last month"), false },
        { makeCall("20240201_091500_1_NDU2", true, true, "a parcel that did not arrive"), true },
        { makeCall("20240201_101500_2_NDU2", false, true, "the meeting on Thursday"), false },
        { makeCall("20240202_111500_1_Nzg5", true, false, "the new phone numbers"), true },
        { makeCall("20240202_121500_2_Nzg5", false, true, "a broken window"), false },
    };

    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(enginesFor({ first.url(), second.url() })));
    // One slot for each of the two servers.
    ASSERT_EQ(scheduler.slotCount(), 2u);
    for (const Call& call : calls)
        ASSERT_TRUE(scheduler.add(call.path));
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));

    const std::map<std::string, Ending> endings = TakeFinished(scheduler);
    size_t channels = 0;
    for (const Call& call : calls) {
        EXPECT_EQ(endings.at(call.path), Ending::Done) << call.path;
        expectTranscribed(call.path, call.stereo);
        // Each channel is a request of its own: three stereo and three mono calls give 3 * 2 + 3 =
        // 9.
        channels += call.stereo ? 2 : 1;
    }
    EXPECT_GE(first.requestsBegun(), 1u) << first.log();
    EXPECT_GE(second.requestsBegun(), 1u) << second.log();
    // An exact sum shows that no channel was left out and none was sent twice; how the nine are
    // shared between the servers is left open, beyond at least one each.
    EXPECT_EQ(first.requestsBegun() + second.requestsBegun(), channels);
    EXPECT_TRUE(app.temporaryFiles().empty());
}

// A server dies while it transcribes: the other finishes that recording,
// nothing is lost, and the next batch works.
TEST_F(WhisperServerBatchTest, ServerKilledInTheMiddleOfARequest)
{
    WhisperServerProcess doomed(exe, model);
    WhisperServerProcess survivor(exe, model);
    ASSERT_TRUE(doomed.running()) << doomed.log();
    ASSERT_TRUE(survivor.running()) << survivor.log();
    // Long calls, so that a request takes a few seconds.
    std::string story;
    for (int sentence = 0; sentence < 10; ++sentence)
        story += "the printer on the second floor has not printed a single page since yesterday morning, ";
    // Two mono calls for two servers, which makes one request per recording and lets the
    // survivor's requests be counted exactly below.
    const std::vector<std::string> firstBatch { makeCall("20240301_090000_1_MTIz", false, false, story),
                                                makeCall("20240301_100000_1_MTIz", false, true, story) };

    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(enginesFor({ doomed.url(), survivor.url() })));
    for (const std::string& path : firstBatch)
        ASSERT_TRUE(scheduler.add(path));
    // Killing the server before it has begun a request would test a server that is down from the
    // start, not one that dies at work.
    ASSERT_TRUE(WaitUntil([&] { return doomed.requestsBegun() > 0; }, 60s)) << doomed.log();
    doomed.kill();
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));

    for (const auto& [path, ending] : TakeFinished(scheduler)) {
        EXPECT_EQ(ending, Ending::Done) << path;
        expectTranscribed(path, false);
    }
    EXPECT_TRUE(log.containsText("Transcription: " + doomed.url() + " is unavailable")) << "its recording moved on";
    // One request for its own recording and one for the recording taken over from the killed
    // server.
    EXPECT_EQ(survivor.requestsBegun(), 2u) << survivor.log();

    // Same scheduler and same engines: the dead server is still in the list, and the batch must
    // finish in spite of it.
    const std::vector<std::string> nextBatch { makeCall("20240302_090000_2_MTIz", true, false, "the next batch"),
                                               makeCall("20240302_100000_2_MTIz", false, false, "another call") };
    for (const std::string& path : nextBatch)
        ASSERT_TRUE(scheduler.add(path));
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const std::map<std::string, Ending> endings = TakeFinished(scheduler);
    EXPECT_EQ(endings.at(nextBatch[0]), Ending::Done);
    EXPECT_EQ(endings.at(nextBatch[1]), Ending::Done);
    expectTranscribed(nextBatch[0], true);
    expectTranscribed(nextBatch[1], false);
    EXPECT_TRUE(app.temporaryFiles().empty());
}

namespace {

// How a stand-in misbehaves, what the log says about it, and whether the
// recordings it took end as done (the outcome is a result or another server
// takes them) or failed.
struct Misbehaviour {
    const char* answer;
    // Text expected in the log directly after the server's address and a space.
    const char* logged;
    // False means that each recording the server took ends as failed, and no other server tries
    // it.
    bool othersFinishItsWork;
    // True when the answer counts as a result without speech: the recording is done and its file
    // is written, so no other server is asked.
    bool emptyResult;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Misbehaviour. It makes reports show the answer instead of the raw bytes of the struct.
void PrintTo(const Misbehaviour& misbehaviour, std::ostream* out)
{
    *out << misbehaviour.answer;
}

// Carries a parameter for the TEST_P cases, but is also used with TEST_F, where there is none:
// GetParam must not be called there, nor in the helpers both share.
class StandInBatchTest : public ServerBatchTest, public testing::WithParamInterface<Misbehaviour> {
protected:
    // A stereo call whose left channel was transcribed before; the batch
    // transcribes the right one.
    std::string halfDoneCall(int n)
    {
        // The number becomes the last digit of the date in the name, so n has to be a single digit
        // and differ between the calls of a test.
        const std::string path = recordings + "/2024040" + std::to_string(n) + "_120000_1_MTIz.wav";
        MakeSoxWave(path, 8000, 2, 0.5);
        WriteFile(GetTranscriptionFileName(path, L), kOldTranscription);
        return path;
    }

    // Builds the engines directly, unlike the fixture for the real servers, because the tests need
    // to choose the stall limit. The long default keeps it from interfering where stalling is not
    // the subject.
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines(const std::vector<std::string>& servers,
                                                            long stallTimeoutSeconds = 600) const
    {
        std::vector<std::unique_ptr<SpeechToTextEngine>> made;
        for (const std::string& server : servers) {
            ServerEngine::Options options;
            options.url = server;
            options.stallTimeoutSeconds = stallTimeoutSeconds;
            made.push_back(std::make_unique<ServerEngine>(options));
        }
        return made;
    }
};

} // namespace

// A misbehaving server beside a good one: its log line, the older
// transcriptions byte for byte as they were, and the batch goes on.
TEST_P(StandInBatchTest, TheBatchGoesOnAndOldTranscriptionsStay)
{
    const Misbehaviour& misbehaviour = GetParam();
    StandInServer bad({ misbehaviour.answer });
    // One scripted answer is enough for any number of requests: when the bad server returns 500,
    // this one answers for all four calls.
    StandInServer good({ "ok" });
    ASSERT_TRUE(bad.running() && good.running());
    std::vector<std::string> paths;
    for (int n = 1; n <= 4; ++n)
        paths.push_back(halfDoneCall(n));

    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(engines({ bad.url(), good.url() })));
    for (const std::string& path : paths)
        ASSERT_TRUE(scheduler.add(path));
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));

    const std::map<std::string, Ending> endings = TakeFinished(scheduler);
    // Taken now, because the second batch below sends the same server another request.
    const size_t taken = bad.requests().size();
    // Without this the test could pass with the good server doing all the work and the
    // misbehaviour never seen.
    EXPECT_GE(taken, 1u);
    size_t failed = 0;
    for (const std::string& path : paths) {
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(path, L)), kOldTranscription) << path;
        const bool hasRight = std::filesystem::exists(GetTranscriptionFileName(path, R));
        if (endings.at(path) == Ending::Failed) {
            ++failed;
            EXPECT_FALSE(hasRight) << path;
        } else {
            EXPECT_EQ(endings.at(path), Ending::Done) << path;
            EXPECT_TRUE(hasRight) << path;
        }
    }
    // If the bad server took 2 of the 4 calls, then 404 gives 2 failures, while 500 and the empty
    // answer give none.
    EXPECT_EQ(failed, misbehaviour.othersFinishItsWork ? 0 : taken);
    // Only right channels are sent, one request per call. With 2 calls taken by the bad server,
    // the good one sees 4 for 500, since it repeats those two, 4 - 2 = 2 for 404, and 4 - 0 - 2 =
    // 2 for the empty answer.
    EXPECT_EQ(good.requests().size(), paths.size() - failed - (misbehaviour.emptyResult ? taken : 0));
    EXPECT_TRUE(log.containsText(bad.url() + " " + misbehaviour.logged)) << misbehaviour.logged;
    EXPECT_TRUE(app.temporaryFiles().empty());

    // Asked again for a transcribed call, the server's failure leaves both
    // channels as they were.
    if (misbehaviour.emptyResult)
        return;
    // An empty answer is a success and would not end as failed, hence the return above. For the
    // others this call has both channels transcribed.
    const std::string done = halfDoneCall(9);
    WriteFile(GetTranscriptionFileName(done, R), kOldTranscription);
    TranscriptionScheduler alone;
    // With no second server to move to, even the 500 case ends as failed here.
    ASSERT_TRUE(alone.setEngines(engines({ bad.url() })));
    // The second argument asks for the call although nothing is missing from it.
    ASSERT_TRUE(alone.add(done, true));
    ASSERT_TRUE(alone.wait(kBatchTimeout));
    EXPECT_EQ(TakeFinished(alone).at(done), Ending::Failed);
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(done, L)), kOldTranscription);
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(done, R)), kOldTranscription);
}

INSTANTIATE_TEST_SUITE_P(Answers, StandInBatchTest,
                         testing::Values(Misbehaviour { "500", "answered HTTP 500: {\"error\":\"stand-in says 500\"}", true, false },
                                         Misbehaviour { "404", "answered HTTP 404: {\"error\":\"stand-in says 404\"}", false, false },
                                         Misbehaviour { "garbage", "answered HTTP 200, but the answer is not JSON: <html>", false, false },
                                         Misbehaviour { "cut", "sent a cut-off answer (HTTP 200)", false, false },
                                         Misbehaviour { "empty", "heard no speech in", true, true }),
                         [](const testing::TestParamInfo<Misbehaviour>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique: "500" becomes Http500, while "garbage" stays as it is.
                             return info.param.answer[0] >= '0' && info.param.answer[0] <= '9'
                                 ? std::string("Http") + info.param.answer
                                 : std::string(info.param.answer);
                         });

// A server that takes a request and then says nothing: with a short stall
// limit the recording moves to the other server; a stop during the stall
// ends the batch at once; the old transcription stays and the next batch
// works.
TEST_F(StandInBatchTest, StallingServer)
{
    // The answers are used up in order over the whole test: the first stall for the batch with the
    // short limit, the second for the stopped one, and "ok" for the last.
    StandInServer bad({ "stall", "stall", "ok" }, 30);
    StandInServer good({ "ok" });
    ASSERT_TRUE(bad.running() && good.running());
    const std::vector<std::string> paths { halfDoneCall(1), halfDoneCall(2), halfDoneCall(3) };

    {
        // The stall limit reached: "no answer", and another server takes it.
        TranscriptionScheduler scheduler;
        // The limit of one second is the one quoted in the log line checked below.
        ASSERT_TRUE(scheduler.setEngines(engines({ bad.url(), good.url() }, 1)));
        for (const std::string& path : paths)
            ASSERT_TRUE(scheduler.add(path));
        ASSERT_TRUE(scheduler.wait(kBatchTimeout));
        for (const auto& [path, ending] : TakeFinished(scheduler))
            EXPECT_EQ(ending, Ending::Done) << path;
        EXPECT_TRUE(log.containsText("Transcription: " + bad.url() + " is unavailable (" + bad.url()
                                     + " sent no answer within 1 s)"));
        // After the stall the server gets no more of this batch, though there are three
        // recordings. The count also matters further down, where the second request is waited for.
        EXPECT_EQ(bad.requests().size(), 1u);
    }

    // A stop while the server stalls.
    const std::string stalled = halfDoneCall(4);
    TranscriptionScheduler scheduler;
    // Here the stall limit is the default 600 s, so it cannot run out first: only the stop can end
    // the request.
    ASSERT_TRUE(scheduler.setEngines(engines({ bad.url() })));
    ASSERT_TRUE(scheduler.add(stalled));
    // The count includes the request of the first batch, so 2 means that this recording has
    // reached the server and is now stalled.
    ASSERT_TRUE(bad.waitForRequests(2));
    const auto stopAt = std::chrono::steady_clock::now();
    scheduler.stop();
    EXPECT_TRUE(scheduler.wait(10s));
    // wait() is given 10 s so that a slow stop is reported as a measured time; the real demand is
    // this half second.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 500ms);
    EXPECT_EQ(TakeFinished(scheduler).at(stalled), Ending::Stopped);
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(stalled, L)), kOldTranscription);
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(stalled, R)));
    EXPECT_TRUE(app.temporaryFiles().empty());

    // The next batch works (the server answers this time).
    ASSERT_TRUE(scheduler.add(stalled));
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    EXPECT_EQ(TakeFinished(scheduler).at(stalled), Ending::Done);
    EXPECT_TRUE(std::filesystem::exists(GetTranscriptionFileName(stalled, R)));
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(stalled, L)), kOldTranscription);
}
