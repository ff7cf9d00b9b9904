/*
 * Runs a PulseAudio context on its own event thread and lets other threads wait for its answers.
 * The constructor creates loop and context, connect() starts the thread and waits for the context
 * to settle, and the destructor undoes the steps that were reached. Callbacks call signal(), on
 * which waitUntil() sleeps before it tests its condition again.
 */
#include "core/platform/PulseConnection.h"

#include "core/log/Log.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{3000};

// Lives on the stack of waitUntil(), which frees the timer before returning.
struct Deadline {
    PulseConnection* connection;
    bool passed = false;
};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    deadline->connection->signal();
}

bool IsSettled(pa_context_state_t state)
{
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

} // namespace

PulseConnection::PulseConnection()
{
    mainloopHandle = pa_threaded_mainloop_new();
    if (!mainloopHandle)
        return;
    pa_threaded_mainloop_set_name(mainloopHandle, "pulse-output");
    contextHandle = pa_context_new(pa_threaded_mainloop_get_api(mainloopHandle), "Vellowin");
    if (contextHandle)
        pa_context_set_state_callback(contextHandle, &PulseConnection::OnContextState, this);
}

PulseConnection::~PulseConnection()
{
    if (threadStarted) {
        // Once the thread runs, the context may only be touched under the lock. The lock must be
        // free again before the stop, because the thread needs it to finish.
        lock();
        pa_context_set_state_callback(contextHandle, nullptr, nullptr);
        pa_context_disconnect(contextHandle);
        unlock();
        pa_threaded_mainloop_stop(mainloopHandle);
    }
    if (contextHandle)
        pa_context_unref(contextHandle);
    if (mainloopHandle)
        pa_threaded_mainloop_free(mainloopHandle);
}

bool PulseConnection::connect()
{
    if (!contextHandle) {
        LOG("Audio output: cannot create a connection to the sound server");
        return false;
    }
    // Starting a server is the desktop's business, not a player's.
    if (pa_context_connect(contextHandle, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        LOG("Audio output: cannot connect to the sound server: %s", lastError());
        return false;
    }
    // Until here no other thread uses the context, so the calls above need no lock.
    if (pa_threaded_mainloop_start(mainloopHandle) < 0) {
        LOG("Audio output: cannot start the sound server connection's thread");
        return false;
    }
    threadStarted = true;

    lock();
    const bool settled = waitUntil([this] { return IsSettled(pa_context_get_state(contextHandle)); }, kConnectTimeout);
    // Settled also covers a refused connection, so readiness is asked for separately.
    const bool ready = pa_context_get_state(contextHandle) == PA_CONTEXT_READY;
    if (!settled)
        LOG("Audio output: the sound server does not answer");
    else if (!ready)
        LOG("Audio output: cannot connect to the sound server: %s", lastError());
    unlock();
    return ready;
}

void PulseConnection::lock()
{
    pa_threaded_mainloop_lock(mainloopHandle);
}

void PulseConnection::unlock()
{
    pa_threaded_mainloop_unlock(mainloopHandle);
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(mainloopHandle, 0);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    Deadline deadline{this, false};
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // Without this timer a silent server would leave the loop below asleep for good.
    pa_time_event* timer = pa_context_rttime_new(contextHandle, pa_rtclock_now() + static_cast<pa_usec_t>(microseconds),
                                                 &OnDeadline, &deadline);
    // A signal may be meant for something else, so each wake-up tests the condition again.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(mainloopHandle);
    if (timer) {
        const pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloopHandle);
        api->time_free(timer);
    }
    // Asked once more, so that an answer arriving together with the deadline still counts.
    return done();
}

const char* PulseConnection::lastError() const
{
    return pa_strerror(pa_context_errno(contextHandle));
}

void PulseConnection::OnContextState(pa_context*, void* self)
{
    static_cast<PulseConnection*>(self)->signal();
}
