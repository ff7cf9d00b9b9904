#pragma once

#include <mutex>

// A recursive lock: the thread that holds it may take it again.
class Mutex {
public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

// Takes a lock for the lifetime of the object.
template <class M>
class ScopedLock {
public:
    explicit ScopedLock(M& lockable) : lockable(lockable) { lockable.lock(); }
    ~ScopedLock() { lockable.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& lockable;
};
