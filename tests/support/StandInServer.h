#pragma once

#include "TempDir.h"
#include "ToolProcess.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

// A misbehaving speech-to-text server of our own (SpeechServerStandIn.py)
// on a port of 127.0.0.1 the system chose. The n-th request gets the n-th
// answer of the list (the last repeats): "ok", "empty", "text-only",
// "garbage", "500", "404", "cut", "close", "stall".
class StandInServer {
public:
    explicit StandInServer(const std::vector<std::string>& answers, double stallSeconds = 30);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    bool running() const { return port > 0; }
    // http://127.0.0.1:<port><path>
    std::string url(const std::string& path = "/inference") const;
    // The requests taken so far, one object each: "path", "authorization",
    // "fields" (form fields but the file) and "fileBytes".
    std::vector<Json::Value> requests() const;
    bool waitForRequests(size_t count) const;
    // Ends the server now.
    void kill();

private:
    TempDir folder { "vellowin-stand-in" };
    std::unique_ptr<ToolProcess> process;
    int port = 0;
};
