/*
 * Starts a Python download server as a child process and makes the files a test needs around it: a
 * model, a checksum, a certificate. The server and the object share a temporary folder: the server
 * reports its port and its requests in files there. The constructor returns once the port is known
 * or the wait is over, so ok() has to be asked before baseUrl() is of use.
 */
#include "ModelServer.h"

#include "Command.h"
#include "Files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

ModelServer::ModelServer(const std::string& root, const std::vector<std::string>& options)
    : scheme(std::find(options.begin(), options.end(), "--tls-cert") != options.end() ? "https" : "http")
{
    std::vector<std::string> argv { "python3", VELLOWIN_TEST_SUPPORT_DIR "/model-server.py", "--root", root,
        "--port-file", work.file("port"), "--log", work.file("requests.log") };
    argv.insert(argv.end(), options.begin(), options.end());
    process = std::make_unique<ToolProcess>(argv, std::string(), work.file("stderr.txt"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process->started() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream portFile(work.file("port"));
        // A port file that is missing or still empty yields no number, and it is opened afresh on
        // the next round.
        if (portFile >> port)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A port of 0 is what ok() reports as failure.
    port = 0;
}

// Members go in reverse order of declaration, so the process object is destroyed before the folder
// that holds its files.
ModelServer::~ModelServer() = default;

std::string ModelServer::baseUrl() const
{
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/models";
}

std::vector<std::string> ModelServer::requests() const
{
    return ReadLines(work.file("requests.log"));
}

void MakeTestModel(const std::string& path)
{
    if (RunCommand({ "python3", VELLOWIN_TEST_SUPPORT_DIR "/../../scripts/make-test-model.py", path }) != 0)
        throw std::runtime_error("the test model was not made at " + path);
}

std::string Sha1Sum(const std::string& path)
{
    const std::string output = path + ".sha1sum";
    if (RunCommand({ "sha1sum", path }, output) != 0)
        throw std::runtime_error("sha1sum failed on " + path);
    const std::string text = ReadFile(output);
    std::filesystem::remove(output);
    // sha1sum prints the digest, then spaces and the file name, so the text before the first space
    // is the digest.
    return text.substr(0, text.find(' '));
}

void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath)
{
    // With -nodes the key has no passphrase that a server would have to ask for. The address is
    // also given as subjectAltName, where clients look for an IP address.
    if (RunCommand(
            { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out", certificatePath,
                "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" },
            certificatePath + ".log")
        != 0)
        throw std::runtime_error("openssl did not make a certificate at " + certificatePath);
}
