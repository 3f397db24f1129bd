// Which device notifications the hot-plug monitor acts on, read from the
// header bytes the system sends.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "server/DeviceNotification.h"
#include "tests/support/CaseName.h"

namespace {

using hotplug::Action;

// A removal event other than the completed one. Paired with names that match an adapter, so a None
// in those cases comes from the event code alone.
constexpr uint32_t kQueryRemove = 0x8003;  // DBT_DEVICEREMOVEPENDING
// Goes with the recognised kVcp name, so only the header type can be what turns the notification
// down.
constexpr uint32_t kDevTypePort = 3;

// A device-interface header naming name; size counts the name and its NUL.
std::vector<uint8_t> Header(const std::string& name, uint32_t type = hotplug::kDevTypeDeviceInterface) {
  // The zero fill supplies the name's NUL, since the copy below takes name.size() bytes without
  // it, and clears the header fields that are not set here.
  std::vector<uint8_t> h(hotplug::kNameOffset + name.size() + 1, 0);
  const uint32_t size = static_cast<uint32_t>(h.size());
  std::memcpy(h.data() + hotplug::kSizeOffset, &size, sizeof size);
  std::memcpy(h.data() + hotplug::kDeviceTypeOffset, &type, sizeof type);
  std::memcpy(h.data() + hotplug::kNameOffset, name.data(), name.size());
  return h;
}

const char kVcp[] = "\\\\?\\USB#VID_0483&PID_5740#00000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Differs from kVcp in letter case only, and expects the same actions: matching must not depend on
// how the system spells the name.
const char kVcpLower[] = "\\\\?\\usb#vid_0483&pid_5740#00000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char kFtdi[] = "\\\\?\\FTDIBUS#VID_0403+PID_6001+A9XYZ12A#0000#{4d36e978-e325-11ce-bfc1-08002be10318}";
// kFtdi without its closing GUID. The pair shows that the GUID is a needed part of that adapter,
// not just the vendor and product.
const char kFtdiNoGuid[] = "\\\\?\\FTDIBUS#VID_0403+PID_6001+A9XYZ12A#0000";
const char kHid[] = "\\\\?\\HID#VID_046D&PID_C52B#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct Case {
  const char* name;
  uint32_t event;
  const char* device;
  uint32_t type;
  Action expected;
};

// Both handled events are tried on nearly every name, so a rejected name is seen to be rejected on
// removal too. In vendor_only the vendor matches but the product is 5741 instead of 5740.
const Case kCases[] = {
    {"vcp_arrival", hotplug::kDeviceArrival, kVcp, hotplug::kDevTypeDeviceInterface, Action::Reconnect},
    {"vcp_removal", hotplug::kDeviceRemoveComplete, kVcp, hotplug::kDevTypeDeviceInterface, Action::Disconnect},
    {"vcp_remove_pending", kQueryRemove, kVcp, hotplug::kDevTypeDeviceInterface, Action::None},
    {"vcp_lower_arrival", hotplug::kDeviceArrival, kVcpLower, hotplug::kDevTypeDeviceInterface, Action::Reconnect},
    {"vcp_lower_removal", hotplug::kDeviceRemoveComplete, kVcpLower, hotplug::kDevTypeDeviceInterface,
     Action::Disconnect},
    {"ftdi_arrival", hotplug::kDeviceArrival, kFtdi, hotplug::kDevTypeDeviceInterface, Action::Reconnect},
    {"ftdi_removal", hotplug::kDeviceRemoveComplete, kFtdi, hotplug::kDevTypeDeviceInterface, Action::Disconnect},
    {"ftdi_remove_pending", kQueryRemove, kFtdi, hotplug::kDevTypeDeviceInterface, Action::None},
    {"ftdi_without_guid_arrival", hotplug::kDeviceArrival, kFtdiNoGuid, hotplug::kDevTypeDeviceInterface,
     Action::None},
    {"ftdi_without_guid_removal", hotplug::kDeviceRemoveComplete, kFtdiNoGuid, hotplug::kDevTypeDeviceInterface,
     Action::None},
    {"hid_arrival", hotplug::kDeviceArrival, kHid, hotplug::kDevTypeDeviceInterface, Action::None},
    {"hid_removal", hotplug::kDeviceRemoveComplete, kHid, hotplug::kDevTypeDeviceInterface, Action::None},
    {"port_type_arrival", hotplug::kDeviceArrival, kVcp, kDevTypePort, Action::None},
    {"port_type_removal", hotplug::kDeviceRemoveComplete, kVcp, kDevTypePort, Action::None},
    {"vendor_only", hotplug::kDeviceArrival, "\\\\?\\USB#VID_0483&PID_5741#1", hotplug::kDevTypeDeviceInterface,
     Action::None},
    {"empty_name", hotplug::kDeviceArrival, "", hotplug::kDevTypeDeviceInterface, Action::None},
};

// The fixture hides the function of the same name inside the tests, hence the qualified
// hotplug::Classify calls.
class Classify : public ::testing::TestWithParam<Case> {};

TEST_P(Classify, ActionAndUpperCasedName) {
  const Case& c = GetParam();
  const std::vector<uint8_t> h = Header(c.device, c.type);
  // A leftover value shows that the name is replaced even when the header is turned down.
  std::string name = "stale";
  EXPECT_EQ(hotplug::Classify(c.event, h.data(), hotplug::HeaderSize(h.data()), &name), c.expected);
  // The name is filled in for every device-interface header, matched or not: the HID cases expect
  // None and still get their upper-cased name. Another type leaves it empty.
  if (c.type == hotplug::kDevTypeDeviceInterface) {
    std::string upper = c.device;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(name, upper);
  } else {
    EXPECT_EQ(name, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Events, Classify, ::testing::ValuesIn(kCases), CaseName());

TEST(ReadDeviceInterfaceName, BoundedByTheHeadersSize) {
  // The size field ends the header inside the product part, and no NUL
  // follows what it counts: nothing past it is read or matched.
  std::vector<uint8_t> h = Header(kVcp);
  // PID_ starts at index 17 of kVcp, so the header claims kNameOffset + 17 bytes and the name read
  // is \\?\USB#VID_0483&. The buffer still holds the rest, so reading past the claimed size would
  // find the product and give Reconnect.
  const std::size_t cut = std::string(kVcp).find("PID_");
  const uint32_t size = static_cast<uint32_t>(hotplug::kNameOffset + cut);
  std::memcpy(h.data(), &size, sizeof size);
  std::string name;
  ASSERT_TRUE(hotplug::ReadDeviceInterfaceName(h.data(), hotplug::HeaderSize(h.data()), &name));
  EXPECT_EQ(name, std::string(kVcp, cut));
  EXPECT_EQ(hotplug::Classify(hotplug::kDeviceArrival, h.data(), hotplug::HeaderSize(h.data()), &name), Action::None);
}

TEST(ReadDeviceInterfaceName, ShortHeadersAreIgnored) {
  const std::vector<uint8_t> h = Header(kVcp);
  std::string name = "stale";
  // These sizes are passed in place of the header's own field. The last is one byte short of where
  // the name begins.
  for (std::size_t size : {std::size_t{0}, hotplug::kBroadcastHeaderSize, hotplug::kNameOffset - 1}) {
    EXPECT_FALSE(hotplug::ReadDeviceInterfaceName(h.data(), size, &name)) << size;
    EXPECT_EQ(name, "") << size;
    EXPECT_EQ(hotplug::Classify(hotplug::kDeviceArrival, h.data(), size, &name), Action::None) << size;
  }
  // The boundary itself: a header that ends where the name would start is valid and has an empty
  // name.
  EXPECT_TRUE(hotplug::ReadDeviceInterfaceName(h.data(), hotplug::kNameOffset, &name));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(hotplug::ReadDeviceInterfaceName(nullptr, hotplug::kNameOffset, &name));
}

TEST(ReadDeviceInterfaceName, LongNamesAreCut) {
  // An overlong name is shortened and still counts as read; it is not a failure.
  const std::string longName(hotplug::kMaxNameBytes + 100, 'a');
  const std::vector<uint8_t> h = Header(longName);
  std::string name;
  ASSERT_TRUE(hotplug::ReadDeviceInterfaceName(h.data(), h.size(), &name));
  EXPECT_EQ(name.size(), hotplug::kMaxNameBytes);
}

TEST(MatchAdapter, EveryPartIsNeeded) {
  // A change in the number of adapters stops the test here.
  ASSERT_EQ(hotplug::kAdapterCount, 2u);
  for (std::size_t i = 0; i < hotplug::kAdapterCount; ++i) {
    // A reference, not a copy, because MatchAdapter's result is compared with the address of the
    // table entry.
    const hotplug::Adapter& a = hotplug::kAdapters[i];
    std::string all;
    // Null slots in parts add nothing. The # after each part keeps neighbours from joining into
    // text that neither contains.
    for (const char* part : a.parts) all += part ? std::string(part) + "#" : "";
    EXPECT_EQ(hotplug::MatchAdapter(all), &a) << a.kind;
    for (const char* missing : a.parts) {
      if (!missing) continue;
      std::string without;
      // Leaves out one part by comparing pointers, not text. With parts X and Y, all is X#Y# and
      // the name without X is Y#, which must match no adapter.
      for (const char* part : a.parts) without += part && part != missing ? std::string(part) + "#" : "";
      EXPECT_EQ(hotplug::MatchAdapter(without), nullptr) << a.kind << " without " << missing;
    }
  }
}

}  // namespace
