// The announcements by which message-protocol manikins on the network make
// themselves known (UDP datagrams to port 55555), decoded into
// NetworkedManikinInfo records, and the ordered sets the factory keeps them
// in. No socket here: the listener (NetworkListener.h) hands in the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/NetworkedManikinInfo.h"

namespace nordak {

constexpr uint16_t kAnnouncePort = 55555;
// A datagram is received into this many bytes; a larger one is refused.
constexpr std::size_t kAnnounceBufferSize = 128;
// The listen port (big-endian), the flags byte and the id.
constexpr std::size_t kAnnounceListenPortAt = 8;
constexpr std::size_t kAnnounceFlagsAt = 17;
constexpr uint8_t kAnnounceHasConnection = 0x40;
constexpr std::size_t kAnnounceIdAt = 60;
constexpr std::size_t kAnnounceIdLength = 32;
// Shorter datagrams do not carry every field read: they are ignored.
constexpr std::size_t kAnnounceMinLength = kAnnounceIdAt + kAnnounceIdLength;

// How long one search listens, and its pause when nothing came.
constexpr uint32_t kListenWindowMs = 4500;
constexpr uint32_t kListenIdleMs = 100;

// The record one datagram from sender announces; false (out untouched) for
// a datagram shorter than the fields read or longer than the buffer.
bool DecodeAnnouncement(const uint8_t* data, std::size_t size, const std::string& sender,
                        NetworkedManikinInfo* out);

// Adds info unless a record of the same address and listen port is there:
// the first announcement heard keeps its id and flag.
void InsertNetworkedManikin(std::set<NetworkedManikinInfo>& set, const NetworkedManikinInfo& info);

// The trace line of one decoded announcement. Texts from the datagram stop
// at its first zero byte or its end, and show control bytes escaped (\xNN),
// so that a peer cannot write lines of its own into the trace.
std::string AnnouncementTrace(const NetworkedManikinInfo& info, uint16_t senderPort, const uint8_t* data,
                              std::size_t size);

// A text as the trace may show it: up to its first zero byte, control bytes
// and backslashes escaped.
std::string TraceableText(const char* text, std::size_t size);

// The first record of announced (in set order) whose id contains idText,
// whose address contains addressText (plain substring tests; an empty text
// is contained in every text) and whose listen port equals port's low 16
// bits; null when none does.
const NetworkedManikinInfo* FindAnnouncedManikin(const std::set<NetworkedManikinInfo>& announced,
                                                 const std::string& idText, const std::string& addressText,
                                                 int32_t port);

// The id as the application sees it: up to its first zero byte.
std::string IdText(const NetworkedManikinInfo& info);

}  // namespace nordak
