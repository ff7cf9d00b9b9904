#pragma once

#include "core/models/DownloadProgress.h"
#include "core/models/ModelCatalogue.h"
#include "core/models/PartFile.h"
#include "core/models/Sha1.h"
#include "core/models/TransferRate.h"

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <string>

struct ModelDownloadRequest {
    ModelEntry model;
    std::string baseUrl; // the file is fetched from baseUrl + "/" + model.fileName
    std::string folder; // the models folder; made when missing
};

enum class DownloadResult {
    Installed, // the model is at its final path (fetched now or earlier)
    Cancelled, // the part received is kept for a later resume
    NotEnoughSpace,
    WrongChecksum, // the file was deleted
    WrongSize,
    ServerError, // an HTTP status other than 200 or 206
    ConnectionLost, // the part received is kept for a later resume
    CannotConnect,
    WriteError,
    NotAModel,
    Failed,
};

struct DownloadOutcome {
    DownloadResult result = DownloadResult::Failed;
    std::string message; // for the user, in their words
    std::string modelPath; // the final path once installed
    long httpStatus = 0; // the last HTTP status seen, 0 when none
};

// The address a model is fetched from: baseUrl (its trailing slashes
// dropped), "/", the model's file name.
std::string ModelUrl(const std::string& baseUrl, const ModelEntry& model);

// One model download on the calling thread: into "<folder>/<file>.part",
// resumed with a range request when that file exists, verified by size and
// SHA-1 and the model's magic number, then renamed to "<folder>/<file>".
// Nothing but a verified file ever gets the final name.
class ModelFetch {
public:
    using ProgressSink = std::function<void(const DownloadProgress&)>;

    ModelFetch(const ModelDownloadRequest& request, const std::atomic<bool>& stop, ProgressSink progressSink);
    ModelFetch(const ModelFetch&) = delete;
    ModelFetch& operator=(const ModelFetch&) = delete;

    DownloadOutcome run();

    std::string url() const;
    std::string partPath() const;
    std::string finalPath() const;

private:
    enum class Answer { Pending, Accepted, Refused };

    bool prepareFolder();
    bool alreadyInstalled();
    bool openPart();
    bool enoughSpaceFor(uint64_t totalBytes);
    bool resumeDigest();
    bool transfer();
    bool performOnce(bool& startOver);
    bool acceptAnswer();
    bool handleTransferError(CURLcode code, bool& startOver);
    bool verifyAndInstall();
    void dropEmptyPart();

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    size_t storeBody(const char* data, size_t length);
    void reportWriteFailure(int error);
    uint64_t mostBytesExpected() const;
    void refuseOversizedBody(uint64_t most);
    bool refuseContentRange();

    void report(DownloadProgress::Phase phase);
    bool fail(DownloadResult result, const std::string& message);
    std::string partKeptText() const;

    ModelDownloadRequest request;
    const std::atomic<bool>& stop;
    ProgressSink progressSink;

    CURL* currentEasy = nullptr; // while a transfer runs
    PartFile part;
    Sha1 digest;
    TransferRate rate;
    uint64_t bytesTotal = 0;
    uint64_t startOffset = 0;
    Answer answer = Answer::Pending;
    std::string statusLine;
    std::string contentRange;
    std::string location; // where the last answer sends the client on to
    DownloadOutcome outcome;
};
