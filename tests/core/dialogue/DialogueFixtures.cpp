/*
 * Turns short segment lists into S_RECORD values for the dialogue tests. Each list is written as
 * JSON and loaded through TranscriptionData::fromJson, then stored in the record together with the
 * flag that says which kind of transcription it holds.
 */
#include "DialogueFixtures.h"

#include <json/value.h>

#include <stdexcept>

TranscriptionData ChannelOf(const std::vector<SegmentSpec>& segments)
{
    Json::Value root;
    // Setting the array first means an empty list still gives an empty array under the key, not a
    // missing key.
    Json::Value& items = root["transcription"] = Json::Value(Json::arrayValue);
    for (const SegmentSpec& segment : segments) {
        Json::Value item;
        item["offsets"]["from"] = segment.from;
        item["offsets"]["to"] = segment.to;
        item["text"] = segment.text;
        items.append(item);
    }
    TranscriptionData data;
    // A non-zero result ends the test here, before it can compare half-loaded data.
    if (data.fromJson(root) != 0)
        throw std::runtime_error("segments do not load");
    return data;
}

S_RECORD StereoCall(const std::vector<SegmentSpec>& local, const std::vector<SegmentSpec>& remote,
                    const std::string& contactName)
{
    S_RECORD record;
    record.fileName = "/calls/recordings/20240131_154502_1_MTIz.wav";
    record.direction = 1;
    record.number = "123";
    record.contactName = contactName;
    record.localTranscription = ChannelOf(local);
    record.remoteTranscription = ChannelOf(remote);
    record.hasStereoTranscription = true;
    return record;
}

S_RECORD MonoCall(const std::vector<SegmentSpec>& segments)
{
    S_RECORD record;
    record.fileName = "/calls/recordings/20240131_154502_2_MTIz.ogg";
    record.direction = 2;
    record.number = "123";
    record.localTranscription = ChannelOf(segments);
    record.hasMonoTranscription = true;
    return record;
}
