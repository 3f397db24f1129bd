// Fuzzes the stand-in library's line reading with what a simulator could
// send, split into reads of a size the first input byte chooses. Traps when
// the queue passes its bound, a type text is not up to 63 printable
// characters, a line queues more than one event, or anything but digits,
// blanks and signs is read as an event.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/pulstrom/PulstromEvents.h"
#include "standins/pulstromcom/LineProtocol.h"

using namespace pulstromcom;

namespace {
bool ValidType(const std::string& type) {
  if (type.size() > kMaxTypeChars) return false;
  for (char c : type) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  EventQueue events;
  LineReader reader(events);
  std::size_t lineEnds = 0;
  for (std::size_t i = 0; i < length; ++i) lineEnds += bytes[i] == '\n';
  for (std::size_t at = 0; at < length; at += chunk) {
    reader.Receive(bytes + at, length - at < chunk ? length - at : chunk);
    if (events.Size() > kMaxPendingEvents) __builtin_trap();
    if (!ValidType(reader.Type())) __builtin_trap();
  }
  if (events.Size() > lineEnds) __builtin_trap();
  reader.Disconnected();
  Event e{};
  std::size_t n = 0;
  while (events.Pop(&e)) ++n;
  if (e.code != Pulstrom1ComDefs::QX_DISCONNECTED || n > lineEnds + 1) __builtin_trap();

  // The input as one line: only the two forms are read as anything.
  const ParsedLine parsed = ParseLine(bytes, length);
  const std::string line(bytes, length);
  if (parsed.kind == LineKind::Type && (parsed.type.empty() || !ValidType(parsed.type))) __builtin_trap();
  if (parsed.kind == LineKind::Event && line.find_first_not_of("EV 0123456789-") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
