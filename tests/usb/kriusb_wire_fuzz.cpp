// Arbitrary bytes as a simulated device's answers to our KRIUSB.dll; the
// first byte picks how they are read. A configuration (after three bytes
// naming the interface, alternate and endpoint asked, 0xFF for the
// interface itself) is sized by its header and walked: what it yields is a
// whole descriptor of the asked type that the reply holds. A reply header
// is read and written back to the same bytes; a hello check matches only
// the hello. A device list holds ports only, and its ports read back the
// same once listed again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "links/KriUsb.h"
#include "standins/kriusb/KriUsbErrors.h"
#include "standins/kriusb/LinkWire.h"

using namespace kriusb;

namespace {

enum Mode : uint8_t { kConfiguration, kReply, kPortList, kModes };
constexpr std::size_t kConfigurationPicks = 3;
constexpr uint8_t kAskInterface = 0xFF;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Configuration(const uint8_t* data, std::size_t size) {
  if (size < kConfigurationPicks) return;
  const uint8_t interfaceIndex = data[0], alternate = data[1];
  const int endpointIndex = data[2] == kAskInterface ? -1 : data[2];
  data += kConfigurationPicks;
  size -= kConfigurationPicks;
  // The library asks for the header, then for the total it claims; a
  // device may answer less, never more than was asked.
  const uint32_t headerGot = static_cast<uint32_t>(std::min<std::size_t>(size, KRIUSB_CONFIG_DESC_HEADER_SIZE));
  const uint32_t total = ConfigurationTotalLength(data, headerGot);
  if (total == 0) return;
  Check(total >= KRIUSB_CONFIG_DESC_HEADER_SIZE && total == static_cast<uint32_t>(data[2] | data[3] << 8));
  const std::vector<uint8_t> whole(data, data + std::min<std::size_t>(size, total));
  const uint32_t outSize = endpointIndex < 0 ? KRIUSB_INTERFACE_DESC_SIZE : KRIUSB_ENDPOINT_DESC_SIZE;
  // Exactly the room asked for, so a copy past it shows.
  std::vector<uint8_t> out(outSize);
  const uint32_t rc = FindInConfiguration(whole, interfaceIndex, alternate, endpointIndex, out.data(), outSize);
  if (rc != 0) {
    Check(rc == KRIUSB_ERROR_NO_DESCRIPTOR);
    return;
  }
  Check(out[0] >= outSize && out[1] == (endpointIndex < 0 ? kDescriptorInterface : kDescriptorEndpoint));
  if (endpointIndex < 0) Check(out[3] == alternate);
  bool held = false;
  for (std::size_t pos = 0; !held && pos + out[0] <= whole.size(); ++pos)
    held = std::memcmp(&whole[pos], out.data(), outSize) == 0;
  Check(held);
}

void Reply(const uint8_t* data, std::size_t size) {
  Check(IsHelloReply(data, static_cast<uint32_t>(size)) ==
        (size == sizeof kHello && std::memcmp(data, kHello, sizeof kHello) == 0));
  if (size < kReplyHeaderSize) return;
  const ReplyHeader h = GetReplyHeader(data);
  uint8_t again[kReplyHeaderSize];
  PutU32(again, h.result);
  PutU32(again + 4, h.length);
  Check(std::memcmp(again, data, sizeof again) == 0);
}

void PortList(const uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::vector<uint16_t> ports = ParsePortList(text, size);
  std::size_t items = 1;
  for (std::size_t i = 0; i < size; ++i) items += text[i] == ',';
  Check(ports.size() <= items);
  std::string listed;
  for (uint16_t port : ports) {
    Check(port != 0);
    if (!listed.empty()) listed += ',';
    listed += std::to_string(port);
  }
  Check(ParsePortList(listed.data(), listed.size()) == ports);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % kModes) {
    case kConfiguration:
      Configuration(data + 1, size - 1);
      break;
    case kReply:
      Reply(data + 1, size - 1);
      break;
    default:
      PortList(data + 1, size - 1);
      break;
  }
  return 0;
}
