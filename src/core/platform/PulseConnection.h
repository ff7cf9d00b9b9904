#pragma once

#include <chrono>
#include <functional>

struct pa_context;
struct pa_threaded_mainloop;

// A connection to the PulseAudio sound server (PipeWire serves the same
// protocol) with its own event thread. Owns the event loop and the context;
// the destructor disconnects and stops the thread.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the user's server; never starts one. False, with one log
    // line, when no server answers.
    bool connect();

    pa_context* context() const { return contextHandle; }
    pa_threaded_mainloop* mainloop() const { return mainloopHandle; }

    // The event thread's lock, for ScopedLock. Every call on the context or
    // on its streams is made with it held, except from the event thread's
    // own callbacks, which run with it held already.
    void lock();
    void unlock();
    // Wakes waitUntil; called from the event thread's callbacks.
    void signal();
    // With the lock held exactly once: waits until done() holds or the time
    // is over. False on time-out.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // The text of the context's last error.
    const char* lastError() const;

private:
    static void OnContextState(pa_context* context, void* self);

    pa_threaded_mainloop* mainloopHandle = nullptr;
    pa_context* contextHandle = nullptr;
    bool threadStarted = false;
};
