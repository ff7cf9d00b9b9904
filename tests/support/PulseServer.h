#pragma once

#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <sys/types.h>

#include <string>
#include <vector>

// A sink of the test server that plays into nothing, in real time. Its
// monitor source records what it played.
struct NullSink {
    std::string name;         // the sink's name: the device id of the output
    std::string description;  // the name shown to the user
    unsigned sampleRate = 8000;
    unsigned channels = 1;
};

// A private PulseAudio server with the given null sinks (the first is the
// default sink), started for the lifetime of the object and stopped by its
// pid. This process and the children it starts reach it, and no other
// server, through XDG_RUNTIME_DIR and HOME pointing at a temporary folder.
class PulseServer {
public:
    explicit PulseServer(const std::vector<NullSink>& sinks);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return serverPid > 0; }
    pid_t pid() const { return serverPid; }
    // The server's errors and notices (its routine start-up warnings left out), for a failing test's output.
    std::string log() const;

    // Stops the server process where it is, so that it no longer answers,
    // and lets it go on again.
    void freeze();
    void thaw();

    // The playback streams the server has now, one line each.
    std::vector<std::string> playbackStreams() const;
    // Adds a sink, as plugging in a device does. True on success.
    bool addSink(const NullSink& sink);
    // Removes every sink, as unplugging the last device does: the playback
    // streams have nowhere to go and the server ends them. The number of
    // sinks removed.
    int removeSinks();

private:
    std::vector<std::string> pactl(const std::vector<std::string>& arguments) const;
    void stopServer();

    TempDir folder{"vellowin-pulse"};
    ScopedEnvironment environment;
    pid_t serverPid = -1;
    bool frozen = false;
};
