/*
 * Sets up libcurl easy handles, runs one transfer at a time on the calling thread so that a flag
 * can stop it, and strips the user name and password from addresses. Each entry point first makes
 * sure that libcurl's global state exists. A handle from CreateCurlEasy carries the shared
 * connection rules; the caller adds its own options before handing it to PerformTransfer.
 */
#include "core/net/CurlHandle.h"

#include <mutex>

namespace {

struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void EnsureCurlGlobalInit()
{
    // Threads that arrive together wait here until the one initialisation has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Detaches the easy handle from the multi handle however the transfer ends.
class MultiMembership {
public:
    MultiMembership(CURLM* multi, CURL* easy) : multi(multi), easy(easy)
    {
        added = curl_multi_add_handle(multi, easy) == CURLM_OK;
    }
    ~MultiMembership()
    {
        // Only a handle that was really added is removed.
        if (added)
            curl_multi_remove_handle(multi, easy);
    }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;
    bool ok() const { return added; }

private:
    CURLM* multi;
    CURL* easy;
    bool added = false;
};

} // namespace

CurlEasy CreateCurlEasy(long connectTimeoutSeconds)
{
    EnsureCurlGlobalInit();
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return easy;
    CURL* handle = easy.get();
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // The first address may be http, but a redirect is followed only to https.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    return easy;
}

CURLcode PerformTransfer(CURL* easy, const std::atomic<bool>& stopRequested)
{
    EnsureCurlGlobalInit();
    CurlMulti multi(curl_multi_init());
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    // Declared after multi and so destroyed before it: the easy handle is detached before the
    // multi handle is cleaned up, on every return path.
    MultiMembership membership(multi.get(), easy);
    if (!membership.ok())
        return CURLE_FAILED_INIT;

    int stillRunning = 1;
    while (stillRunning) {
        if (stopRequested.load())
            return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_perform(multi.get(), &stillRunning) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // Waits for network activity for at most 50 ms, so a stop request is seen soon even when
        // no data arrives.
        if (stillRunning && curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    // The transfer's own result comes from this queue; curl_multi_perform reports only errors of
    // the multi handle.
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

std::string UrlWithoutCredentials(const std::string& url)
{
    EnsureCurlGlobalInit();
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return "<invalid address>";
    // A null value removes the part from the parsed address.
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return "<invalid address>";
    std::string result(text);
    // The text belongs to libcurl's allocator, so it is copied first and released with curl_free.
    curl_free(text);
    return result;
}
