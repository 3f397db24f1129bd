// Arbitrary datagrams into the announcement decoder, as the listener hands
// them in (up to a little more than its buffer), with the set insertion and
// the trace line. Invariants: a datagram is read only when it carries every
// field and fits the buffer; a record's id is always 32 bytes; the set
// holds one record per address and port; the trace line shows no control
// byte of the peer's (its own three line ends only).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "models/nordak/NetworkAnnouncement.h"

namespace {
using namespace nordak;
constexpr std::size_t kLineEnds = 3;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr std::size_t kSenders = 4;
const char* const kSenderAddresses[kSenders] = {"127.0.0.9", "127.0.0.10", "127.0.0.1", "192.168.1.10"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the sender; the rest is the datagram.
  const std::string sender = kSenderAddresses[data[0] % kSenders];
  const uint8_t* datagram = data + 1;
  const std::size_t length = size - 1;
  std::set<NetworkedManikinInfo> set;
  NetworkedManikinInfo info;
  const bool read = DecodeAnnouncement(datagram, length, sender, &info);
  if (read != (length >= kAnnounceMinLength && length <= kAnnounceBufferSize)) __builtin_trap();
  if (!read) return 0;
  if (info.id.size() != kAnnounceIdLength || info.ipAddress != sender) __builtin_trap();
  InsertNetworkedManikin(set, info);
  InsertNetworkedManikin(set, info);
  if (set.size() != 1) __builtin_trap();
  const std::string line = AnnouncementTrace(info, 0, datagram, length);
  std::size_t lineEnds = 0;
  for (char c : line) {
    if (c == '\n') {
      ++lineEnds;
    } else if (static_cast<unsigned char>(c) < kFirstPrintable) {
      __builtin_trap();
    }
  }
  if (lineEnds != kLineEnds) __builtin_trap();
  return 0;
}
