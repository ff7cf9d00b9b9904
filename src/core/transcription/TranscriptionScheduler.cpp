/*
 * Shares a list of waiting recordings among several engines, with a worker thread for each
 * engine's slot. A worker takes an item, plans its job if it has none yet, puts the job's other
 * channels back on the list and runs one channel with the lock released. channelDone() then hands
 * the channel to another engine or records its end, and finish() counts a completed recording and
 * queues it for popFinished(). One mutex guards the list, the slots and the counts, and one
 * condition variable wakes the workers as well as wait(). Engines have to be set before anything
 * is added, as without a slot nothing is accepted.
 */
#include "core/transcription/TranscriptionScheduler.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"
#include "core/transcription/CreateEngines.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

TranscriptionScheduler appTranscription;

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = SpeechToTextEngine::Outcome;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

std::optional<double> TranscriptionScheduler::Progress::secondsLeft() const
{
    // Nothing is estimated until a recording is done; the checks also keep the divisions below
    // away from zero.
    if (done == 0 || (audioSecondsDone <= 0 && speechSecondsDone <= 0) || elapsedSeconds <= 0)
        return std::nullopt;
    const size_t ended = done + failed;
    // Failed recordings are over too: with 10 in the batch, 4 done and 1 failed, 5 are left. The
    // comparison keeps the unsigned difference from wrapping.
    const size_t left = total > ended ? total - ended : 0;
    // A recording whose sides are silent costs nothing: the pace and what
    // is left are both counted in the speech the engines hear.
    const double speechDone = speechSecondsDone > 0 ? speechSecondsDone : audioSecondsDone;
    const double speechPerRecording = speechDone / static_cast<double>(done);
    const double speechPerSecond = speechDone / elapsedSeconds;
    return static_cast<double>(left) * speechPerRecording / speechPerSecond;
}

TranscriptionScheduler::TranscriptionScheduler(std::chrono::milliseconds restTime) : restTime(restTime) {}

TranscriptionScheduler::~TranscriptionScheduler()
{
    // stop() takes the lock itself, so it has to come before the guard. It ends the running
    // channels, which the joins in endWorkers would otherwise wait out.
    stop();
    std::unique_lock<std::mutex> guard(lock);
    endWorkers(guard);
}

bool TranscriptionScheduler::setEngines(std::vector<std::unique_ptr<SpeechToTextEngine>> engines, unsigned budget)
{
    std::unique_lock<std::mutex> guard(lock);
    // Replacing the slots under waiting or running work would lose it, so the caller gets false
    // and the old engines stay.
    if (!idleLocked())
        return false;
    endWorkers(guard);
    threadBudget = budget;
    for (std::unique_ptr<SpeechToTextEngine>& engine : engines) {
        if (!engine)
            continue;
        auto slot = std::make_unique<Slot>();
        // Asked for before the engine is moved away. The name also identifies the engine in an
        // item's tried set, so two slots with equal names count as one engine there.
        slot->name = engine->describe();
        slot->engine = std::move(engine);
        engineSlots.push_back(std::move(slot));
    }
    // A worker begins by taking the lock held here, so none looks at the slots before all of them
    // are filled in. The slots are held by pointer, which keeps the reference given to the thread
    // valid when they are moved to another vector.
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        try {
            slot->thread = std::thread(&TranscriptionScheduler::work, this, std::ref(*slot));
        } catch (const std::system_error&) {
            LOG("Transcription: failed to create thread");
        }
    }
    return true;
}

size_t TranscriptionScheduler::slotCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return engineSlots.size();
}

void TranscriptionScheduler::setSpeechDetection(const SpeechDetection& detection)
{
    std::lock_guard<std::mutex> guard(lock);
    speechDetection = detection;
}

// The workers are idle or told to end; engineSlots without a thread go as well.
void TranscriptionScheduler::endWorkers(std::unique_lock<std::mutex>& guard)
{
    // Entered and left with the lock held, but released for the joins: a worker needs it to see
    // quitting and leave its loop. The slots are moved to a local list first, so they outlive
    // their threads while other callers already find no engines. quitting is cleared at the end,
    // or the next set of workers would leave at once.
    quitting = true;
    changed.notify_all();
    std::vector<std::unique_ptr<Slot>> ending;
    ending.swap(engineSlots);
    guard.unlock();
    for (const std::unique_ptr<Slot>& slot : ending)
        if (slot->thread.joinable())
            slot->thread.join();
    ending.clear();
    guard.lock();
    quitting = false;
}

bool TranscriptionScheduler::add(const std::string& path, bool redo)
{
    return queue(path, redo, false);
}

bool TranscriptionScheduler::addFirst(const std::string& path, bool redo)
{
    return queue(path, redo, true);
}

std::vector<std::string> TranscriptionScheduler::add(const std::vector<std::string>& paths)
{
    std::vector<std::string> queued;
    std::lock_guard<std::mutex> guard(lock);
    // One lock covers the whole list, and the workers are woken once. A path that was waiting
    // already is returned as queued too, since queueLocked answers true for it.
    for (const std::string& path : paths)
        if (queueLocked(path, false, false))
            queued.push_back(path);
    if (!queued.empty())
        changed.notify_all();
    return queued;
}

bool TranscriptionScheduler::queue(const std::string& path, bool redo, bool first)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!queueLocked(path, redo, first))
        return false;
    changed.notify_all();
    return true;
}

bool TranscriptionScheduler::queueLocked(const std::string& path, bool redo, bool first)
{
    // Also the case while endWorkers has released the lock, so nothing can be queued for engines
    // that are on their way out.
    if (engineSlots.empty())
        return false;
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        if (slot->job && slot->job->path() == path)
            return false;
    const auto waitingItem
        = std::find_if(waiting.begin(), waiting.end(), [&](const WorkItem& item) { return item.path == path; });
    if (waitingItem != waiting.end()) {
        if (first) {
            WorkItem item = std::move(*waitingItem);
            // Moving an item forward never takes back a redo that was asked for earlier.
            item.redo = item.redo || redo;
            waiting.erase(waitingItem);
            waiting.push_front(std::move(item));
        }
        return true;
    }
    // The first recording after an idle time starts a new batch with fresh counts and a fresh
    // clock. This has to be asked before the item is pushed, which ends the idle state.
    if (idleLocked()) {
        counts = Progress();
        startedAt = Clock::now();
    }
    // A null job marks a recording not yet looked at; the channel means nothing until planFor()
    // sets it.
    WorkItem item { path, redo, {}, nullptr, 0 };
    if (first)
        waiting.push_front(std::move(item));
    else
        waiting.push_back(std::move(item));
    ++counts.total;
    return true;
}

// Waiting work leaves the list. A recording not yet looked at leaves the
// batch; a channel of a planned job ends as stopped, and when it was the
// job's last the recording is finished as stopped.
void TranscriptionScheduler::dropWaiting(const std::function<bool(const WorkItem&)>& which)
{
    std::vector<WorkItem> dropped;
    for (auto item = waiting.begin(); item != waiting.end();) {
        if (which(*item)) {
            dropped.push_back(std::move(*item));
            item = waiting.erase(item);
        } else {
            ++item;
        }
    }
    // When L of a call is running and R is waiting, R's end leaves one part open, so the recording
    // is not finished here but by the worker that runs L. Stopping the shared job reaches L as
    // well.
    for (WorkItem& item : dropped) {
        if (!item.job) {
            // The recording was counted when it was queued and has no job to report it, so it is
            // taken out of the total without a Finished entry.
            counts.total -= std::min<size_t>(counts.total, 1);
            continue;
        }
        item.job->stop();
        if (item.job->channelEnded(item.channel, { Outcome::Stopped, "stopped", 0 }))
            finish(item.path, item.job->outcome());
    }
}

void TranscriptionScheduler::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    dropWaiting([](const WorkItem&) { return true; });
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        if (slot->job) {
            // The job comes before its engine: when the engine gives up, the job's flag is already
            // set and the channel ends as stopped, not as failed.
            slot->job->stop();
            slot->engine->stop();
        }
    }
    changed.notify_all();
}

void TranscriptionScheduler::stopPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    dropWaiting([&](const WorkItem& item) { return item.path == path; });
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        if (slot->job && slot->job->path() == path) {
            // Waits for a move under way; none begins afterwards.
            slot->job->stop();
            slot->engine->stop();
        }
    }
    changed.notify_all();
}

bool TranscriptionScheduler::busy() const
{
    std::lock_guard<std::mutex> guard(lock);
    return !idleLocked();
}

// The caller holds the lock. A slot that is only planning has its job set already, so it counts as
// busy.
bool TranscriptionScheduler::idleLocked() const
{
    return waiting.empty()
        && std::none_of(engineSlots.begin(), engineSlots.end(), [](const std::unique_ptr<Slot>& slot) { return slot->job; });
}

bool TranscriptionScheduler::contains(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        if (slot->job && slot->job->path() == path)
            return true;
    return std::any_of(waiting.begin(), waiting.end(), [&](const WorkItem& item) { return item.path == path; });
}

std::vector<std::string> TranscriptionScheduler::runningPaths() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> paths;
    // Two slots may run the two channels of one recording, whose path is listed once.
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        if (slot->job && std::find(paths.begin(), paths.end(), slot->job->path()) == paths.end())
            paths.push_back(slot->job->path());
    return paths;
}

TranscriptionScheduler::Progress TranscriptionScheduler::progress() const
{
    std::lock_guard<std::mutex> guard(lock);
    Progress now = counts;
    // A set of jobs, so a call whose two channels run on two slots counts as one running
    // recording.
    std::set<const TranscriptionJob*> running;
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        if (slot->job)
            running.insert(slot->job.get());
    now.running = running.size();
    now.elapsedSeconds = idleLocked() ? counts.elapsedSeconds : SecondsSince(startedAt);
    now.engines = engineSlots.size();
    const Clock::time_point at = Clock::now();
    std::optional<Clock::duration> soonest;
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        if (slot->restUntil <= at)
            continue;
        ++now.resting;
        // Keeps the shortest rest: with 12 s and 5 s to go, the next retry is told as 5 s.
        soonest = std::min(soonest.value_or(slot->restUntil - at), slot->restUntil - at);
    }
    if (soonest)
        now.secondsUntilRetry = std::chrono::duration<double>(*soonest).count();
    return now;
}

std::optional<TranscriptionScheduler::Finished> TranscriptionScheduler::popFinished()
{
    std::lock_guard<std::mutex> guard(lock);
    if (finished.empty())
        return std::nullopt;
    Finished oldest = std::move(finished.front());
    finished.pop_front();
    return oldest;
}

bool TranscriptionScheduler::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    // True once nothing waits or runs; false when the time is up and there is still work.
    return changed.wait_for(guard, timeout, [this] { return idleLocked(); });
}

std::optional<TranscriptionScheduler::WorkItem> TranscriptionScheduler::takeFor(const Slot& slot)
{
    // A budget of 0 sets no limit. Otherwise no item is taken while the runs use all the
    // processors.
    if (threadBudget > 0 && processorsInUse() >= threadBudget)
        return std::nullopt;
    // An item this engine has already given up on is passed over, not waited for, so later items
    // still reach the engine.
    const auto next = std::find_if(
        waiting.begin(), waiting.end(), [&](const WorkItem& item) { return item.tried.count(slot.name) == 0; });
    if (next == waiting.end())
        return std::nullopt;
    WorkItem item = std::move(*next);
    waiting.erase(next);
    return item;
}

unsigned TranscriptionScheduler::processorsInUse() const
{
    unsigned threads = 0;
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        threads += slot->threads;
    return threads;
}

// The threads of a run that starts now: the processors no run uses, shared
// by the channels that may start now (this one, those waiting and those of
// a recording being planned, a recording not yet looked at counting two),
// no more of them than slots without a run.
unsigned TranscriptionScheduler::threadsForNextRun() const
{
    // The calling slot has no threads yet and so counts among those without a run. With a budget
    // of 8, nothing running, two slots and the other channel of the same call waiting, 8
    // processors are shared by 2 channels.
    size_t channels = 1;
    for (const WorkItem& item : waiting)
        channels += item.job ? 1 : 2;
    size_t slotsWithoutRun = 0;
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        channels += slot->planning ? 2 : 0;
        slotsWithoutRun += slot->threads == 0 ? 1 : 0;
    }
    const unsigned inUse = processorsInUse();
    const unsigned free = threadBudget > inUse ? threadBudget - inUse : 0;
    return AutomaticRunThreads(free, std::min(channels, slotsWithoutRun));
}

// A slot that takes a recording not yet looked at plans its job (unlocked,
// as it opens the file) and puts the other channels first in the list.
// False when the job has nothing to run: it is then finished.
bool TranscriptionScheduler::planFor(Slot& slot, WorkItem& item, std::unique_lock<std::mutex>& guard)
{
    // The number is raised under the lock, so no two jobs of this scheduler get the same one, and
    // with it the same temporary file names.
    item.job = std::make_shared<TranscriptionJob>(item.path, ++nextJobNumber, item.redo, 0, speechDetection);
    // Set before the lock is released, so that stopPath(), contains() and busy() know of the
    // recording while its file is being opened.
    slot.job = item.job;
    slot.planning = true;
    guard.unlock();
    const std::vector<uint8_t> channels = item.job->plan();
    guard.lock();
    slot.planning = false;
    if (channels.empty()) {
        slot.job.reset();
        finish(item.path, item.job->outcome());
        return false;
    }
    item.channel = channels.front();
    // This slot keeps the first channel. Walking the rest backwards while pushing to the front
    // leaves them in the plan's order; with a single channel the loop does not run.
    for (auto other = channels.rbegin(); other + 1 != channels.rend(); ++other)
        waiting.push_front({ item.path, item.redo, {}, item.job, *other });
    changed.notify_all();
    return true;
}

void TranscriptionScheduler::work(Slot& slot)
{
    std::unique_lock<std::mutex> guard(lock);
    while (!quitting) {
        if (slot.restUntil > Clock::now()) {
            // Any notification may end this wait early; the loop then checks quitting and the rest
            // time again.
            changed.wait_until(guard, slot.restUntil);
            continue;
        }
        std::optional<WorkItem> item = takeFor(slot);
        if (!item) {
            changed.wait(guard);
            continue;
        }
        if (!item->job && !planFor(slot, *item, guard)) {
            changed.notify_all();
            continue;
        }
        // Without a budget the 1 only marks the slot as running, and the engine's own thread count
        // is left alone.
        const unsigned threads = threadBudget > 0 ? threadsForNextRun() : 1;
        if (threads == 0) {
            // Other runs took the processors while this one was planned.
            slot.job.reset();
            // The item keeps its planned job, so the next worker to take it goes straight to
            // running the channel. A run that ends wakes this worker again.
            waiting.push_front(std::move(*item));
            changed.wait(guard);
            continue;
        }
        const std::shared_ptr<TranscriptionJob> job = item->job;
        // Needed also for an item that was planned by another slot and never went through
        // planFor() here.
        slot.job = job;
        slot.threads = threads;
        // Under the lock: a stop from now on reaches the engine after this.
        slot.engine->reset();
        if (threadBudget > 0)
            slot.engine->setThreadCount(threads);
        // The long part runs unlocked, so other workers, progress() and stop() are not held up by
        // it.
        guard.unlock();
        const TranscriptionJob::ChannelOutcome outcome = job->runChannel(*slot.engine, item->channel);
        guard.lock();
        const std::string message = channelDone(slot, std::move(*item), outcome);
        // Logged without the lock, as a log reader may call back into the
        // scheduler, but while the slot still counts as busy.
        if (!message.empty()) {
            guard.unlock();
            LOG("%s", message.c_str());
            guard.lock();
        }
        slot.job.reset();
        slot.threads = 0;
        // The slot and its processors are free again, which matters to workers held back by the
        // budget and to wait().
        changed.notify_all();
    }
}

bool TranscriptionScheduler::everyEngineTried(const WorkItem& item) const
{
    return std::all_of(engineSlots.begin(), engineSlots.end(),
                       [&](const std::unique_ptr<Slot>& slot) { return item.tried.count(slot->name) != 0; });
}

std::string TranscriptionScheduler::channelDone(Slot& slot, WorkItem item,
                                               const TranscriptionJob::ChannelOutcome& outcome)
{
    TranscriptionJob::ChannelOutcome ended = outcome;
    char message[1024] = "";
    if (outcome.outcome == Outcome::TryElsewhere) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(restTime).count();
        // The engine rests even when the channel goes no further. Its name joins the item's tried
        // set, so the channel cannot come back to it after the rest.
        slot.restUntil = Clock::now() + restTime;
        item.tried.insert(slot.name);
        // A stop that came after the engine's answer still holds: the
        // channel is not handed on to another engine.
        if (item.job->stopped()) {
            ended = { Outcome::Stopped, "stopped", outcome.speechSeconds };
        } else if (everyEngineTried(item)) {
            std::snprintf(message, sizeof message, "Failed to transcribe %s: no engine could take it; the last, %s: %s",
                          std::string(GetFileNamePart(item.path)).c_str(), slot.name.c_str(), outcome.reason.c_str());
            // With no engine left to try, the channel has to end; the last engine's reason is kept
            // for the user.
            ended.outcome = Outcome::Failed;
        } else {
            std::snprintf(message, sizeof message,
                          "Transcription: %s is unavailable (%s); %s goes to another engine, this one rests for %d s",
                          slot.name.c_str(), outcome.reason.c_str(), std::string(GetFileNamePart(item.path)).c_str(),
                          static_cast<int>(seconds));
            // channelEnded() is not called, as the channel is still open and the job goes on
            // counting it. The message is put together first because the item is moved away here.
            waiting.push_front(std::move(item));
            return message;
        }
    }
    // Only the job's last channel finishes the recording, so a call with two channels is counted
    // once.
    if (item.job->channelEnded(item.channel, ended))
        finish(item.path, item.job->outcome());
    return message;
}

void TranscriptionScheduler::finish(const std::string& path, const TranscriptionJob::Outcome& outcome)
{
    switch (outcome.outcome) {
    case Outcome::Done:
        ++counts.done;
        counts.audioSecondsDone += outcome.audioSeconds;
        counts.speechSecondsDone += outcome.speechSeconds;
        finished.push_back({ path, Ending::Done, {} });
        break;
    case Outcome::Failed:
    // A recording that still ends as TryElsewhere found no engine to take it and is counted as
    // failed.
    case Outcome::TryElsewhere:
        ++counts.failed;
        finished.push_back({ path, Ending::Failed, outcome.reason });
        break;
    case Outcome::Stopped:
        // A stopped recording is neither done nor failed, so it leaves the total; otherwise the
        // batch could never reach it.
        counts.total -= std::min<size_t>(counts.total, 1);
        finished.push_back({ path, Ending::Stopped, {} });
        break;
    }
}
