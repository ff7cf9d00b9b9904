/*
 * Records a variable's state before each change, and the destructor replays those records to undo
 * the changes.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>

ScopedEnvironment::~ScopedEnvironment()
{
    // Newest first: after A is set twice, its original value is written last and stays.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::remember(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // Copied, since a later setenv may invalidate getenv's pointer; nullopt means unset, unlike an
    // empty value.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}
