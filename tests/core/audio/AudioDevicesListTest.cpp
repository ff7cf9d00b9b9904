/*
 * Checks the list of output devices against sound servers set up for each test. The list is one
 * shared instance, so each test first puts its server in place and then calls refresh(), without
 * which it would see the devices of an earlier test. Lookups go through DeviceOf, which turns both
 * outcomes into a string to compare.
 */
#include "core/audio/AudioDevicesList.h"

#include "NoSoundServer.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// The id starts as "unchanged", so the expected "not found, id []" also proves that a failed
// lookup empties it.
std::string DeviceOf(const std::string& name)
{
    std::string deviceId = "unchanged";
    if (!AudioDevicesList::instance().findDevice(name, deviceId))
        return "not found, id [" + deviceId + "]";
    return deviceId;
}

} // namespace

TEST(AudioDevicesListTest, DefaultEntryFirstThenEachSinkByDescriptionWithItsOwnId)
{
    PulseServer server({{"desk", "Desk Speakers"}, {"headset", "Head Set"}, {"usb", "USB Audio Analog Stereo"}});
    ASSERT_TRUE(server.running());
    AudioDevicesList::instance().refresh();

    EXPECT_EQ(AudioDevicesList::instance().names(),
              (Names{"Default output device", "Desk Speakers", "Head Set", "USB Audio Analog Stereo"}));
    // Three sinks and the default entry make four; the default takes index 0, so the third sink is
    // at index 3.
    const std::vector<AudioDevicesList::Entry> entries = AudioDevicesList::instance().entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].deviceId, "");
    EXPECT_EQ(entries[3].deviceId, "usb");

    EXPECT_EQ(DeviceOf("Head Set"), "headset");
    EXPECT_EQ(DeviceOf("USB Audio Analog Stereo"), "usb");
    // Exact and case-sensitive; the default entry is never matched by name.
    EXPECT_EQ(DeviceOf("head set"), "not found, id []");
    EXPECT_EQ(DeviceOf("Head Set "), "not found, id []");
    EXPECT_EQ(DeviceOf("Default output device"), "not found, id []");
    EXPECT_EQ(DeviceOf(""), "not found, id []");
}

TEST(AudioDevicesListTest, WithoutSoundServerOnlyTheDefaultEntry)
{
    NoSoundServer noServer;
    AudioDevicesList::instance().refresh();
    EXPECT_EQ(AudioDevicesList::instance().names(), Names{"Default output device"});
    EXPECT_EQ(DeviceOf("Desk Speakers"), "not found, id []");
}

TEST(AudioDevicesListTest, TwoDevicesOfOneNameLeadToTheFirst)
{
    // Both stay in the list under the same name, but a lookup by name can only reach the first.
    PulseServer server({{"first", "Speakers"}, {"second", "Speakers"}});
    AudioDevicesList::instance().refresh();
    EXPECT_EQ(AudioDevicesList::instance().names(), (Names{"Default output device", "Speakers", "Speakers"}));
    EXPECT_EQ(DeviceOf("Speakers"), "first");
}

TEST(AudioDevicesListTest, DeviceAddedLaterIsKnownOnlyAfterTheNextRefresh)
{
    PulseServer server({NullSink{"desk", "Desk Speakers"}});
    AudioDevicesList::instance().refresh();
    ASSERT_TRUE(server.addSink({"dock", "Dock Speakers"}));
    // The lookup uses the list of the last refresh and does not ask the server, which already has
    // the new sink.
    EXPECT_EQ(DeviceOf("Dock Speakers"), "not found, id []");

    AudioDevicesList::instance().refresh();
    EXPECT_EQ(AudioDevicesList::instance().names(),
              (Names{"Default output device", "Desk Speakers", "Dock Speakers"}));
    EXPECT_EQ(DeviceOf("Dock Speakers"), "dock");
}
