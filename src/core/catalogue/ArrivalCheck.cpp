/*
 * Checks the status of each file on a worker thread, collects those changed since the given time,
 * and publishes the sorted list under the lock. The owner polls done and then calls take.
 */
#include "core/catalogue/ArrivalCheck.h"

#include "core/platform/FileSystem.h"

#include <algorithm>
#include <utility>

ArrivalCheck::ArrivalCheck(std::vector<std::string> paths, int64_t sinceNs)
    : worker([this, sinceNs](std::stop_token stop, std::vector<std::string> list) { run(stop, std::move(list), sinceNs); },
          std::move(paths))
{
}

ArrivalCheck::~ArrivalCheck()
{
    // Ends the loop before its next file; the thread's own destructor then waits for it.
    worker.request_stop();
}

void ArrivalCheck::run(std::stop_token stop, std::vector<std::string> paths, int64_t sinceNs)
{
    std::vector<Arrived> found;
    for (std::string& path : paths) {
        if (stop.stop_requested())
            break;
        const std::optional<FileStatus> status = GetFileStatus(path);
        if (status && status->isRegularFile && status->changedNs >= sinceNs)
            found.push_back(
                { std::move(path), status->changedNs, status->modifiedNs, static_cast<int64_t>(status->size) });
    }
    std::stable_sort(found.begin(), found.end(),
        [](const Arrived& a, const Arrived& b) { return a.changedNs < b.changedNs; });
    {
        const std::lock_guard guard(lock);
        arrived = std::move(found);
    }
    // Set after the list is in place, so whoever sees true can take all of it.
    finished.store(true);
}

std::vector<ArrivalCheck::Arrived> ArrivalCheck::take()
{
    const std::lock_guard guard(lock);
    // Leaves an empty list, so a second call returns nothing.
    return std::exchange(arrived, {});
}
