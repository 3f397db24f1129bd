// Any bytes as a device-change header, with any event code: the name is
// read within the header's own size, and only a recognised adapter with a
// device-interface header is acted on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/DeviceNotification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < sizeof(uint32_t)) return 0;
  uint32_t event = 0;
  std::memcpy(&event, data, sizeof event);
  data += sizeof event;
  size -= sizeof event;
  std::string name;
  // The header's own size field is honoured up to the bytes there are.
  std::size_t claimed = size >= hotplug::kBroadcastHeaderSize ? hotplug::HeaderSize(data) : size;
  if (claimed > size) claimed = size;
  const hotplug::Action action = hotplug::Classify(event, data, claimed, &name);
  if (name.size() > hotplug::kMaxNameBytes || (claimed >= hotplug::kNameOffset &&
                                               name.size() > claimed - hotplug::kNameOffset)) {
    std::abort();
  }
  if (name.find('\0') != std::string::npos) std::abort();
  if (action != hotplug::Action::None) {
    if (!hotplug::MatchAdapter(name)) std::abort();
    if (action == hotplug::Action::Reconnect && event != hotplug::kDeviceArrival) std::abort();
    if (action == hotplug::Action::Disconnect && event != hotplug::kDeviceRemoveComplete) std::abort();
    for (char c : name) {
      if (c >= 'a' && c <= 'z') std::abort();
    }
  }
  return 0;
}
