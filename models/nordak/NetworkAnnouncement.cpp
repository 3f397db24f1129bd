#include "models/nordak/NetworkAnnouncement.h"

#include <cstdio>
#include <cstring>

namespace nordak {

namespace {
constexpr int kByteBits = 8;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr std::size_t kEscapeSize = sizeof "\\xFF";
constexpr const char kTrue[] = "true";
constexpr const char kFalse[] = "false";
}  // namespace

bool DecodeAnnouncement(const uint8_t* data, std::size_t size, const std::string& sender,
                        NetworkedManikinInfo* out) {
  if (!data || !out || size < kAnnounceMinLength || size > kAnnounceBufferSize) return false;
  out->ipAddress = sender;
  out->listenPort =
      static_cast<uint16_t>((data[kAnnounceListenPortAt] << kByteBits) | data[kAnnounceListenPortAt + 1]);
  out->hasConnection = (data[kAnnounceFlagsAt] & kAnnounceHasConnection) != 0;
  out->id.assign(reinterpret_cast<const char*>(data + kAnnounceIdAt), kAnnounceIdLength);
  return true;
}

void InsertNetworkedManikin(std::set<NetworkedManikinInfo>& set, const NetworkedManikinInfo& info) {
  set.insert(info);
}

std::string TraceableText(const char* text, std::size_t size) {
  std::string shown;
  for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < kFirstPrintable || c == kDelete || c == '\\') {
      char escaped[kEscapeSize];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string AnnouncementTrace(const NetworkedManikinInfo& info, uint16_t senderPort, const uint8_t* data,
                              std::size_t size) {
  const std::string address = TraceableText(info.ipAddress.data(), info.ipAddress.size());
  const std::string id = TraceableText(info.id.data(), info.id.size());
  const std::string tail = size > kAnnounceIdAt
                               ? TraceableText(reinterpret_cast<const char*>(data + kAnnounceIdAt), size - kAnnounceIdAt)
                               : std::string();
  const char* const format = "Message received from %s (%s) on port %u: %s\n listening on port %u\nHas connection: %s\n";
  const int length = std::snprintf(nullptr, 0, format, address.c_str(), id.c_str(), static_cast<unsigned>(senderPort),
                                   tail.c_str(), static_cast<unsigned>(info.listenPort),
                                   info.hasConnection ? kTrue : kFalse);
  if (length <= 0) return std::string();
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(&line[0], line.size(), format, address.c_str(), id.c_str(), static_cast<unsigned>(senderPort),
                tail.c_str(), static_cast<unsigned>(info.listenPort), info.hasConnection ? kTrue : kFalse);
  line.resize(static_cast<std::size_t>(length));
  return line;
}

const NetworkedManikinInfo* FindAnnouncedManikin(const std::set<NetworkedManikinInfo>& announced,
                                                 const std::string& idText, const std::string& addressText,
                                                 int32_t port) {
  const auto wanted = static_cast<uint16_t>(port);  // as an announcement carries it
  for (const NetworkedManikinInfo& heard : announced) {
    if (heard.listenPort != wanted) continue;
    if (heard.id.find(idText) == std::string::npos) continue;
    if (heard.ipAddress.find(addressText) == std::string::npos) continue;
    return &heard;
  }
  return nullptr;
}

std::string IdText(const NetworkedManikinInfo& info) {
  return std::string(info.id.c_str());
}

}  // namespace nordak
