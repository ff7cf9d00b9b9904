#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

// Holds the one instance of T, created on first use.
template <class T>
class CSingleton {
public:
    static T* instance()
    {
        T* current = pointer.load(std::memory_order_acquire);
        if (current)
            return current;
        std::lock_guard<std::mutex> guard(creation);
        if (!owner) {
            owner = std::make_unique<T>();
            pointer.store(owner.get(), std::memory_order_release);
        }
        return owner.get();
    }

    // Destroys the instance; the next instance() creates a fresh one.
    // Callers make sure no other thread is using the instance at that moment.
    static void release()
    {
        std::lock_guard<std::mutex> guard(creation);
        pointer.store(nullptr, std::memory_order_release);
        owner.reset();
    }

    virtual ~CSingleton() = default;

private:
    // owner holds the instance; pointer mirrors it for the lock-free path.
    static inline std::unique_ptr<T> owner;
    static inline std::atomic<T*> pointer{nullptr};
    static inline std::mutex creation;
};

using LogCallback = void (*)(void* data, const char* line);

// The process-wide logger: every line starts with the local date and time
// to the millisecond, is appended to the log file when one is set and is
// handed to the callback when one is set. A line that would take the log
// file past its size limit first moves the file to "<file>.1" (replacing
// the older one there) and starts a new file.
class CLog : public CSingleton<CLog> {
public:
    static constexpr size_t lineBufferSize = 1024;

    // Lines logged while no callback is set are kept (the latest
    // backlogCapacity of them) until a callback is set with replayBacklog:
    // it receives them first, and from then on nothing is kept.
    static constexpr size_t backlogCapacity = 500;

    // Lines go to that file from now on (none for an empty name): 0 when it
    // can be written now, else -1 and, when asked, the reason in problem.
    // Only a regular file is written; a link, FIFO or device under the name
    // is left alone and the lines go to the window only.
    int setFile(const std::string& fileName, std::string* problem = nullptr);
    // The log file's size limit in bytes; 0: none, the file grows as it goes.
    void setMaxFileSize(uint64_t bytes);
    void setCallback(LogCallback callback, void* callbackData, bool replayBacklog = false);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void appendToFile(const char* line, size_t length);
    int openWithRoom(size_t length);
    void keepInBacklog(const char* line);

    // Guards the configuration: print takes it shared for the whole line,
    // so a change never overlaps a line being written or delivered.
    mutable std::shared_mutex configuration;
    LogCallback callback = nullptr;
    void* callbackData = nullptr;
    std::string fileName;
    std::atomic<uint64_t> maxFileSize{0};
    // Serializes the appends, so that the size check, the rotation and the
    // write of one line are never overtaken by another thread's line.
    std::mutex fileAccess;

    bool backlogOpen = true;
    std::mutex backlogLock;
    std::deque<std::string> backlog;
    size_t backlogDropped = 0;
};

#define LOG(...) CLog::instance()->print(__VA_ARGS__)
