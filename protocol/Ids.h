// Message ids of the protocol: the commands this system sends, the replies
// the driver reads, and the values of their fields.
#pragma once

#include <cstdint>

namespace nordak {

// Commands (header id, with the id flag).
constexpr int CMD_4 = 4;
constexpr int CMD_WAVE_INFO = 8;
constexpr int CMD_REQUEST_VERSION = 9;
constexpr int CMD_TRAINING_MODE = 14;
constexpr int CMD_21 = 21;
constexpr int CMD_GUIDELINES = 22;
constexpr int CMD_STREAM_MASK = 24;
constexpr int CMD_39 = 39;
constexpr int CMD_PING = 42;
constexpr int CMD_WIFI = 53;
constexpr int CMD_DEVICE_NAME = 63;
constexpr int CMD_LOG_CONTROL = 117;
constexpr int CMD_CPR_PROTOCOL_TYPE = 120;

// Replies.
constexpr int RPL_32 = 32;
constexpr int RPL_ERROR = 34;
constexpr int RPL_PING = 38;
constexpr int RPL_VERSIONINFO = 64;
constexpr int RPL_DEVICE_NAME = 66;
constexpr int RPL_LIMITS = 75;
constexpr int RPL_79 = 79;
constexpr int RPL_CPR_SCORES = 108;
constexpr int RPL_INDEPENDENT_STATISTICS = 109;
constexpr int RPL_DEPENDENT_STATISTICS = 111;

// The read/modify selector of a command's first body byte.
constexpr uint8_t RM_READ_0 = 0;
constexpr uint8_t RM_READ = 1;
constexpr uint8_t RM_GUIDELINE_ID = 2;
constexpr uint8_t RM_MODIFY = 255;
constexpr uint8_t kAllGuidelines = 255;  // the byte after RM in a guideline read or write

// Status bytes of error replies and their kind byte.
constexpr uint8_t STATUS_UNKNOWN_ID = 0;
constexpr uint8_t STATUS_MALFORMED = 2;
constexpr uint8_t ERROR_KIND = 4;
// An error reply echoes at most this much of the offending payload: its
// header, status, kind and count then still fit one 128-byte payload.
constexpr uint32_t kMaxErrorEcho = 121;

}  // namespace nordak
