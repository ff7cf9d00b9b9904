/*
 * Maps UTF-8 text to lower or upper case through ICU. Both public functions run MapCase with a
 * case map that is opened once for each thread, and the text comes back unchanged when ICU fails.
 */
#include "recordings/TextCase.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

UCaseMap* ThreadCaseMap()
{
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string MapCase(std::string_view text, CaseFunction function)
{
    if (text.empty())
        return {};
    UCaseMap* map = ThreadCaseMap();
    if (!map)
        return std::string(text);
    const auto sourceLength = static_cast<int32_t>(text.size());
    // Room for some growth, so one call is usually enough: 100 bytes of text get 100 + 25 + 16 =
    // 141.
    std::string result(text.size() + text.size() / 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(map, result.data(), static_cast<int32_t>(result.size()), text.data(), sourceLength, &status);
    // On overflow ICU returns the length it needs. The status must be reset, as ICU functions do
    // nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<size_t>(length), '\0');
        status = U_ZERO_ERROR;
        length = function(map, result.data(), length, text.data(), sourceLength, &status);
    }
    if (U_FAILURE(status))
        return std::string(text);
    result.resize(static_cast<size_t>(length));
    return result;
}

} // namespace

std::string ToLowerUtf8(std::string_view text)
{
    return MapCase(text, ucasemap_utf8ToLower);
}

std::string ToUpperUtf8(std::string_view text)
{
    return MapCase(text, ucasemap_utf8ToUpper);
}
