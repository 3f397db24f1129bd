#include "server/DetectionValues.h"

#include <cstring>
#include <limits>

namespace {
constexpr std::u16string_view kComPrefix = u"COM";
constexpr std::u16string_view kSoftModemPrefix = u"Winachsf";
constexpr std::size_t kPortTextOffset = 3;  // the data's first three characters are skipped
constexpr unsigned kDecimalBase = 10;

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
}  // namespace

std::string PrevDetectionValueName(uint32_t port) { return "COM" + std::to_string(port); }

std::optional<std::string> ParsePrevDetection(bool isText, const char* data, std::size_t size) {
  if (!isText || data == nullptr) return std::nullopt;
  if (size > kPrevDetectionSize) size = kPrevDetectionSize;
  const void* zero = std::memchr(data, '\0', size);
  std::size_t length;
  if (zero != nullptr) {
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
  } else if (size < kPrevDetectionSize) {
    length = size;  // stored without its zero, but short enough to carry one
  } else {
    return std::nullopt;
  }
  if (length == 0) return std::nullopt;
  return std::string(data, length);
}

bool CopyPrevDetection(const std::optional<std::string>& text, char* buffer) {
  if (buffer == nullptr) return false;
  if (!text || text->empty() || text->size() >= kPrevDetectionSize) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return true;
}

std::optional<uint32_t> SerialCommPort(std::u16string_view name, bool isText, std::u16string_view data) {
  if (!isText) return std::nullopt;
  bool taken = (StartsWith(data, kComPrefix) && !StartsWith(name, kSoftModemPrefix)) || StartsWith(name, kComPrefix);
  if (!taken) return std::nullopt;
  std::size_t i = kPortTextOffset;
  while (i < data.size() && data[i] == u' ') ++i;
  uint64_t port = 0;
  for (; i < data.size() && data[i] >= u'0' && data[i] <= u'9'; ++i) {
    port = port * kDecimalBase + static_cast<uint64_t>(data[i] - u'0');
    if (port > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(port);
}

std::u16string_view TextUpToZero(const char16_t* units, std::size_t count) {
  std::size_t length = 0;
  while (length < count && units[length] != u'\0') ++length;
  return std::u16string_view(units, length);
}
