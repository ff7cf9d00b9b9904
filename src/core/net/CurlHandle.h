#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

// Owners of libcurl's handles, and the options every transfer of the
// application shares. libcurl's global state is set up once, on first use.

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

// A new easy handle with the shared options: TLS peer and host verified,
// only http and https, redirects followed over https only (at most five),
// no signals, proxies from the environment as curl reads them, and the
// given connect timeout. Null when libcurl cannot make one.
CurlEasy CreateCurlEasy(long connectTimeoutSeconds = 10);

// Performs the transfer on the calling thread, looking at stopRequested at
// least every 50 ms; a stop ends the transfer with CURLE_ABORTED_BY_CALLBACK.
CURLcode PerformTransfer(CURL* easy, const std::atomic<bool>& stopRequested);

// The address as it may be logged or shown: user name and password removed.
// An address libcurl cannot parse is returned as "<invalid address>".
std::string UrlWithoutCredentials(const std::string& url);
