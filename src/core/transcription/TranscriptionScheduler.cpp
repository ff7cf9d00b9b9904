#include "core/transcription/TranscriptionScheduler.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <algorithm>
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
    if (done == 0 || audioSecondsDone <= 0 || elapsedSeconds <= 0)
        return std::nullopt;
    const size_t ended = done + failed;
    const size_t left = total > ended ? total - ended : 0;
    const double audioPerRecording = audioSecondsDone / static_cast<double>(done);
    const double audioPerSecond = audioSecondsDone / elapsedSeconds;
    return static_cast<double>(left) * audioPerRecording / audioPerSecond;
}

TranscriptionScheduler::TranscriptionScheduler(std::chrono::milliseconds restTime) : restTime(restTime) {}

TranscriptionScheduler::~TranscriptionScheduler()
{
    stop();
    std::unique_lock<std::mutex> guard(lock);
    endWorkers(guard);
}

bool TranscriptionScheduler::setEngines(std::vector<std::unique_ptr<SpeechToTextEngine>> engines)
{
    std::unique_lock<std::mutex> guard(lock);
    if (!idleLocked())
        return false;
    endWorkers(guard);
    for (std::unique_ptr<SpeechToTextEngine>& engine : engines) {
        if (!engine)
            continue;
        auto slot = std::make_unique<Slot>();
        slot->name = engine->describe();
        slot->engine = std::move(engine);
        engineSlots.push_back(std::move(slot));
    }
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

bool TranscriptionScheduler::queue(const std::string& path, bool redo, bool first)
{
    std::lock_guard<std::mutex> guard(lock);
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
            item.redo = item.redo || redo;
            waiting.erase(waitingItem);
            waiting.push_front(std::move(item));
        }
        return true;
    }
    if (idleLocked()) {
        counts = Progress();
        startedAt = Clock::now();
    }
    WorkItem item { path, redo, 0, {} };
    if (first)
        waiting.push_front(std::move(item));
    else
        waiting.push_back(std::move(item));
    ++counts.total;
    changed.notify_all();
    return true;
}

void TranscriptionScheduler::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    counts.total -= std::min(counts.total, waiting.size());
    waiting.clear();
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        if (slot->job) {
            slot->job->stop();
            slot->engine->stop();
        }
    }
    changed.notify_all();
}

void TranscriptionScheduler::stopPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    const size_t before = waiting.size();
    std::erase_if(waiting, [&](const WorkItem& item) { return item.path == path; });
    counts.total -= std::min(counts.total, before - waiting.size());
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
    for (const std::unique_ptr<Slot>& slot : engineSlots)
        if (slot->job)
            paths.push_back(slot->job->path());
    return paths;
}

TranscriptionScheduler::Progress TranscriptionScheduler::progress() const
{
    std::lock_guard<std::mutex> guard(lock);
    Progress now = counts;
    now.running = static_cast<size_t>(
        std::count_if(engineSlots.begin(), engineSlots.end(), [](const std::unique_ptr<Slot>& slot) { return slot->job; }));
    now.elapsedSeconds = idleLocked() ? counts.elapsedSeconds : SecondsSince(startedAt);
    now.engines = engineSlots.size();
    const Clock::time_point at = Clock::now();
    std::optional<Clock::duration> soonest;
    for (const std::unique_ptr<Slot>& slot : engineSlots) {
        if (slot->restUntil <= at)
            continue;
        ++now.resting;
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
    return changed.wait_for(guard, timeout, [this] { return idleLocked(); });
}

std::optional<TranscriptionScheduler::WorkItem> TranscriptionScheduler::takeFor(const Slot& slot)
{
    const auto next = std::find_if(
        waiting.begin(), waiting.end(), [&](const WorkItem& item) { return item.tried.count(slot.name) == 0; });
    if (next == waiting.end())
        return std::nullopt;
    WorkItem item = std::move(*next);
    waiting.erase(next);
    return item;
}

void TranscriptionScheduler::work(Slot& slot)
{
    std::unique_lock<std::mutex> guard(lock);
    while (!quitting) {
        if (slot.restUntil > Clock::now()) {
            changed.wait_until(guard, slot.restUntil);
            continue;
        }
        std::optional<WorkItem> item = takeFor(slot);
        if (!item) {
            changed.wait(guard);
            continue;
        }
        auto job = std::make_shared<TranscriptionJob>(item->path, ++nextJobNumber, item->redo, item->channelsDone,
                                                      speechDetection);
        slot.job = job;
        // Under the lock: a stop from now on reaches the engine after this.
        slot.engine->reset();
        guard.unlock();
        TranscriptionJob::Outcome outcome = job->run(*slot.engine);
        guard.lock();
        slot.job.reset();
        // A stop that came after the engine's answer still holds: the
        // recording is not handed on to another engine.
        if (outcome.outcome == Outcome::TryElsewhere && job->stopped())
            outcome.outcome = Outcome::Stopped;
        finish(slot, std::move(*item), outcome);
        changed.notify_all();
    }
}

bool TranscriptionScheduler::everyEngineTried(const WorkItem& item) const
{
    return std::all_of(engineSlots.begin(), engineSlots.end(),
                       [&](const std::unique_ptr<Slot>& slot) { return item.tried.count(slot->name) != 0; });
}

void TranscriptionScheduler::finish(Slot& slot, WorkItem item, const TranscriptionJob::Outcome& outcome)
{
    switch (outcome.outcome) {
    case Outcome::Done:
        ++counts.done;
        counts.audioSecondsDone += outcome.audioSeconds;
        finished.push_back({ item.path, Ending::Done, {} });
        break;
    case Outcome::Failed:
        ++counts.failed;
        finished.push_back({ item.path, Ending::Failed, outcome.reason });
        break;
    case Outcome::Stopped:
        counts.total -= std::min<size_t>(counts.total, 1);
        finished.push_back({ item.path, Ending::Stopped, {} });
        break;
    case Outcome::TryElsewhere: {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(restTime).count();
        slot.restUntil = Clock::now() + restTime;
        item.tried.insert(slot.name);
        item.channelsDone = outcome.channelsDone;
        if (everyEngineTried(item)) {
            LOG("Failed to transcribe %s: no engine could take it; the last, %s: %s",
                std::string(GetFileNamePart(item.path)).c_str(), slot.name.c_str(), outcome.reason.c_str());
            ++counts.failed;
            finished.push_back({ item.path, Ending::Failed, outcome.reason });
        } else {
            LOG("Transcription: %s is unavailable (%s); %s goes to another engine, this one rests for %d s",
                slot.name.c_str(), outcome.reason.c_str(), std::string(GetFileNamePart(item.path)).c_str(),
                static_cast<int>(seconds));
            waiting.push_front(std::move(item));
        }
        break;
    }
    }
}
