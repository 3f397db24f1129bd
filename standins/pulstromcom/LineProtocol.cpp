#include "standins/pulstromcom/LineProtocol.h"

#include <limits>

#include "models/pulstrom/PulstromEvents.h"

namespace pulstromcom {
namespace {
constexpr char kLineEnd = '\n';
constexpr char kTypeWord[] = "TYPE ";
constexpr char kEventWord[] = "EV ";
constexpr std::size_t kTypeWordLength = sizeof(kTypeWord) - 1;
constexpr std::size_t kEventWordLength = sizeof(kEventWord) - 1;
constexpr char kFirstPrintable = ' ', kLastPrintable = '~';

bool StartsWith(const char* line, std::size_t length, const char* word, std::size_t wordLength) {
  return length >= wordLength && std::char_traits<char>::compare(line, word, wordLength) == 0;
}

// A decimal number from *pos to the next blank or the end, into *out: an
// optional '-' when signed, then digits, within 32 bits.
bool Number(const char* line, std::size_t length, std::size_t* pos, bool allowSign, int32_t* out) {
  std::size_t i = *pos;
  bool negative = false;
  if (allowSign && i < length && line[i] == '-') {
    negative = true;
    ++i;
  }
  const std::size_t first = i;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  while (i < length && line[i] >= '0' && line[i] <= '9') {
    magnitude = magnitude * 10 + (line[i] - '0');
    if (magnitude > limit) return false;
    ++i;
  }
  if (i == first) return false;
  *out = static_cast<int32_t>(negative ? -magnitude : magnitude);
  *pos = i;
  return true;
}
}  // namespace

void EventQueue::Push(const Event& event) {
  std::lock_guard<std::mutex> hold(_lock);
  if (_events.size() >= kMaxPendingEvents) _events.pop_front();
  _events.push_back(event);
}

bool EventQueue::Pop(Event* event) {
  std::lock_guard<std::mutex> hold(_lock);
  if (_events.empty()) return false;
  *event = _events.front();
  _events.pop_front();
  return true;
}

void EventQueue::Clear() {
  std::lock_guard<std::mutex> hold(_lock);
  _events.clear();
}

std::size_t EventQueue::Size() const {
  std::lock_guard<std::mutex> hold(_lock);
  return _events.size();
}

ParsedLine ParseLine(const char* line, std::size_t length) {
  ParsedLine parsed;
  if (StartsWith(line, length, kTypeWord, kTypeWordLength)) {
    const std::size_t n = length - kTypeWordLength;
    if (n == 0 || n > kMaxTypeChars) return parsed;
    for (std::size_t i = kTypeWordLength; i < length; ++i) {
      if (line[i] < kFirstPrintable || line[i] > kLastPrintable) return parsed;
    }
    parsed.kind = LineKind::Type;
    parsed.type.assign(line + kTypeWordLength, n);
    return parsed;
  }
  if (StartsWith(line, length, kEventWord, kEventWordLength)) {
    std::size_t pos = kEventWordLength;
    Event event{};
    if (!Number(line, length, &pos, false, &event.code)) return parsed;
    if (pos >= length || line[pos] != ' ') return parsed;
    ++pos;
    if (!Number(line, length, &pos, true, &event.value) || pos != length) return parsed;
    parsed.kind = LineKind::Event;
    parsed.event = event;
  }
  return parsed;
}

void LineReader::Reset() {
  _line.clear();
  _overlong = false;
  _gone = false;
  std::lock_guard<std::mutex> hold(_typeLock);
  _type.clear();
}

void LineReader::Receive(const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == kLineEnd) {
      if (_overlong) {
        _events.Push({Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR, 0});
      } else {
        Apply(_line.data(), _line.size());
      }
      _line.clear();
      _overlong = false;
    } else if (!_overlong) {
      if (_line.size() < kMaxLineBytes) {
        _line.push_back(c);
      } else {
        // The rest of this line is dropped; its LF reports it once.
        _overlong = true;
        _line.clear();
      }
    }
  }
}

void LineReader::Apply(const char* line, std::size_t length) {
  const ParsedLine parsed = ParseLine(line, length);
  switch (parsed.kind) {
    case LineKind::Type: {
      std::lock_guard<std::mutex> hold(_typeLock);
      _type = parsed.type;
      break;
    }
    case LineKind::Event:
      _events.Push(parsed.event);
      break;
    case LineKind::Bad:
      _events.Push({Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR, 0});
      break;
  }
}

void LineReader::Disconnected() {
  if (_gone) return;
  _gone = true;
  _events.Push({Pulstrom1ComDefs::QX_DISCONNECTED, 0});
}

std::string LineReader::Type() const {
  std::lock_guard<std::mutex> hold(_typeLock);
  return _type;
}

}  // namespace pulstromcom
