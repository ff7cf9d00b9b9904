/*
 * Downloads one model into a ".part" file beside its final name, going on from what an earlier
 * attempt left, and renames it only when size, SHA-1 and leading magic number are right. run
 * chains the steps; one that cannot go on records the reason through fail and returns false.
 * During a transfer libcurl calls OnHeader and OnBody, the answer is judged once before its first
 * bytes are stored, and storeBody then feeds part and digest alike. startOffset, bytesTotal and
 * answer describe the current attempt and must agree with the part.
 */
#include "core/models/ModelFetch.h"

#include "core/log/Log.h"
#include "core/models/ContentRange.h"
#include "core/models/ModelFile.h"
#include "core/net/CurlHandle.h"
#include "core/platform/DiskSpace.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

constexpr long kConnectTimeoutSeconds = 20;
// A connection that brings less than a byte a second for a minute is lost.
constexpr long kLowSpeedLimit = 1;
constexpr long kLowSpeedSeconds = 60;
// What a download whose size the catalogue gives only rounded may run over
// it by: an eighth, and a mebibyte for the smallest files.
constexpr uint64_t kRoundedSizeSlack = 1 << 20;

std::string Lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// libcurl reports a breach of the low-speed limit as CURLE_OPERATION_TIMEDOUT, so a server that
// stalls counts as a lost connection.
bool IsConnectionLoss(CURLcode code)
{
    switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

bool IsUnreachable(CURLcode code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

bool IsTlsFailure(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CACERT_BADFILE
        || code == CURLE_SSL_CERTPROBLEM;
}

// Makes a rename in the folder last across a power cut.
void SyncFolder(const std::string& folder)
{
    // Best effort: the rename has happened by then, so a folder that cannot be opened or synced is
    // not reported as a failure.
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
}

// Takes an error as the part file returns it, a negated errno value such as -ENOSPC.
std::string ErrorText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

// What the user can do about a file that is not the published one.
constexpr const char* kWrongFileAdvice
    = " It was deleted. Press Download to fetch it again; should the same happen again, the server does not send "
      "the published file: choose another model, or another server in the settings file (transcription.modelBaseUrl).";

} // namespace

// stop is held by reference, as an atomic cannot be copied: it has to outlive this object, and a
// change made by another thread is seen during the run.
ModelFetch::ModelFetch(const ModelDownloadRequest& request, const std::atomic<bool>& stop, ProgressSink progressSink)
    : request(request)
    , stop(stop)
    , progressSink(std::move(progressSink))
{
}

std::string ModelUrl(const std::string& baseUrl, const ModelEntry& model)
{
    // Trailing slashes are removed first, so a base address with none, one or several of them
    // gives the same result.
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + model.fileName;
}

std::string ModelFetch::url() const
{
    return ModelUrl(request.baseUrl, request.model);
}

std::string ModelFetch::finalPath() const
{
    return WithTrailingSeparator(request.folder) + request.model.fileName;
}

// The part lies in the same folder as the final file, so that installing it is a rename and not a
// copy.
std::string ModelFetch::partPath() const
{
    return finalPath() + ".part";
}

DownloadOutcome ModelFetch::run()
{
    // Checked before the name goes into a path or an address, whatever list the entry came from.
    if (!IsSafeModelFileName(request.model.fileName)) {
        fail(DownloadResult::Failed, "\"" + request.model.fileName + "\" is not a plain file name.");
        return outcome;
    }
    LOG("Model download of %s from %s into %s", request.model.name.c_str(), UrlWithoutCredentials(url()).c_str(),
        partPath().c_str());
    // The order matters. The folder must exist before the part is opened, the part's size lowers
    // the space needed and sets the offset to resume at, and the digest must hold the old bytes
    // before transfer adds new ones. The chain stops at the first condition that is false; a model
    // that is already installed also ends it, with a successful outcome.
    if (prepareFolder() && !alreadyInstalled() && openPart() && enoughSpaceFor(request.model.size) && resumeDigest()
        && transfer())
        verifyAndInstall();
    // Sent after failures too: Finished says only that the work is over, and the outcome tells how
    // it ended.
    report(DownloadProgress::Phase::Finished);
    dropEmptyPart();
    if (outcome.result == DownloadResult::Installed)
        LOG("Model %s installed at %s", request.model.name.c_str(), outcome.modelPath.c_str());
    else
        LOG("Model download of %s ended: %s", request.model.name.c_str(), outcome.message.c_str());
    return outcome;
}

// A failure before the first byte leaves no empty part behind.
void ModelFetch::dropEmptyPart()
{
    // A part that holds bytes stays, since the next run resumes from it. Without an open part, as
    // after a failure in prepareFolder, there is nothing to remove.
    if (outcome.result == DownloadResult::Installed || !part.isOpen() || part.size() > 0)
        return;
    part.finish();
    DeleteFile(partPath());
}

bool ModelFetch::prepareFolder()
{
    // A folder that exists already is no error here.
    std::error_code error;
    std::filesystem::create_directories(request.folder, error);
    if (error)
        return fail(DownloadResult::WriteError,
            "The models folder " + request.folder + " cannot be made: " + error.message() + ".");
    return true;
}

// A file already at the final name with the published checksum is kept.
bool ModelFetch::alreadyInstalled()
{
    const std::string path = finalPath();
    if (!FileExists(path))
        return false;
    report(DownloadProgress::Phase::Checking);
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    // A Sha1 of its own, so that a file that turns out to be a different one leaves nothing behind
    // in digest.
    Sha1 existing;
    // A file that cannot be read, a stop during the reading and a different checksum all lead to
    // the same answer: not installed, go on. The file itself is left alone and is replaced only
    // once a new download has passed its checks.
    if (error || AddFileToSha1(existing, path, size, stop) != 0 || existing.hexDigest() != request.model.sha1)
        return false;
    outcome = DownloadOutcome { DownloadResult::Installed,
        "The model " + request.model.name + " was already downloaded: " + path + ".", path, 0 };
    return true;
}

// The length can only be judged against an exact size; a rounded one may be smaller than the real
// file. A part that has exactly the full size is kept, and the server's 416 answer then settles
// the matter in handleTransferError.
bool ModelFetch::openPart()
{
    const int result = part.open(partPath());
    if (result != 0)
        return fail(DownloadResult::WriteError, "Cannot write " + partPath() + ": " + ErrorText(result) + ".");
    // A part longer than the whole model cannot be its beginning.
    if (request.model.exactSize && part.size() > request.model.size && part.truncate() != 0)
        return fail(DownloadResult::WriteError, "Cannot empty " + partPath() + ".");
    return true;
}

bool ModelFetch::enoughSpaceFor(uint64_t totalBytes)
{
    // Bytes already in the part need no further space: with 30 MiB of 75 MiB there, 45 MiB are
    // needed. A part larger than a rounded total needs 0, where a plain unsigned subtraction would
    // wrap round.
    const uint64_t needed = totalBytes > part.size() ? totalBytes - part.size() : 0;
    uint64_t available = 0;
    // When the free space cannot be found out the download goes on; a disk that fills up is then
    // noticed by reportWriteFailure.
    if (!GetAvailableDiskSpace(request.folder, available) || available >= needed)
        return true;
    return fail(DownloadResult::NotEnoughSpace,
        "Not enough free disk space for the model " + request.model.name + " in " + request.folder + ": it needs "
            + FormatByteSize(needed) + " more and " + FormatByteSize(available) + " is free." + partKeptText());
}

// The checksum covers the whole file, so the bytes an earlier attempt left
// are read into it before the rest is asked for.
bool ModelFetch::resumeDigest()
{
    // Stays fixed while the part grows: the range asked for, the check of the server's answer and
    // the transfer rate all count from this byte.
    startOffset = part.size();
    if (startOffset == 0)
        return true;
    report(DownloadProgress::Phase::Checking);
    const int result = AddFileToSha1(digest, part.path(), startOffset, stop);
    // AddFileToSha1 gives -3 when the stop flag ended the reading, which is a cancel and not a
    // read error.
    if (result == -3)
        return fail(
            DownloadResult::Cancelled, "The download of " + request.model.name + " was cancelled." + partKeptText());
    if (result != 0)
        return fail(DownloadResult::WriteError, "Cannot read " + part.path() + ".");
    LOG("Model download of %s resumes at byte %llu", request.model.name.c_str(),
        static_cast<unsigned long long>(startOffset));
    return true;
}

// The second pass asks for the whole file, because startOffset is 0 by then and no range is sent.
// handleTransferError sets startOver only while startOffset is above 0, so the second pass cannot
// ask for another.
bool ModelFetch::transfer()
{
    // A server that cannot serve the range asked for is asked once more for
    // the whole file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool startOver = false;
        if (performOnce(startOver))
            return true;
        if (!startOver)
            return false;
        LOG("Model download of %s starts over: the server cannot resume at byte %llu", request.model.name.c_str(),
            static_cast<unsigned long long>(part.size()));
        // Part, digest and startOffset go back to the beginning together. A digest that still held
        // the dropped bytes would make verifyAndInstall refuse a good file.
        if (part.truncate() != 0)
            return fail(DownloadResult::WriteError, "Cannot empty " + partPath() + ".");
        digest.reset();
        startOffset = 0;
    }
    return fail(DownloadResult::ServerError, "The server cannot send " + url() + " from its beginning.");
}

bool ModelFetch::performOnce(bool& startOver)
{
    CurlEasy easy = CreateCurlEasy(kConnectTimeoutSeconds);
    if (!easy)
        return fail(DownloadResult::Failed, "The download cannot start: libcurl is not usable.");
    const std::string address = url();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The range is open at its end: a part of 1000 bytes, numbered 0 to 999, asks for "1000-". It
    // is sent only when there is something to resume.
    const std::string range = std::to_string(startOffset) + "-";
    CURL* handle = easy.get();
    // acceptAnswer runs inside libcurl's body callback, which is not given the handle, so it finds
    // it here.
    currentEasy = handle;
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Vellowin");
    // Answers from 400 up end as CURLE_HTTP_RETURNED_ERROR, so the text of an error page does not
    // get into the part.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &ModelFetch::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ModelFetch::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    if (startOffset > 0)
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());

    // Set afresh for each attempt: a second pass must judge its own answer and must not use the
    // first one's length or rate.
    answer = Answer::Pending;
    bytesTotal = 0;
    rate.clear();
    report(DownloadProgress::Phase::Transferring);
    const CURLcode code = PerformTransfer(handle, stop);
    if (code == CURLE_OK && answer == Answer::Pending)
        acceptAnswer(); // an answer without a body never reached the body callback
    currentEasy = nullptr;
    // Read before the checks below because handleTransferError decides by the status; a refused
    // answer carries it in the outcome as well.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
    // A refusal has recorded its reason already. libcurl sees only a callback that took too few
    // bytes, and its general write error must not replace that reason.
    if (answer == Answer::Refused)
        return false;
    if (code != CURLE_OK) {
        if (errorBuffer[0] != '\0')
            LOG("Model download of %s: %s", request.model.name.c_str(), errorBuffer);
        return handleTransferError(code, startOver);
    }
    return true;
}

// Has three results: true when the part turns out to be complete, false with startOver set when
// the file should be asked for from its beginning, and false alone when fail has recorded why the
// download ended. The special cases come before the general ones, since several of them share a
// libcurl code.
bool ModelFetch::handleTransferError(CURLcode code, bool& startOver)
{
    const std::string received
        = FormatByteSize(part.size()) + (bytesTotal > 0 ? " of " + FormatByteSize(bytesTotal) : std::string());
    if (code == CURLE_ABORTED_BY_CALLBACK && stop.load())
        return fail(
            DownloadResult::Cancelled, "The download of " + request.model.name + " was cancelled." + partKeptText());
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        if (outcome.httpStatus == 416 && startOffset > 0) {
            // Everything may be there already: the server then names the
            // length that the part has reached.
            const std::optional<ContentRange> range = ParseContentRange(contentRange);
            // A 416 without the header is allowed and leads to a new start; a header that is there
            // but cannot be read ends the download.
            if (!Trimmed(contentRange).empty() && !range)
                return refuseContentRange();
            if (range && range->length == startOffset) {
                bytesTotal = startOffset;
                return true;
            }
            startOver = true;
            return false;
        }
        // The protocol version is cut out for the message: "HTTP/1.1 404 Not Found" becomes "HTTP
        // 404 Not Found". A status line without a space, or none at all, falls back to the number.
        std::string status = Trimmed(statusLine);
        const size_t space = status.find(' ');
        status
            = space == std::string::npos ? "HTTP " + std::to_string(outcome.httpStatus) : "HTTP" + status.substr(space);
        return fail(DownloadResult::ServerError,
            "The server answered \"" + status + "\" for " + UrlWithoutCredentials(url())
                + "; the model was not downloaded.");
    }
    const std::string reason = curl_easy_strerror(code);
    // Must come before the next test, which has the same code: a 3xx status with a Location means
    // the redirect's target was turned down, not the address from the settings.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && outcome.httpStatus / 100 == 3 && !location.empty())
        return fail(DownloadResult::ServerError,
            "The server sent the download on to " + UrlWithoutCredentials(location)
                + ", which is not an HTTPS address; redirects are only followed over HTTPS.");
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)
        return fail(DownloadResult::Failed,
            "The download address " + UrlWithoutCredentials(url())
                + " is not an http or https address; see transcription.modelBaseUrl in the settings file.");
    if (IsTlsFailure(code))
        return fail(DownloadResult::CannotConnect,
            "The secure connection to the server of " + UrlWithoutCredentials(url())
                + " could not be made or its certificate could not be verified (" + reason
                + "); nothing was downloaded.");
    if (IsUnreachable(code))
        return fail(DownloadResult::CannotConnect,
            "Cannot reach the server of " + UrlWithoutCredentials(url()) + " (" + reason + ").");
    if (IsConnectionLoss(code))
        return fail(DownloadResult::ConnectionLost,
            "The connection to the server was lost after " + received + " (" + reason + ")." + partKeptText());
    return fail(DownloadResult::Failed,
        "The download of " + request.model.name + " failed: " + reason + "."
            + (part.size() > 0 ? partKeptText() : std::string()));
}

size_t ModelFetch::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* fetch = static_cast<ModelFetch*>(self);
    // libcurl hands over one header line at a time without a terminating zero, so the length has
    // to come from size * count.
    const std::string line(data, size * count);
    // Every answer of a redirect chain starts with its status line.
    if (line.rfind("HTTP/", 0) == 0) {
        fetch->statusLine = line;
        // Forgets the headers of the answer before, so that a redirect's values are not taken for
        // those of the answer that follows it.
        fetch->contentRange.clear();
        fetch->location.clear();
    } else if (Lowered(line).rfind("content-range:", 0) == 0) {
        fetch->contentRange = line.substr(std::strlen("content-range:"));
    } else if (Lowered(line).rfind("location:", 0) == 0) {
        fetch->location = Trimmed(line.substr(std::strlen("location:")));
    }
    // Any other number would make libcurl abort the transfer.
    return size * count;
}

size_t ModelFetch::OnBody(char* data, size_t size, size_t count, void* self)
{
    return static_cast<ModelFetch*>(self)->storeBody(data, size * count);
}

// Returning less than length makes libcurl stop the transfer. Each path that returns 0 leaves
// answer at Refused, with the reason recorded by fail, and performOnce relies on that to keep the
// right message.
size_t ModelFetch::storeBody(const char* data, size_t length)
{
    if (answer == Answer::Pending && !acceptAnswer())
        return 0;
    if (answer == Answer::Refused)
        return 0;
    const uint64_t most = mostBytesExpected();
    // Tested before the write, so the part never grows beyond the limit; a limit of 0 means that
    // no size is known and nothing is checked.
    if (most > 0 && part.size() + length > most) {
        refuseOversizedBody(most);
        return 0;
    }
    const int result = part.append(data, length);
    if (result != 0) {
        reportWriteFailure(result);
        return 0;
    }
    // Only bytes that the part has taken go into the digest, which therefore matches the file when
    // a later run or the verification relies on it.
    digest.update(data, length);
    report(DownloadProgress::Phase::Transferring);
    return length;
}

// Decides on the first body bytes (or after an empty body) whether the
// answer continues the part: 206 from the byte asked for, or 200 with the
// whole file, which empties the part first.
bool ModelFetch::acceptAnswer()
{
    long status = 0;
    curl_easy_getinfo(currentEasy, CURLINFO_RESPONSE_CODE, &status);
    // Refused from the start, so that every early return below leaves the right state; Accepted is
    // set only after the last check.
    answer = Answer::Refused;
    if (status == 206) {
        const std::optional<ContentRange> range = ParseContentRange(contentRange);
        if (!range || !range->satisfied)
            return refuseContentRange();
        // Bytes from another position would be appended in the wrong place: a part of 1000 bytes
        // can only be continued by a range whose first byte is 1000.
        if (range->first != startOffset)
            return fail(DownloadResult::ServerError,
                "The server answered the request to go on at byte " + std::to_string(startOffset)
                    + " with another part of the file; the model was not downloaded.");
        // The length in the header is that of the whole file, not of the bytes still to come; "*"
        // leaves the total unknown, which is 0 here.
        bytesTotal = range->length.value_or(0);
    } else if (status == 200) {
        // A 200 means the range was ignored and the body begins at byte 0, so the old bytes have
        // to go before the new ones are appended.
        if (startOffset > 0) {
            LOG("Model download of %s starts over: the server sends the whole file", request.model.name.c_str());
            if (part.truncate() != 0)
                return fail(DownloadResult::WriteError, "Cannot empty " + partPath() + ".");
            digest.reset();
            startOffset = 0;
        }
        // libcurl gives -1 when the server names no length. The value is used only for a 200,
        // because for a 206 it would cover just the rest of the file.
        curl_off_t length = -1;
        curl_easy_getinfo(currentEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        bytesTotal = length > 0 ? static_cast<uint64_t>(length) : 0;
    } else {
        return fail(DownloadResult::ServerError,
            "The server answered HTTP " + std::to_string(status) + " for " + UrlWithoutCredentials(url())
                + "; the model was not downloaded.");
    }
    if (request.model.exactSize && bytesTotal > 0 && bytesTotal != request.model.size)
        return fail(DownloadResult::WrongSize,
            "The server offers " + std::to_string(bytesTotal) + " bytes for " + request.model.fileName
                + ", but the model has " + std::to_string(request.model.size) + " bytes; it was not downloaded.");
    // run has checked the space against the catalogue's size, which may be rounded; the server's
    // own length is checked here before a byte of the body is written.
    if (bytesTotal > 0 && !enoughSpaceFor(bytesTotal))
        return false;
    answer = Answer::Accepted;
    return true;
}

// The length the server announced, else the catalogue's size (with room for
// its rounding when it is not exact); 0 when neither is known.
uint64_t ModelFetch::mostBytesExpected() const
{
    if (bytesTotal > 0)
        return bytesTotal;
    // An exact size gets no slack, and a size of 0 is passed on as it is, which storeBody takes as
    // no limit.
    if (request.model.exactSize || request.model.size == 0)
        return request.model.size;
    // For a rounded 75 MiB this gives 75 + 9.375 + 1 = 85.375 MiB.
    return request.model.size + request.model.size / 8 + kRoundedSizeSlack;
}

// A body that runs past every size the model can have would fill the disk:
// it is stopped, and its bytes can never become the model.
void ModelFetch::refuseOversizedBody(uint64_t most)
{
    answer = Answer::Refused;
    // Noted before the part is closed and deleted, for the message below. The piece that went over
    // the limit was not written and is not counted.
    const uint64_t received = part.size();
    part.finish();
    DeleteFile(partPath());
    fail(DownloadResult::WrongSize,
        "The server sent more than the " + FormatByteSize(most) + " that the model " + request.model.name
            + " can have; the download was stopped and the " + FormatByteSize(received)
            + " received were deleted. Try again later or choose another server.");
}

bool ModelFetch::refuseContentRange()
{
    std::string shown;
    // The header comes from the server, so the message shows at most 80 characters of it, with a
    // "?" for each one outside printable ASCII, such as a tab or a line break.
    for (const char c : Trimmed(contentRange).substr(0, 80))
        shown += (c >= ' ' && c <= '~') ? c : '?';
    answer = Answer::Refused;
    return fail(DownloadResult::ServerError,
        "The server sent a damaged Content-Range header (\"" + shown + "\") for " + UrlWithoutCredentials(url())
            + "; the model was not downloaded.");
}

void ModelFetch::reportWriteFailure(int error)
{
    const uint64_t needed = bytesTotal > part.size() ? bytesTotal - part.size() : 0;
    uint64_t available = 0;
    const bool known = GetAvailableDiskSpace(request.folder, available);
    answer = Answer::Refused;
    // A full disk shows either in the error code or in less free space than the rest of the file
    // needs. While the total is unknown needed is 0, and the code alone decides.
    if (error == -ENOSPC || error == -EDQUOT || (known && needed > 0 && available < needed)) {
        fail(DownloadResult::NotEnoughSpace,
            "Not enough free disk space for the model " + request.model.name + " in " + request.folder + ": "
                + (needed > 0 ? FormatByteSize(needed) + " more are needed and " : std::string())
                + FormatByteSize(known ? available : 0) + " is free." + partKeptText());
        return;
    }
    fail(DownloadResult::WriteError, "Cannot write " + partPath() + ": " + ErrorText(error) + "." + partKeptText());
}

bool ModelFetch::verifyAndInstall()
{
    report(DownloadProgress::Phase::Verifying);
    const uint64_t size = part.size();
    // Done before the checks and the rename, so that a write error that shows only now still stops
    // the installation.
    const int synced = part.finish();
    if (synced != 0)
        return fail(DownloadResult::WriteError, "Cannot write " + partPath() + ": " + ErrorText(synced) + ".");
    const std::string got = digest.hexDigest();
    std::string problem;
    DownloadResult result = DownloadResult::Installed;
    // The size is compared first because it gives the plainer message. With neither an announced
    // length nor an exact size, the checksum alone decides whether the file is complete.
    if ((bytesTotal > 0 && size != bytesTotal) || (request.model.exactSize && size != request.model.size)) {
        result = DownloadResult::WrongSize;
        problem = "The downloaded file of " + request.model.name + " has " + std::to_string(size) + " bytes, but "
            + std::to_string(request.model.exactSize ? request.model.size : bytesTotal) + " were expected.";
    } else if (got != request.model.sha1) {
        result = DownloadResult::WrongChecksum;
        problem = "The downloaded file of " + request.model.name + " does not match its published checksum (SHA-1 "
            + request.model.sha1 + " expected, " + got + " received).";
    } else if (CheckModelFile(partPath()) != ModelFileState::Model) {
        // Reached only when the checksum matches, so this catches a catalogue entry that describes
        // some other kind of file.
        result = DownloadResult::NotAModel;
        problem = "The downloaded file of " + request.model.name
            + " is not a whisper.cpp model: it does not start with the ggml magic number.";
    }
    if (result != DownloadResult::Installed) {
        // Going on from these bytes could never give the right file.
        DeleteFile(partPath());
        return fail(result, problem + kWrongFileAdvice);
    }
    // An older file at the final path has not been touched up to this point, so a download that
    // fails its checks leaves it usable.
    if (!ReplaceFile(partPath(), finalPath()))
        return fail(DownloadResult::WriteError,
            "Cannot rename " + partPath() + " to " + finalPath() + ": " + std::strerror(errno) + ".");
    // Comes after the rename, since it is the rename that has to reach the disk.
    SyncFolder(request.folder);
    // The whole outcome is replaced here, so the HTTP status is carried over by hand.
    outcome = DownloadOutcome { DownloadResult::Installed,
        "The model " + request.model.name + " is installed as " + finalPath() + ".", finalPath(), outcome.httpStatus };
    return true;
}

void ModelFetch::report(DownloadProgress::Phase phase)
{
    if (!progressSink)
        return;
    DownloadProgress progress;
    progress.phase = phase;
    progress.bytesDone = part.size();
    // A rounded catalogue size is not reported as the total, as the share and the time left would
    // be wrong; 0 stands for unknown until the server names a length.
    progress.bytesTotal = bytesTotal > 0 ? bytesTotal : (request.model.exactSize ? request.model.size : 0);
    if (phase == DownloadProgress::Phase::Transferring) {
        // Counts only what this attempt has received: a download resumed at 30 MiB that stands at
        // 32 MiB adds 2 MiB, or the rate would start far too high.
        rate.add(part.size() - startOffset);
        progress.bytesPerSecond = rate.bytesPerSecond();
    }
    progressSink(progress);
}

// Always returns false, so that a step can record the reason and end the chain in run with one
// return. The HTTP status is left as it is.
bool ModelFetch::fail(DownloadResult result, const std::string& message)
{
    outcome.result = result;
    outcome.message = message;
    outcome.modelPath.clear();
    return false;
}

// Begins with a space because it is appended to a finished sentence, and is empty when there are
// no bytes to go on from.
std::string ModelFetch::partKeptText() const
{
    if (part.size() == 0)
        return {};
    return " The " + FormatByteSize(part.size()) + " received so far are kept in " + partPath()
        + " and the next download of this model goes on from there.";
}
