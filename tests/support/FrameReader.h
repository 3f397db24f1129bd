// The tests' own reader of the framed serial byte protocol (STX, data with
// bytes below 0x20 as DLE and byte + 0x40, ETX, the XOR check escaped the
// same way, CR), written apart from the drivers' decoders so that a
// misreading cannot hide on both sides. Bytes outside frames are kept as
// raw bytes.
#pragma once

#include <cstdint>
#include <vector>

class FrameReader {
 public:
  using Bytes = std::vector<uint8_t>;
  enum class Event { None, Frame, BadFrame, Raw };

  // Feeds one byte; a Frame event leaves its payload in Payload().
  Event Feed(uint8_t b) {
    constexpr uint8_t kStx = 0x02, kEtx = 0x03, kDle = 0x10, kCr = 0x0D, kOffset = 0x40;
    if (b == kStx) {
      _state = State::Data;
      _data.clear();
      _escape = false;
      _checks = 0;
      return Event::None;
    }
    switch (_state) {
      case State::Idle:
        return Event::Raw;
      case State::Data:
        if (b == kEtx) {
          _state = State::Check;
        } else if (b == kCr) {
          _state = State::Idle;
          return Event::BadFrame;
        } else if (_escape) {
          _data.push_back(static_cast<uint8_t>(b - kOffset));
          _escape = false;
        } else if (b == kDle) {
          _escape = true;
        } else {
          _data.push_back(b);
        }
        return Event::None;
      case State::Check:
        if (b == kCr) {
          _state = State::Idle;
          uint8_t sum = 0;
          for (uint8_t d : _data) sum ^= d;
          if (_checks != 1 || _escape || sum != _check || _data.empty()) return Event::BadFrame;
          _payload = _data;
          return Event::Frame;
        }
        if (b == kDle) {
          _escape = true;
          return Event::None;
        }
        _check = _escape ? static_cast<uint8_t>(b - kOffset) : b;
        _escape = false;
        ++_checks;
        return Event::None;
    }
    return Event::None;
  }
  const Bytes& Payload() const { return _payload; }

 private:
  enum class State { Idle, Data, Check };
  State _state = State::Idle;
  Bytes _data, _payload;
  bool _escape = false;
  uint8_t _check = 0;
  int _checks = 0;
};
