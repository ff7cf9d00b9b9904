/*
 * Carries folder reports from the watch's thread to the window's: receive queues them under the
 * lock and takeChanges empties the queue in one exchange.
 */
#include "gui/recordings/RecordingsWatcher.h"

#include <utility>

namespace {

RecordingsFolderWatch::Options& WatchOptions()
{
    static RecordingsFolderWatch::Options options;
    return options;
}

} // namespace

RecordingsWatcher::RecordingsWatcher(const std::string& folder, const ScanOptions& scan, QObject* parent)
    : QObject(parent)
{
    RecordingsFolderWatch::Options options = WatchOptions();
    options.scan = scan;
    watch = std::make_unique<RecordingsFolderWatch>(
        folder, [this](RecordingsFolderChanges changes) { receive(std::move(changes)); }, options);
}

RecordingsWatcher::~RecordingsWatcher()
{
    // Ended first, while the queue and lock that receive uses still exist.
    watch.reset();
}

void RecordingsWatcher::receive(RecordingsFolderChanges changes)
{
    bool first = false;
    {
        const std::lock_guard guard(lock);
        // Three reports before one takeChanges give one signal, sent by the first.
        first = waiting.empty();
        if (first)
            seenBeforeWaiting = changes.seenBeforeNs;
        waiting.push_back(std::move(changes));
    }
    // Emitted outside the lock, so a slot called directly can use takeChanges without a deadlock.
    if (first)
        Q_EMIT changesWaiting();
}

std::vector<RecordingsFolderChanges> RecordingsWatcher::takeChanges()
{
    const std::lock_guard guard(lock);
    return std::exchange(waiting, {});
}

void RecordingsWatcher::SetOptions(const RecordingsFolderWatch::Options& options)
{
    WatchOptions() = options;
}

int64_t RecordingsWatcher::seenUntil()
{
    const std::lock_guard guard(lock);
    // Waiting reports hold the time back to before the oldest of them.
    return waiting.empty() ? watch->seenUntil() : seenBeforeWaiting;
}

RecordingsFolderWatch::Options RecordingsWatcher::Options()
{
    return WatchOptions();
}
