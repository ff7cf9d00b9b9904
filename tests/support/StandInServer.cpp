#include "StandInServer.h"

#include "Files.h"
#include "WaitUntil.h"

#include <json/reader.h>

#include <csignal>
#include <filesystem>

StandInServer::StandInServer(const std::vector<std::string>& answers, double stallSeconds)
{
    std::vector<std::string> argv { "python3", VELLOWIN_TEST_SUPPORT_DIR "/SpeechServerStandIn.py",
                                    "--port-file", folder.file("port"), "--requests", folder.file("requests"),
                                    "--stall-seconds", std::to_string(stallSeconds) };
    for (const std::string& answer : answers) {
        argv.push_back("--answer");
        argv.push_back(answer);
    }
    // Created before the start, so that requests() finds a file even when nothing has been asked
    // yet.
    WriteFile(folder.file("requests"), "");
    process = std::make_unique<ToolProcess>(argv, folder.file("output"), folder.file("output"));
    const std::string portFile = folder.file("port");
    // A script that ends early also ends the wait; without a port file the port stays 0 and
    // running() is false.
    if (!WaitUntil([&] { return std::filesystem::exists(portFile) || process->hasEnded(); }, std::chrono::seconds(20)))
        return;
    if (std::filesystem::exists(portFile))
        port = std::stoi(ReadFile(portFile));
}

StandInServer::~StandInServer()
{
    kill();
}

std::string StandInServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<Json::Value> StandInServer::requests() const
{
    std::vector<Json::Value> result;
    for (const std::string& line : ReadLines(folder.file("requests"))) {
        Json::Value request;
        // A line that does not parse, such as one still being written, is left out; a later call
        // reads it again.
        if (!line.empty() && Json::Reader().parse(line, request))
            result.push_back(request);
    }
    return result;
}

bool StandInServer::waitForRequests(size_t count) const
{
    return WaitUntil([&] { return requests().size() >= count; }, std::chrono::seconds(20));
}

void StandInServer::kill()
{
    // SIGKILL ends the server even in the middle of a stalled answer. Dropping the process makes a
    // second call, as from the destructor, do nothing, while url() keeps giving the old address.
    if (process)
        process->stop(SIGKILL);
    process.reset();
}
