#pragma once

#include "TempDir.h"
#include "ToolProcess.h"

#include <memory>
#include <string>
#include <vector>

// The real whisper.cpp server with the given model on a free port of
// 127.0.0.1, running until the object goes away; its standard output and
// error are kept for log(). By default it decodes without temperature
// fallback and with one candidate, so that a random-weight model's nonsense
// stays short (a minute of speech in a few seconds); kProgramDecoding
// decodes as whisper-cli does by default.
class WhisperServerProcess {
public:
    static inline const std::vector<std::string> kQuickDecoding { "-nf", "-bo", "1" };
    static inline const std::vector<std::string> kProgramDecoding { "-bs", "5", "-bo", "5" };

    WhisperServerProcess(const std::string& exe, const std::string& model,
                         const std::string& inferencePath = "/inference", unsigned threads = 2,
                         const std::vector<std::string>& decoding = kQuickDecoding);
    ~WhisperServerProcess();
    WhisperServerProcess(const WhisperServerProcess&) = delete;
    WhisperServerProcess& operator=(const WhisperServerProcess&) = delete;

    // True once it takes connections.
    bool running() const { return port > 0; }
    std::string url() const;
    std::string log() const;
    // The requests it has begun to process, as its log tells them.
    size_t requestsBegun() const;
    pid_t pid() const { return process ? process->processId() : -1; }
    // Ends it at once, as a crash does.
    void kill();

private:
    bool startOn(int candidatePort, const std::string& exe, const std::string& model,
                 const std::vector<std::string>& decoding);

    TempDir folder { "vellowin-whisper-server" };
    std::unique_ptr<ToolProcess> process;
    std::string inferencePath;
    unsigned threads;
    int port = 0;
};

// A port of 127.0.0.1 that nothing listens on right now.
int FreeLocalPort();

// True when something takes TCP connections on that port of 127.0.0.1.
bool AcceptsConnections(int port);
