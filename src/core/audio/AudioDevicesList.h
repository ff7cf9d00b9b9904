#pragma once

#include <mutex>
#include <string>
#include <vector>

// The names of the audio output devices, as the user picks them, after one
// entry for the system's default device. Each name keeps the id of its
// device beside it, so a name always leads to its own device.
class AudioDevicesList {
public:
    struct Entry {
        std::string name;
        std::string deviceId;  // empty: the system's default device
    };

    static constexpr const char* kDefaultDeviceName = "Default output device";

    static AudioDevicesList& instance();

    // Asks the system for its devices again. With no sound system only the
    // default entry remains.
    void refresh();
    // Empty until the first refresh.
    std::vector<std::string> names() const;
    std::vector<Entry> entries() const;
    // The device for a stored name: the first exact, case-sensitive match
    // among the devices (the default entry is never matched by its name).
    // False when no device has that name; deviceId is then empty.
    bool findDevice(const std::string& name, std::string& deviceId) const;

private:
    AudioDevicesList() = default;

    mutable std::mutex lock;
    std::vector<Entry> list;
};
