#pragma once

#include "core/transcription/SpeechToTextEngine.h"
#include "core/transcription/TranscriptionJob.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Runs transcription jobs on several engines at once. Recordings are named
// by their path from the work list to the finished queue, so the caller's
// list may be sorted, filtered, refreshed or thinned meanwhile. Each engine
// has a slot: a worker thread that takes the next waiting piece of work.
// The piece is a channel: the slot that takes a new recording plans its job
// and puts its other channel first in the work list, so that the two sides
// of one call run at once on two slots; the recording is finished when its
// last channel ends. An engine that answers TryElsewhere (its server is
// down) gives the channel back for another slot whose engine (told apart by
// describe()) has not tried it yet, and rests for a while. With a thread
// budget (the processors), each run gets its threads as it starts, from the
// processors no other run uses and the channels that may start with it
// (AutomaticRunThreads); while every processor is taken, no run starts.
// Used from one owning thread; the workers report through the finished
// queue.
class TranscriptionScheduler {
public:
    enum class Ending { Done, Failed, Stopped };
    struct Finished {
        std::string path;
        Ending ending = Ending::Done;
        std::string reason;
    };
    // Counts since the scheduler last became busy.
    struct Progress {
        size_t running = 0;
        size_t done = 0;
        size_t failed = 0;
        size_t total = 0;
        double audioSecondsDone = 0;
        double elapsedSeconds = 0;
        // Engines resting after their server was out, of all engines, and
        // the seconds until the first of them tries again.
        size_t resting = 0;
        size_t engines = 0;
        double secondsUntilRetry = 0;
        // Audio the engines were given for the recordings done: their
        // speech, or the whole channels.
        double speechSecondsDone = 0;
        // The time the rest needs at the pace so far (speech seconds done
        // per second, with the rest's speech taken as the average
        // recording's so far); none before the first recording is done.
        std::optional<double> secondsLeft() const;
    };

    explicit TranscriptionScheduler(std::chrono::milliseconds restTime = std::chrono::seconds(30));
    // Stops every job and waits for the workers.
    ~TranscriptionScheduler();
    TranscriptionScheduler(const TranscriptionScheduler&) = delete;
    TranscriptionScheduler& operator=(const TranscriptionScheduler&) = delete;

    // One slot per engine. Only while nothing waits or runs: false (and the
    // engines kept) otherwise. With a thread budget (the processors), the
    // scheduler tells each engine the threads of its next run; 0 leaves
    // the engines' own.
    bool setEngines(std::vector<std::unique_ptr<SpeechToTextEngine>> engines, unsigned threadBudget = 0);
    size_t slotCount() const;
    // How the jobs queued from now on treat each channel's silence (the
    // whole channel goes to the engine until this is called).
    void setSpeechDetection(const SpeechDetection& detection);

    // Queues a recording at the end of the work list, or first. With redo,
    // channels that have a transcription already are done again. False for
    // a recording that runs already or when there is no engine; a waiting
    // one is not queued twice (addFirst moves it to the front).
    bool add(const std::string& path, bool redo = false);
    bool addFirst(const std::string& path, bool redo = false);
    // Queues a batch at the end of the work list in one step, so that the
    // first runs are shared out knowing the whole batch. Gives the paths
    // that add() would have taken.
    std::vector<std::string> add(const std::vector<std::string>& paths);

    // Empties the work list and stops every running job.
    void stop();
    // The recording leaves the work list, and its running job is stopped:
    // once this returns, no result is moved into place for it.
    void stopPath(const std::string& path);

    // Something waits or runs.
    bool busy() const;
    bool contains(const std::string& path) const;
    std::vector<std::string> runningPaths() const;
    Progress progress() const;
    // The oldest ended recording, if any.
    std::optional<Finished> popFinished();

    // Waits up to timeout until nothing waits or runs; true then.
    bool wait(std::chrono::milliseconds timeout);

private:
    // A recording not yet looked at (no job), or one channel of a planned job.
    struct WorkItem {
        std::string path;
        bool redo = false;
        std::set<std::string> tried;
        std::shared_ptr<TranscriptionJob> job;
        uint8_t channel = 0;
    };
    struct Slot {
        std::unique_ptr<SpeechToTextEngine> engine;
        std::string name;
        std::chrono::steady_clock::time_point restUntil {};
        std::shared_ptr<TranscriptionJob> job;
        // The job is being planned (its channels are not in the list yet).
        bool planning = false;
        // The processor threads of the run under way; 0 between runs.
        unsigned threads = 0;
        std::thread thread;
    };

    bool queue(const std::string& path, bool redo, bool first);
    bool queueLocked(const std::string& path, bool redo, bool first);
    void work(Slot& slot);
    std::optional<WorkItem> takeFor(const Slot& slot);
    bool planFor(Slot& slot, WorkItem& item, std::unique_lock<std::mutex>& guard);
    // What to log about it, once the lock is let go.
    std::string channelDone(Slot& slot, WorkItem item, const TranscriptionJob::ChannelOutcome& outcome);
    void finish(const std::string& path, const TranscriptionJob::Outcome& outcome);
    void dropWaiting(const std::function<bool(const WorkItem&)>& which);
    unsigned threadsForNextRun() const;
    unsigned processorsInUse() const;
    void endWorkers(std::unique_lock<std::mutex>& guard);
    bool idleLocked() const;
    bool everyEngineTried(const WorkItem& item) const;

    const std::chrono::milliseconds restTime;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Slot>> engineSlots;
    std::deque<WorkItem> waiting;
    std::deque<Finished> finished;
    bool quitting = false;
    unsigned threadBudget = 0;
    unsigned nextJobNumber = 0;
    SpeechDetection speechDetection = SpeechDetection::WholeChannel();
    Progress counts;
    std::chrono::steady_clock::time_point startedAt {};
};

// The application's scheduler, fed by the recordings window.
extern TranscriptionScheduler appTranscription;
