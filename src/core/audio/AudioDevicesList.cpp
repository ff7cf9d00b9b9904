/*
 * Keeps one process-wide list of output devices behind a mutex. refresh replaces it whole and the
 * getters return copies, so no caller holds a reference into it while another thread refreshes.
 */
#include "core/audio/AudioDevicesList.h"

#include "core/platform/AudioOutput.h"

AudioDevicesList& AudioDevicesList::instance()
{
    static AudioDevicesList devices;
    return devices;
}

void AudioDevicesList::refresh()
{
    std::vector<Entry> fresh{{kDefaultDeviceName, ""}};
    for (const AudioOutputDevice& device : CreateAudioOutput()->listDevices())
        fresh.push_back({device.description, device.id});
    // Taken only after the devices are listed, so readers do not wait for that.
    std::lock_guard<std::mutex> guard(lock);
    list = std::move(fresh);
}

std::vector<std::string> AudioDevicesList::names() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> result;
    result.reserve(list.size());
    for (const Entry& entry : list)
        result.push_back(entry.name);
    return result;
}

std::vector<AudioDevicesList::Entry> AudioDevicesList::entries() const
{
    std::lock_guard<std::mutex> guard(lock);
    return list;
}

bool AudioDevicesList::findDevice(const std::string& name, std::string& deviceId) const
{
    std::lock_guard<std::mutex> guard(lock);
    // Index 0 is the default entry; before the first refresh the list is empty and nothing
    // matches.
    for (size_t index = 1; index < list.size(); ++index) {
        if (list[index].name == name) {
            deviceId = list[index].deviceId;
            return true;
        }
    }
    deviceId.clear();
    return false;
}
