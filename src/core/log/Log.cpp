#include "core/log/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kNotARegularFile = -1000;

// Appends to a regular file only: a link at the log's name is never
// followed, and a FIFO or a device there never blocks the application.
// The descriptor, or the negated errno (kNotARegularFile for a FIFO,
// device, folder or link).
int OpenForAppend(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return errno == ELOOP || errno == ENXIO || errno == EISDIR ? kNotARegularFile : -errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return kNotARegularFile;
    }
    return fd;
}

// Writes "YYYY-MM-DD HH:MM:SS.mmm " and returns its length.
size_t FormatTimestamp(char* buffer, size_t size)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto milliseconds = static_cast<unsigned short>(
        duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    size_t length = std::strftime(buffer, size, "%Y-%m-%d %T", &local);
    length += std::snprintf(buffer + length, size - length, ".%03hu ", milliseconds);
    return length;
}

} // namespace

int CLog::setFile(const std::string& name, std::string* problem)
{
    std::unique_lock lock(configuration);
    fileName = name;
    if (fileName.empty())
        return -1;
    const int fd = OpenForAppend(fileName);
    if (fd < 0) {
        if (problem)
            *problem = fd == kNotARegularFile ? "it is not a regular file" : std::strerror(-fd);
        return -1;
    }
    ::close(fd);
    return 0;
}

void CLog::setMaxFileSize(uint64_t bytes)
{
    maxFileSize.store(bytes, std::memory_order_relaxed);
}

void CLog::setCallback(LogCallback newCallback, void* newCallbackData, bool replayBacklog)
{
    std::unique_lock lock(configuration);
    callback = newCallback;
    callbackData = newCallbackData;
    if (!replayBacklog || !callback)
        return;
    std::lock_guard guard(backlogLock);
    if (backlogDropped > 0) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) of a false
        // overlap in "literal" + std::string at -O3.
        std::string note = "(";
        note += std::to_string(backlogDropped);
        note += " earlier lines are not shown)\n";
        callback(callbackData, note.c_str());
    }
    for (const std::string& line : backlog)
        callback(callbackData, line.c_str());
    backlog.clear();
    backlogOpen = false;
}

void CLog::print(const char* format, ...)
{
    char line[lineBufferSize];
    size_t length = FormatTimestamp(line, sizeof(line));

    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(line + length, sizeof(line) - length - 2, format, arguments);
    va_end(arguments);
    if (wanted > 0)
        length += std::min<size_t>(static_cast<size_t>(wanted), sizeof(line) - length - 3);
    line[length++] = '\n';
    line[length] = '\0';

    std::shared_lock lock(configuration);
    if (!fileName.empty())
        appendToFile(line, length);
    if (callback)
        callback(callbackData, line);
    else if (backlogOpen)
        keepInBacklog(line);
}

void CLog::keepInBacklog(const char* line)
{
    std::lock_guard guard(backlogLock);
    if (backlog.size() == backlogCapacity) {
        backlog.pop_front();
        ++backlogDropped;
    }
    backlog.emplace_back(line);
}

// The descriptor to append a line of that length to: the log file, or a new
// one when the line would take it past the limit. A file is never left
// empty for its successor, so a line longer than the limit still goes in.
int CLog::openWithRoom(size_t length)
{
    const int fd = OpenForAppend(fileName);
    const uint64_t limit = maxFileSize.load(std::memory_order_relaxed);
    struct stat info {};
    if (fd < 0 || limit == 0 || ::fstat(fd, &info) != 0 || info.st_size == 0
        || static_cast<uint64_t>(info.st_size) + length <= limit)
        return fd;
    ::close(fd);
    // Should the rename fail, the lines still go to the file as it is.
    const std::string previous = fileName + ".1";
    [[maybe_unused]] const int renamed = std::rename(fileName.c_str(), previous.c_str());
    return OpenForAppend(fileName);
}

void CLog::appendToFile(const char* line, size_t length)
{
    std::lock_guard guard(fileAccess);
    const int fd = openWithRoom(length);
    if (fd < 0)
        return;
    // One write per line on an O_APPEND descriptor: a line is never torn,
    // not even by another process appending to the same file.
    [[maybe_unused]] const ssize_t written = ::write(fd, line, length);
    ::close(fd);
}
