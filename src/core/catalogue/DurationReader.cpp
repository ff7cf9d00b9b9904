/*
 * Reads audio lengths on one worker thread and leaves the results to be collected. fill answers
 * from known or queues a request, run takes requests one at a time and puts each result in both
 * known and found, and take empties found. One mutex guards this shared state.
 */
#include "core/catalogue/DurationReader.h"

#include "core/audio/AudioFileFactory.h"

std::optional<int64_t> ReadRecordingDuration(const std::string& path)
{
    double seconds = 0;
    if (ReadAudioDuration(path, seconds) != 0 || seconds < 0)
        return std::nullopt;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 1.2346 s gives 1235.1, cut to
    // 1235.
    return static_cast<int64_t>(seconds * 1000.0 + 0.5);
}

DurationReader::DurationReader()
    : worker([this](std::stop_token stop) { run(stop); })
{
}

DurationReader::~DurationReader()
{
    worker.request_stop();
    wake.notify_all();
}

void DurationReader::fill(std::vector<S_RECORD>& records)
{
    std::lock_guard lock(mutex);
    queue.clear();
    for (S_RECORD& record : records) {
        const auto entry = known.find(record.fileName);
        if (entry != known.end() && entry->second.size == record.size && entry->second.modifiedNs == record.modifiedNs) {
            record.durationMs = entry->second.durationMs;
            continue;
        }
        queue.push_back({ record.fileName, record.size, record.modifiedNs });
    }
    wake.notify_all();
}

std::vector<DurationReader::Found> DurationReader::take()
{
    std::lock_guard lock(mutex);
    std::vector<Found> taken;
    taken.swap(found);
    return taken;
}

bool DurationReader::busy() const
{
    std::lock_guard lock(mutex);
    return reading || !queue.empty();
}

void DurationReader::run(std::stop_token stop)
{
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (!wake.wait(lock, stop, [this] { return !queue.empty(); }))
            return;
        const Request request = std::move(queue.front());
        queue.pop_front();
        reading = true;
        // Unlocked during the read, so fill, take and busy don't wait for the file; reading keeps
        // busy true meanwhile, even with an empty queue.
        lock.unlock();
        const int64_t durationMs = ReadRecordingDuration(request.path).value_or(-1);
        lock.lock();
        reading = false;
        // A failure is kept too, as -1, so an unreadable file isn't tried again until its size or
        // time changes.
        known[request.path] = { request.size, request.modifiedNs, durationMs };
        found.push_back({ request.path, durationMs });
    }
}
