#include "server/DeviceNotification.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hotplug {

namespace {
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

const Adapter kAdapters[] = {
    {"USB virtual COM port", {"VID_0483", "PID_5740", nullptr}},
    {"USB serial converter", {"VID_0403", "PID_6001", "4D36E978-E325-11CE-BFC1-08002BE10318"}},
};
const std::size_t kAdapterCount = sizeof kAdapters / sizeof kAdapters[0];

const Adapter* MatchAdapter(const std::string& upperName) {
  for (const Adapter& a : kAdapters) {
    bool all = true;
    for (const char* part : a.parts) {
      if (part && upperName.find(part) == std::string::npos) all = false;
    }
    if (all) return &a;
  }
  return nullptr;
}

uint32_t HeaderSize(const uint8_t* bytes) { return ReadU32(bytes + kSizeOffset); }

bool ReadDeviceInterfaceName(const uint8_t* bytes, std::size_t size, std::string* name) {
  name->clear();
  if (!bytes || size < kNameOffset) return false;
  if (ReadU32(bytes + kDeviceTypeOffset) != kDevTypeDeviceInterface) return false;
  const std::size_t room = std::min(size - kNameOffset, kMaxNameBytes);
  const uint8_t* first = bytes + kNameOffset;
  const uint8_t* end = std::find(first, first + room, uint8_t{0});
  name->assign(reinterpret_cast<const char*>(first), static_cast<std::size_t>(end - first));
  return true;
}

Action Classify(uint32_t event, const uint8_t* bytes, std::size_t size, std::string* upperName) {
  if (!ReadDeviceInterfaceName(bytes, size, upperName)) return Action::None;
  std::transform(upperName->begin(), upperName->end(), upperName->begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  if (!MatchAdapter(*upperName)) return Action::None;
  if (event == kDeviceArrival) return Action::Reconnect;
  if (event == kDeviceRemoveComplete) return Action::Disconnect;
  return Action::None;
}

}  // namespace hotplug
