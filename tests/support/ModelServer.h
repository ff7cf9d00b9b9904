#pragma once

#include "TempDir.h"
#include "ToolProcess.h"

#include <memory>
#include <string>
#include <vector>

// The stand-in download server (tests/support/model-server.py) on
// 127.0.0.1, serving the files of a folder with byte ranges; options make it
// misbehave: "--drop-after N", "--stall-after N", "--status 404",
// "--corrupt", "--ignore-range", "--no-length", "--redirect-to URL",
// "--endless" (200 without a length that never ends), "--content-range V"
// (206 with that header);
// "--tls-cert FILE --tls-key FILE" serves HTTPS.
class ModelServer {
public:
    explicit ModelServer(const std::string& root, const std::vector<std::string>& options = {});
    ~ModelServer();
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    bool ok() const { return port > 0; }
    // "http://127.0.0.1:PORT/models" (https with a certificate): the base
    // address of the downloads.
    std::string baseUrl() const;
    // One line per request so far: "<path> <Range header or -> <status>".
    std::vector<std::string> requests() const;

private:
    std::string scheme;
    TempDir work { "vellowin-model-server" };
    std::unique_ptr<ToolProcess> process;
    int port = 0;
};

// Writes the random-weight model of scripts/make-test-model.py.
void MakeTestModel(const std::string& path);

// A certificate for 127.0.0.1 signed by nobody a client trusts.
void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath);

// The file's SHA-1 as sha1sum prints it.
std::string Sha1Sum(const std::string& path);
