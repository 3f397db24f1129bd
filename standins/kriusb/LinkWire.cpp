#include "standins/kriusb/LinkWire.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "standins/kriusb/KriUsbErrors.h"

namespace kriusb {

namespace {
constexpr std::size_t kConfigTotalLength = 2;
constexpr std::size_t kInterfaceAlternate = 3;
constexpr uint32_t kMaxPort = 65535;
constexpr std::size_t kMaxPortDigits = 5;
constexpr char kPortSeparator = ',';
constexpr int kBitsPerByte = 8;
constexpr uint8_t kByteMask = 0xFF;
}  // namespace

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (kBitsPerByte * i));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutRequestHeader(LinkOp op, uint8_t endpoint, uint32_t length, uint8_t* header) {
  header[0] = static_cast<uint8_t>(op);
  header[1] = endpoint;
  header[2] = 0;
  header[3] = 0;
  PutU32(header + 4, length);
}

ReplyHeader GetReplyHeader(const uint8_t* header) {
  ReplyHeader h;
  h.result = GetU32(header);
  h.length = GetU32(header + 4);
  return h;
}

bool IsHelloReply(const void* reply, uint32_t length) {
  return length == sizeof kHello && std::memcmp(reply, kHello, sizeof kHello) == 0;
}

uint16_t PutDescriptorHead(uint8_t type, uint8_t index, uint16_t language, uint32_t max, uint8_t* head) {
  const uint16_t capped = static_cast<uint16_t>(std::min(max, kMaxDescriptor));
  head[0] = type;
  head[1] = index;
  head[2] = static_cast<uint8_t>(language & kByteMask);
  head[3] = static_cast<uint8_t>(language >> kBitsPerByte);
  head[4] = static_cast<uint8_t>(capped & kByteMask);
  head[5] = static_cast<uint8_t>(capped >> kBitsPerByte);
  return capped;
}

uint32_t ConfigurationTotalLength(const uint8_t* header, uint32_t got) {
  if (got < KRIUSB_CONFIG_DESC_HEADER_SIZE) return 0;
  const uint32_t total = header[kConfigTotalLength] | header[kConfigTotalLength + 1] << kBitsPerByte;
  return total < KRIUSB_CONFIG_DESC_HEADER_SIZE ? 0 : total;
}

uint32_t FindInConfiguration(const std::vector<uint8_t>& d, uint8_t interfaceIndex, uint8_t alternate,
                             int endpointIndex, void* out, uint32_t outSize) {
  int interfaceSeen = -1;
  bool inside = false;
  int endpointSeen = 0;
  std::size_t pos = 0;
  while (pos + 2 <= d.size()) {
    const std::size_t length = d[pos];
    const uint8_t type = d[pos + 1];
    if (length < 2 || length > d.size() - pos) break;
    if (type == kDescriptorInterface && length >= KRIUSB_INTERFACE_DESC_SIZE) {
      inside = false;
      if (d[pos + kInterfaceAlternate] == alternate && ++interfaceSeen == interfaceIndex) {
        inside = true;
        endpointSeen = 0;
        if (endpointIndex < 0) {
          std::memcpy(out, &d[pos], outSize);
          return 0;
        }
      }
    } else if (type == kDescriptorEndpoint && inside && length >= KRIUSB_ENDPOINT_DESC_SIZE) {
      if (endpointSeen++ == endpointIndex) {
        std::memcpy(out, &d[pos], outSize);
        return 0;
      }
    }
    pos += length;
  }
  return KRIUSB_ERROR_NO_DESCRIPTOR;
}

std::vector<uint16_t> ParsePortList(const char* text, std::size_t size) {
  std::vector<uint16_t> ports;
  std::string item;
  const std::string all(text, size);
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != kPortSeparator) {
      if (all[i] != ' ') item += all[i];
      continue;
    }
    uint32_t port = 0;
    bool digits = !item.empty() && item.size() <= kMaxPortDigits;
    for (char c : item) {
      if (c < '0' || c > '9') digits = false;
      else port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (digits && port >= 1 && port <= kMaxPort) ports.push_back(static_cast<uint16_t>(port));
    item.clear();
  }
  return ports;
}

}  // namespace kriusb
