// The inbound side of the engine: every payload that passed the frame
// checks is classified by its header, parsed into the context's inbound
// value, command or reply message (every read bounded by the payload), and
// handed to the controller. Malformed commands and value messages are
// answered with an error reply (reply 34).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Elements.h"

namespace nordak {

class ProtocolContext;
class VMessage;

// Results of the parser and of ProcessFrame; other negative values are the
// error codes of the commands' length rules.
constexpr int PARSED_COMMAND = 1;
constexpr int PARSED_VALUES = 2;
constexpr int PARSED_REPLY = 3;
constexpr int PARSE_SHORT = -1;
constexpr int PARSE_UNKNOWN_ID = -2;

// Status of the error reply an error code gets; -1 when none goes out.
int ErrorReplyStatus(int code);
bool IsReplyId(int id);
bool IsCommandId(int id);

class FrameParser {
 public:
  explicit FrameParser(ProtocolContext* context) : _context(context) {}

  int Parse(const uint8_t* payload, std::size_t length);
  int ParseValueMessage(const uint8_t* payload, std::size_t length);
  // Leaves the inbound command locked (for ProcessFrame) when it returns 1.
  int ParseCommandOrReply(const uint8_t* payload, std::size_t length);
  void ReportError(int code, const uint8_t* payload, std::size_t length);

 private:
  int ParseCommand(int id, const uint8_t* payload, std::size_t length);
  ProtocolContext* _context;
};

// Hands a payload to the engine; returns the parse result (see above).
int ProcessFrame(ProtocolContext* context, const uint8_t* payload, std::size_t length);
inline int ProcessFrame(ProtocolContext* context, const Bytes& payload) {
  return ProcessFrame(context, payload.data(), payload.size());
}
// Hands the inbound value message's elements to the controller.
int DispatchValues(ProtocolContext* context, VMessage& values);

}  // namespace nordak
