#pragma once

#include "core/catalogue/Record.h"

#include <cstdint>
#include <string>
#include <vector>

struct SegmentSpec {
    uint32_t from = 0;
    uint32_t to = 0;
    std::string text;
};

// A channel's segments as a transcription file would give them.
TranscriptionData ChannelOf(const std::vector<SegmentSpec>& segments);

S_RECORD StereoCall(const std::vector<SegmentSpec>& local, const std::vector<SegmentSpec>& remote,
                    const std::string& contactName = "Anna");
S_RECORD MonoCall(const std::vector<SegmentSpec>& segments);
