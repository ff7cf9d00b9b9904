/*
 * Formats each line when it is added, so its arguments need not live until flush.
 */
#include "core/log/DeferredLog.h"

#include "core/log/Log.h"

#include <cstdarg>
#include <cstdio>

void DeferredLog::add(const char* format, ...)
{
    char line[CLog::lineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    held.emplace_back(line);
}

void DeferredLog::flush()
{
    // Passed through "%s", so percent signs in a held line stay text.
    for (const std::string& line : held)
        LOG("%s", line.c_str());
    held.clear();
}
