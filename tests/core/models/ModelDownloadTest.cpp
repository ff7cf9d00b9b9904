// Model downloads from a stand-in server of our own on 127.0.0.1 that serves
// the generated random-weight model with byte ranges and misbehaves on
// request: dropped and stalled connections, error statuses, wrong bytes, a
// range ignored, no length announced; full disks on a small tmpfs.

#include "core/models/ModelDownload.h"

#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "ModelServer.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* kFileName = "ggml-test-tiny.bin";
// The path as it stands in the server's list of requests, where the range, or "-" for none, and
// the status of the answer follow it.
constexpr const char* kRequest = "/models/ggml-test-tiny.bin";
// Limit for one wait, so that a download that hangs fails its test and does not block the run.
constexpr auto kDownloadTimeout = 60s;

// Gives each test its own application folder, a folder with a generated model to serve, a
// catalogue entry that matches this model, and one download job. A test changes the entry or puts
// files in place, starts a ModelServer with the misbehaviour it wants, runs the download and then
// looks at the outcome, the files, the server's requests and the log.
class ModelDownloadTest : public testing::Test {
protected:
    ModelDownloadTest()
    {
        MakeTestModel(served.file(kFileName));
        modelBytes = ReadFile(served.file(kFileName));
        // Size and checksum are taken from the generated file, so it has to exist by now. The size
        // is marked exact; tests that want a rough one clear exactSize.
        entry = ModelEntry { "test-tiny", kFileName, modelBytes.size(), true, Sha1Sum(served.file(kFileName)),
            "Random weights" };
        // Made in advance so that tests can put a part or a finished file there before the
        // download.
        std::filesystem::create_directories(folder);
    }

    // Uses the entry as it is at the time of the call, so a test has to change it before it starts
    // the download.
    ModelDownloadRequest requestFor(const ModelServer& server) const
    {
        return ModelDownloadRequest { entry, server.baseUrl(), folder };
    }

    // Runs one download to its end. Called twice in a test, it uses the same job again, which is
    // how the resume tests go on from a part. The checks are EXPECT because ASSERT does not
    // compile in a function that returns a value.
    DownloadOutcome download(const ModelServer& server)
    {
        EXPECT_EQ(job.start(requestFor(server)), 0);
        EXPECT_TRUE(job.wait(kDownloadTimeout));
        return job.outcome();
    }

    // Waits until the part holds that many bytes, as a person would watch
    // the progress bar stop.
    bool waitForBytes(uint64_t bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + kDownloadTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The count can pass the wanted number between two looks, so this tests for at least
            // that many bytes.
            if (job.progress().bytesDone >= bytes)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string finalPath() const { return folder + "/" + kFileName; }
    std::string partPath() const { return finalPath() + ".part"; }
    // Throws when there is no part, so it is for places where one must exist.
    uint64_t partSize() const { return std::filesystem::file_size(partPath()); }
    // The server's record of a request that goes on from an offset: 1000000 and 206 give
    // "/models/ggml-test-tiny.bin bytes=1000000- 206". The range has no end, which asks for
    // everything up to the end of the file.
    std::string resumeRequest(uint64_t offset, int status) const
    {
        return std::string(kRequest) + " bytes=" + std::to_string(offset) + "- " + std::to_string(status);
    }

    // The order of these members matters. folder is made from app, so app comes before it; job
    // comes last and is therefore destroyed first, while the folders and the log still exist.
    TempAppFolder app;
    TempDir served { "vellowin-served" };
    std::string folder = app.file("whisper.cpp/models");
    std::string modelBytes;
    ModelEntry entry;
    LogCapture log;
    ModelDownload job;
};

// The final name belongs to verified models alone, so tests call this after a download that ended
// without one.
void ExpectNoFinalFile(const std::string& path)
{
    EXPECT_FALSE(std::filesystem::exists(path)) << "a file that is not a verified model has the final name";
}

} // namespace

TEST_F(ModelDownloadTest, CompletesAndTheRealProgramTranscribesWithTheFile)
{
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    ASSERT_EQ(outcome.result, DownloadResult::Installed) << outcome.message;
    EXPECT_EQ(outcome.modelPath, finalPath());
    EXPECT_EQ(outcome.message, "The model test-tiny is installed as " + finalPath() + ".");
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
    EXPECT_FALSE(std::filesystem::exists(partPath()));
    // A single request without a range, answered with the whole file.
    EXPECT_EQ(server.requests(), std::vector<std::string> { std::string(kRequest) + " - 200" });
    const DownloadProgress progress = job.progress();
    EXPECT_EQ(progress.phase, DownloadProgress::Phase::Finished);
    EXPECT_EQ(progress.bytesDone, modelBytes.size());
    EXPECT_EQ(progress.bytesTotal, modelBytes.size());
    EXPECT_TRUE(log.contains("Model test-tiny installed at " + finalPath()));

    const std::string whisperCli = VELLOWIN_WHISPER_CLI;
    // The checks of the download have run by now; without whisper-cli just the transcription is
    // left out.
    if (!std::filesystem::exists(whisperCli))
        GTEST_SKIP() << "whisper-cli is not built at " << whisperCli;
    const std::string spoken = app.file("spoken.wav");
    const std::string wave = app.file("call.wav");
    ASSERT_EQ(RunCommand({ "espeak-ng", "-w", spoken, "Hello, this is a short test call." }), 0);
    // Converts the speech to 16 kHz, mono, 16 bits, the form whisper.cpp works on.
    ASSERT_EQ(RunCommand({ "sox", "-V1", spoken, "-r", "16000", "-c", "1", "-b", "16", wave }), 0);
    // Greedy decoding without fallbacks: the random weights would keep a beam
    // search busy for long on a loaded machine.
    EXPECT_EQ(RunCommand({ whisperCli, "--output-json", "--threads", "2", "-bs", "1", "-bo", "1", "-nf", "-m",
                             outcome.modelPath, "-f", wave },
                  app.file("whisper-output.txt")),
        0);
    // Random weights give no meaningful text, so it is enough that the program loaded the model
    // and wrote its result.
    EXPECT_TRUE(std::filesystem::exists(wave + ".json"));
}

TEST_F(ModelDownloadTest, DroppedConnectionIsResumedWhereItStopped)
{
    ModelServer server(served.path(), { "--drop-after", "3000000" });
    ASSERT_TRUE(server.ok());
    const DownloadOutcome lost = download(server);
    ASSERT_EQ(lost.result, DownloadResult::ConnectionLost) << lost.message;
    ExpectNoFinalFile(finalPath());
    // How many of the 3000000 bytes reach the part before the connection breaks is not fixed, so
    // the test reads the size and uses it from here on.
    const uint64_t kept = partSize();
    ASSERT_GT(kept, 0u);
    ASSERT_LE(kept, 3000000u);
    // The part has to be an exact beginning of the model, since the resumed download adds the rest
    // behind it.
    EXPECT_EQ(ReadFile(partPath()), modelBytes.substr(0, kept));
    EXPECT_NE(lost.message.find("The connection to the server was lost after"), std::string::npos) << lost.message;
    EXPECT_NE(lost.message.find("kept in " + partPath()), std::string::npos) << lost.message;

    const DownloadOutcome resumed = download(server);
    ASSERT_EQ(resumed.result, DownloadResult::Installed) << resumed.message;
    ASSERT_EQ(server.requests().size(), 2u);
    // The second request starts at the first missing byte, and status 206 shows that the server
    // sent just the remainder.
    EXPECT_EQ(server.requests()[1], resumeRequest(kept, 206));
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
    EXPECT_FALSE(std::filesystem::exists(partPath()));
    EXPECT_TRUE(log.contains("Model download of test-tiny resumes at byte " + std::to_string(kept)));
}

TEST_F(ModelDownloadTest, CancelKeepsThePartForALaterResume)
{
    constexpr uint64_t kStall = 1000000;
    ModelServer server(served.path(), { "--stall-after", std::to_string(kStall) });
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(job.start(requestFor(server)), 0);
    // Waits until the server has gone silent, so that the cancel comes at a known point and the
    // part is exactly kStall bytes long.
    ASSERT_TRUE(waitForBytes(kStall));
    // The refused start must not disturb the running download, whose outcome is checked below.
    EXPECT_EQ(job.start(requestFor(server)), -1) << "one download at a time";
    job.cancel();
    // Outcome and part are read after the download has ended. With the server stalled, the end
    // comes from the cancel and not from the last byte.
    ASSERT_TRUE(job.wait(kDownloadTimeout));
    const DownloadOutcome cancelled = job.outcome();
    ASSERT_EQ(cancelled.result, DownloadResult::Cancelled) << cancelled.message;
    // 1000000 / 1024 is 976.56, which the message cuts to 976 KiB.
    EXPECT_EQ(cancelled.message,
        "The download of test-tiny was cancelled. The 976 KiB received so far are kept in " + partPath()
            + " and the next download of this model goes on from there.");
    EXPECT_EQ(partSize(), kStall);
    ExpectNoFinalFile(finalPath());

    const DownloadOutcome resumed = download(server);
    ASSERT_EQ(resumed.result, DownloadResult::Installed) << resumed.message;
    EXPECT_EQ(server.requests().back(), resumeRequest(kStall, 206));
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
}

TEST_F(ModelDownloadTest, ServerIgnoringTheRangeStartsTheFileOver)
{
    // None of these bytes come from the model. A server that answers a range with status 200 sends
    // the file from byte 0, so adding its answer to the part would give 2000000 wrong bytes
    // followed by the model.
    WriteFile(partPath(), std::string(2000000, 'x'));
    ModelServer server(served.path(), { "--ignore-range" });
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    ASSERT_EQ(outcome.result, DownloadResult::Installed) << outcome.message;
    EXPECT_EQ(server.requests(), std::vector<std::string> { std::string(kRequest) + " bytes=2000000- 200" });
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
    EXPECT_TRUE(log.contains("Model download of test-tiny starts over: the server sends the whole file"));
}

TEST_F(ModelDownloadTest, CompletePartIsVerifiedAndInstalled)
{
    WriteFile(partPath(), modelBytes);
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    ASSERT_EQ(outcome.result, DownloadResult::Installed) << outcome.message;
    // The part is as long as the file, so the request starts just past the last byte and gets 416,
    // range not satisfiable. That must lead to checking the part, not to an error or a second
    // request.
    EXPECT_EQ(server.requests(), std::vector<std::string> { resumeRequest(modelBytes.size(), 416) });
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
}

TEST_F(ModelDownloadTest, PartLongerThanTheFileIsFetchedAgain)
{
    entry.exactSize = false; // only the server can tell that the part is too long
    WriteFile(partPath(), modelBytes + "trailing bytes");
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    ASSERT_EQ(outcome.result, DownloadResult::Installed) << outcome.message;
    // "trailing bytes" has 14 characters. The first request starts beyond the end of the file and
    // gets 416; the part is then given up and the second request, without a range, fetches the
    // whole file.
    EXPECT_EQ(server.requests(),
        (std::vector<std::string> { resumeRequest(modelBytes.size() + 14, 416), std::string(kRequest) + " - 200" }));
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
}

TEST_F(ModelDownloadTest, VerifiedModelAlreadyThereIsKeptWithoutAsking)
{
    WriteFile(finalPath(), modelBytes);
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    ASSERT_EQ(outcome.result, DownloadResult::Installed) << outcome.message;
    EXPECT_EQ(outcome.message, "The model test-tiny was already downloaded: " + finalPath() + ".");
    // The file on disk is compared with the entry, and a match makes any request needless.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloadTest, DamagedModelUnderTheFinalNameIsReplaced)
{
    // A file that merely has the right name must not pass for an installed model.
    WriteFile(finalPath(), "half a model");
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(download(server).result, DownloadResult::Installed);
    EXPECT_EQ(ReadFile(finalPath()), modelBytes);
}

namespace {

// One way for a download to fail: what the server does wrong, what is wrong in the catalogue, and
// how the failure has to be told.
struct FailureCase {
    const char* name;
    std::vector<std::string> serverOptions;
    // Changes the catalogue entry before the download. Rows without a change pass nullptr, and the
    // test asks for that first because calling an empty std::function throws.
    std::function<void(ModelEntry&)> changeEntry;
    DownloadResult expected;
    const char* messageFragment;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in testing::Test a second
// time, next to the one from ModelDownloadTest.
class ModelDownloadFailureTest : public ModelDownloadTest, public testing::WithParamInterface<FailureCase> { };

} // namespace

// Each failure tells its reason and leaves nothing under the final name and
// no part that could never become the model.
TEST_P(ModelDownloadFailureTest, IsToldAndLeavesNoFile)
{
    if (GetParam().changeEntry)
        GetParam().changeEntry(entry);
    ModelServer server(served.path(), GetParam().serverOptions);
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    EXPECT_EQ(outcome.result, GetParam().expected) << outcome.message;
    EXPECT_NE(outcome.message.find(GetParam().messageFragment), std::string::npos) << outcome.message;
    // The log has to give the same reason as the message for the user.
    EXPECT_TRUE(log.containsText("Model download of test-tiny ended: " + outcome.message));
    ExpectNoFinalFile(finalPath());
    EXPECT_FALSE(std::filesystem::exists(partPath()));
}

// Rows that change the entry wrap a good file in a wrong expectation. With ++model.size one byte
// more is expected than the server has: with a length announced the answer itself gives this away,
// with --no-length it shows when the body ends. "bytes 0-99/50" is damaged because its last
// offset, 99, lies beyond a length of 50. Fragments with an address stop before the port number.
INSTANTIATE_TEST_SUITE_P(Cases, ModelDownloadFailureTest,
    testing::Values(FailureCase { "notFound", { "--status", "404" }, nullptr, DownloadResult::ServerError,
                        "The server answered \"HTTP 404 Not Found\" for http://127.0.0.1:" },
        FailureCase { "serverFault", { "--status", "500" }, nullptr, DownloadResult::ServerError,
            "\"HTTP 500 Internal Server Error\"" },
        FailureCase { "redirectWithoutAddress", { "--status", "302" }, nullptr, DownloadResult::ServerError,
            "The server answered HTTP 302 for http://127.0.0.1:" },
        // It says what the user can do.
        FailureCase { "wrongBytes", { "--corrupt" }, nullptr, DownloadResult::WrongChecksum,
            " received). It was deleted. Press Download to fetch it again; should the same happen again, the server "
            "does not send the published file: choose another model, or another server in the settings file "
            "(transcription.modelBaseUrl)." },
        FailureCase { "wrongChecksumInCatalogue", {}, [](ModelEntry& model) { model.sha1 = std::string(40, 'f'); },
            DownloadResult::WrongChecksum, "(SHA-1 ffffffffffffffffffffffffffffffffffffffff expected, " },
        FailureCase { "serverOffersAnotherSize", {}, [](ModelEntry& model) { ++model.size; }, DownloadResult::WrongSize,
            "but the model has" },
        FailureCase { "shorterThanExpected", { "--no-length" }, [](ModelEntry& model) { ++model.size; },
            DownloadResult::WrongSize, "were expected. It was deleted" },
        // A body without a length that never ends stops at the size the
        // model can have, and what came is deleted.
        FailureCase { "endlessBody", { "--endless" }, nullptr, DownloadResult::WrongSize,
            "MiB that the model test-tiny can have; the download was stopped and the " },
        FailureCase { "endlessBodyOfARoundedSize", { "--endless" }, [](ModelEntry& model) { model.exactSize = false; },
            DownloadResult::WrongSize, "received were deleted. Try again later or choose another server." },
        FailureCase { "negativeLength", { "--content-range", "bytes 0/-9" }, nullptr, DownloadResult::ServerError,
            "The server sent a damaged Content-Range header (\"bytes 0/-9\") for http://127.0.0.1:" },
        FailureCase { "rangePastTheLength", { "--content-range", "bytes 0-99/50" }, nullptr,
            DownloadResult::ServerError, "damaged Content-Range header (\"bytes 0-99/50\")" }),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ModelDownloadTest, FileWithTheRightChecksumButNoModelMagicIsRefused)
{
    WriteFile(served.file(kFileName), "<html>a login page of a captive portal</html>");
    // Size and checksum are taken again from the replaced file, so both checks pass and only a
    // look at the content itself can refuse it.
    entry.size = std::filesystem::file_size(served.file(kFileName));
    entry.sha1 = Sha1Sum(served.file(kFileName));
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    EXPECT_EQ(outcome.result, DownloadResult::NotAModel) << outcome.message;
    ExpectNoFinalFile(finalPath());
}

TEST_F(ModelDownloadTest, UnreachableServerIsTold)
{
    std::string address;
    {
        // This server is started just to get an address. It is destroyed at the end of the block,
        // so nothing answers there when the download begins.
        ModelServer gone(served.path());
        ASSERT_TRUE(gone.ok());
        address = gone.baseUrl();
    }
    // The request is put together by hand because requestFor needs a running server.
    ASSERT_EQ(job.start(ModelDownloadRequest { entry, address, folder }), 0);
    ASSERT_TRUE(job.wait(kDownloadTimeout));
    EXPECT_EQ(job.outcome().result, DownloadResult::CannotConnect) << job.outcome().message;
    EXPECT_NE(job.outcome().message.find("Cannot reach the server of " + address), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(partPath()));
}

// Redirects are followed over HTTPS only: one to plain HTTP is refused
// before the other server is asked.
TEST_F(ModelDownloadTest, RedirectToPlainHttpIsNotFollowed)
{
    ModelServer target(served.path());
    ASSERT_TRUE(target.ok());
    // Cuts the trailing "/models" and leaves scheme, host and port; the message expected below has
    // the full request path behind this origin.
    const std::string targetOrigin = target.baseUrl().substr(0, target.baseUrl().size() - std::strlen("/models"));
    ModelServer server(served.path(), { "--redirect-to", targetOrigin });
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    EXPECT_EQ(outcome.result, DownloadResult::ServerError) << outcome.message;
    EXPECT_EQ(outcome.message,
        "The server sent the download on to " + targetOrigin + kRequest
            + ", which is not an HTTPS address; redirects are only followed over HTTPS.");
    EXPECT_TRUE(target.requests().empty());
    ExpectNoFinalFile(finalPath());
}

// HTTPS certificates are verified: a server whose certificate nobody
// signed gets no request.
TEST_F(ModelDownloadTest, ServerWithAnUntrustedCertificateIsRefused)
{
    TempDir keys { "vellowin-tls" };
    MakeSelfSignedCertificate(keys.file("cert.pem"), keys.file("key.pem"));
    ModelServer server(served.path(), { "--tls-cert", keys.file("cert.pem"), "--tls-key", keys.file("key.pem") });
    ASSERT_TRUE(server.ok());
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this prefix.
    ASSERT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    const DownloadOutcome outcome = download(server);
    EXPECT_EQ(outcome.result, DownloadResult::CannotConnect) << outcome.message;
    // Compares the beginning up to the bracket and leaves the detail inside it open.
    EXPECT_EQ(outcome.message.rfind("The secure connection to the server of " + server.baseUrl() + "/" + kFileName
                      + " could not be made or its certificate could not be verified (",
                  0),
        0u)
        << outcome.message;
    EXPECT_TRUE(server.requests().empty());
    ExpectNoFinalFile(finalPath());
    EXPECT_FALSE(std::filesystem::exists(partPath()));
}

TEST_F(ModelDownloadTest, AddressThatIsNotHttpIsTold)
{
    // Another scheme, no address at all, and a local file. start still returns 0 for them: the
    // refusal comes as the outcome of the download, and the same job can be started again
    // afterwards.
    for (const std::string base : { "ftp://127.0.0.1/models", "", "file:///etc" }) {
        ASSERT_EQ(job.start(ModelDownloadRequest { entry, base, folder }), 0);
        ASSERT_TRUE(job.wait(kDownloadTimeout));
        EXPECT_EQ(job.outcome().result, DownloadResult::Failed) << base;
        EXPECT_NE(job.outcome().message.find("is not an http or https address"), std::string::npos)
            << base << ": " << job.outcome().message;
    }
    EXPECT_FALSE(std::filesystem::exists(partPath()));
}

TEST_F(ModelDownloadTest, UnsafeFileNameIsRefusedBeforeAnyRequest)
{
    // This name would lead out of the models folder. The entry does not come from a catalogue file
    // here, so the download has to check the name itself.
    entry.fileName = "../vellowin.json";
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(download(server).result, DownloadResult::Failed);
    EXPECT_TRUE(server.requests().empty());
}

namespace {

struct FullDiskCase {
    const char* name;
    bool catalogueSizeExact; // false: the catalogue says 3 MiB, the disk has room for that
    std::vector<std::string> serverOptions;
    // How many requests the server must have seen: 0 when the lack of space is found before
    // asking.
    size_t requests;
    // Whether bytes were written before the space ran out and must still be there for a later
    // resume.
    bool partKept;
};

class ModelDownloadFullDiskTest : public ModelDownloadTest, public testing::WithParamInterface<FullDiskCase> { };

} // namespace

// The models folder on a 4 MiB tmpfs, the model about 8 MB: refused before
// the request, at the answer that names the length, or at the write that
// fails when no length was named; a part already received is kept.
TEST_P(ModelDownloadFullDiskTest, IsToldAsNotEnoughSpace)
{
    // Mounted over the models folder, which the fixture has already created.
    TmpfsMount disk(folder, "size=4m");
    if (!disk.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    if (!GetParam().catalogueSizeExact) {
        // 3 << 20 is 3145728 bytes, which fits on the 4 MiB disk, so the check before the request
        // passes. exactSize is cleared so that the real length of the file is told as a lack of
        // space and not as a wrong size.
        entry.size = 3 << 20;
        entry.exactSize = false;
    }
    ModelServer server(served.path(), GetParam().serverOptions);
    ASSERT_TRUE(server.ok());
    const DownloadOutcome outcome = download(server);
    EXPECT_EQ(outcome.result, DownloadResult::NotEnoughSpace) << outcome.message;
    EXPECT_EQ(outcome.message.rfind("Not enough free disk space for the model test-tiny in " + folder + ": ", 0), 0u)
        << outcome.message;
    EXPECT_EQ(server.requests().size(), GetParam().requests);
    ExpectNoFinalFile(finalPath());
    EXPECT_EQ(std::filesystem::exists(partPath()), GetParam().partKept);
    if (GetParam().partKept) {
        // However many bytes fitted on the disk, they have to be the beginning of the model.
        EXPECT_EQ(ReadFile(partPath()), modelBytes.substr(0, partSize()));
        EXPECT_NE(outcome.message.find("kept in " + partPath()), std::string::npos) << outcome.message;
    }
}

// Whatever stands at the part's name and is not a regular file is replaced:
// a link's target stays as it was, a FIFO does not hang the download.
TEST_F(ModelDownloadTest, WhatIsNotARegularFileAtThePartIsReplaced)
{
    ModelServer server(served.path());
    ASSERT_TRUE(server.ok());
    const std::string victim = app.file("victim.txt");
    // One kind of thing to find at the part's name, with the function that puts it there.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        { "link to a file", [&] { std::filesystem::create_symlink(victim, partPath()); } },
        { "link to nowhere", [&] { std::filesystem::create_symlink(app.file("nowhere"), partPath()); } },
        { "FIFO", [&] { ASSERT_EQ(::mkfifo(partPath().c_str(), 0644), 0); } },
        { "folder", [&] { std::filesystem::create_directory(partPath()); } },
    };
    for (const Case& c : cases) {
        WriteFile(victim, "not a model");
        // Removes the model installed in the round before. Otherwise it would count as already
        // downloaded and the part would not be touched.
        std::filesystem::remove(finalPath());
        c.make();
        const DownloadOutcome outcome = download(server);
        ASSERT_EQ(outcome.result, DownloadResult::Installed) << c.what << ": " << outcome.message;
        // Renaming a link moves the link itself, so one left at the part's name would turn up here
        // under the final name.
        EXPECT_FALSE(std::filesystem::is_symlink(finalPath())) << c.what;
        EXPECT_EQ(ReadFile(finalPath()), modelBytes) << c.what;
        // Bytes written through the link would have changed this file.
        EXPECT_EQ(ReadFile(victim), "not a model") << c.what;
        // Opening the link to nowhere for writing could have created its target.
        EXPECT_FALSE(std::filesystem::exists(app.file("nowhere"))) << c.what;
    }
}

// The exact size of about 8 MB rules the download out at once. A catalogue size of 3 MiB lets the
// request go out, and the length in the answer stops it before a part exists. Without a length the
// disk fills up, and what was written stays as the part.
INSTANTIATE_TEST_SUITE_P(Cases, ModelDownloadFullDiskTest,
    testing::Values(FullDiskCase { "beforeTheRequest", true, {}, 0, false },
        FullDiskCase { "atTheAnswer", false, {}, 1, false },
        FullDiskCase { "atTheWrite", false, { "--no-length" }, 1, true }),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });
