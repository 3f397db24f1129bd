// What the stand-in bridge library reads from its simulator: ASCII lines
// ending in LF, "TYPE <text>" (the bridge object's type text from then on)
// and "EV <code> <value>" (one event for psb_getEvent). Any other line, an
// over-long one or a bad number queues one parse error instead.
//
// No Windows header: parsed and fuzzed natively as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace pulstromcom {

// A line's bytes before its LF, at most.
constexpr std::size_t kMaxLineBytes = 255;
constexpr std::size_t kMaxTypeChars = 63;
// Events waiting for psb_getEvent, at most; the oldest goes first.
constexpr std::size_t kMaxPendingEvents = 4096;

struct Event {
  int32_t code;
  int32_t value;
};

// Shared between the reader thread and the application's threads.
class EventQueue {
 public:
  void Push(const Event& event);
  // The oldest pending event; false when none is pending.
  bool Pop(Event* event);
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex _lock;
  std::deque<Event> _events;
};

enum class LineKind { Type, Event, Bad };

struct ParsedLine {
  LineKind kind = LineKind::Bad;
  std::string type;   // LineKind::Type
  Event event = {};   // LineKind::Event
};

// One line without its LF.
ParsedLine ParseLine(const char* line, std::size_t length);

// Splits what one connection receives into lines and applies them: events
// to the queue, type texts to Type().
class LineReader {
 public:
  explicit LineReader(EventQueue& events) : _events(events) {}
  // A new connection: no partial line, no type text yet.
  void Reset();
  // The reader thread's bytes, in the order received.
  void Receive(const char* data, std::size_t length);
  // The connection is gone: one QX_DISCONNECTED for it.
  void Disconnected();
  // The last type text received; empty before the first.
  std::string Type() const;

 private:
  void Apply(const char* line, std::size_t length);

  EventQueue& _events;
  std::string _line;       // the reader thread's alone
  bool _overlong = false;  // the current line passed its bound
  bool _gone = false;
  mutable std::mutex _typeLock;
  std::string _type;  // guarded by _typeLock
};

}  // namespace pulstromcom
