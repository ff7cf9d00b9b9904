// The end of a run with a transcription worker that does not end: the
// process leaves without taking down what the worker uses, and a worker
// that ended lets the run end as usual.

#include "FaultFixtures.h"

#include "core/platform/ProcessEnd.h"
#include "core/log/Log.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace {

using namespace std::chrono_literals;

// A scheduler whose worker is held inside its job's first log line
// ("Transcribing ...") until release() - as a worker stuck on a slow disk
// would be.
class StuckWorker {
public:
    StuckWorker() : fake(app.path())
    {
        std::filesystem::create_directory(app.file("recordings"));
        log.whenLogged("Transcribing call.wav", [this] {
            entered.set_value();
            released.get_future().wait();
        });
        const std::string recording = MakeRecording(RecordingKind::mono16k, app.file("recordings/call.wav"));
        if (!QueueWithProgram(job, { recording }, fake.path()))
            std::abort();
        entered.get_future().wait();
        job.stop();
    }
    ~StuckWorker()
    {
        release();
        job.wait(kFaultJobTimeout);
    }
    void release()
    {
        if (!wasReleased) {
            wasReleased = true;
            released.set_value();
        }
    }

    TempAppFolder app;
    FakeWhisper fake;
    LogCapture log;
    std::promise<void> entered;
    std::promise<void> released;
    bool wasReleased = false;
    TranscriptionScheduler job;
};

} // namespace

TEST(WorkerAtExitFaultTest, AWorkerStillAliveAfterThePatienceMakesTheProcessLeaveAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StuckWorker stuck;
            EndAfterWorkers([&](std::chrono::milliseconds patience) { return stuck.job.wait(patience); }, 200ms, 7);
            // Only reached when the run would go on to destroy the logger
            // the worker is inside of.
            std::exit(1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(WorkerAtExitFaultTest, AWorkerThatEndsInTimeLetsTheRunEndAsUsual)
{
    StuckWorker stuck;
    stuck.release();
    bool waited = false;
    EndAfterWorkers(
        [&](std::chrono::milliseconds patience) {
            waited = true;
            return stuck.job.wait(patience);
        },
        kFaultJobTimeout, 7);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(stuck.job.busy());
}
