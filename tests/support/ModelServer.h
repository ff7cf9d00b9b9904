#pragma once

#include "TempDir.h"
#include "ToolProcess.h"

#include <memory>
#include <string>
#include <vector>

// The stand-in download server (tests/support/model-server.py) on
// 127.0.0.1, serving the files of a folder with byte ranges; options make it
// misbehave: "--drop-after N", "--stall-after N", "--status 404",
// "--corrupt", "--ignore-range", "--no-length", "--redirect-to URL".
class ModelServer {
public:
    explicit ModelServer(const std::string& root, const std::vector<std::string>& options = {});
    ~ModelServer();
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    bool ok() const { return port > 0; }
    // "http://127.0.0.1:PORT/models": the base address of the downloads.
    std::string baseUrl() const;
    // One line per request so far: "<path> <Range header or -> <status>".
    std::vector<std::string> requests() const;

private:
    TempDir work { "vellowin-model-server" };
    std::unique_ptr<ToolProcess> process;
    int port = 0;
};

// Writes the random-weight model of scripts/make-test-model.py.
void MakeTestModel(const std::string& path);

// The file's SHA-1 as sha1sum prints it.
std::string Sha1Sum(const std::string& path);
