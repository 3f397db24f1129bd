// A scripted skill-trainer link and a clock the test owns, for the family's
// start-up and handshake without a port. Time passes only when the code
// under test sleeps or reads: a read takes the next scripted byte if it is
// due within the port's one-second read time-out (the clock moves to its
// arrival), else it waits the whole time-out for nothing. Every write is
// logged with its tick; a responder may script bytes in answer to a frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "models/faldric/FaldricLink.h"
#include "tests/support/FrameReader.h"

class FakeClock : public FaldricClock {
 public:
  uint32_t Ticks() override { return now; }
  void Sleep(uint32_t ms) override {
    now += ms;
    slept += ms;
    if (onSleep) onSleep(slept);
  }
  uint32_t now = 100000;
  uint32_t slept = 0;
  // Called after each sleep with the time slept so far.
  std::function<void(uint32_t slept)> onSleep;
};

class FakeFaldricLink : public FaldricLink {
 public:
  using Bytes = std::vector<uint8_t>;
  static constexpr uint32_t kReadTimeoutMs = 1000;

  struct Written {
    uint32_t tick;
    Bytes bytes;
  };
  struct Sent {
    uint32_t tick;
    Bytes payload;  // a frame's payload; raw writes are in unframed
  };

  explicit FakeFaldricLink(FakeClock& clock) : _clock(clock) {}

  // Bytes that arrive delayMs from now, one after the other.
  void Arrive(uint32_t delayMs, const Bytes& bytes) {
    for (uint8_t b : bytes) _incoming.push_back({_clock.now + delayMs, b});
    std::stable_sort(_incoming.begin(), _incoming.end(),
                     [](const Incoming& a, const Incoming& b) { return a.at < b.at; });
  }
  // Called with each frame written, to script an answer.
  std::function<void(const Bytes& payload)> onFrame;

  bool open = true;
  bool failReads = false;
  int purges = 0;
  std::vector<std::pair<uint32_t, bool>> breaks;  // tick, on
  std::vector<Written> writes;
  std::vector<Sent> frames;
  std::vector<Sent> unframed;  // raw bytes outside frames, one write each
  std::size_t readsDelivered = 0;

  bool IsOpen() const override { return open; }

  Read ReadByte(uint8_t* byte) override {
    if (failReads || !open) return Read::Failed;
    if (!_incoming.empty() && _incoming.front().at <= _clock.now + kReadTimeoutMs) {
      _clock.now = std::max(_clock.now, _incoming.front().at);
      *byte = _incoming.front().byte;
      _incoming.pop_front();
      ++readsDelivered;
      return Read::Byte;
    }
    _clock.now += kReadTimeoutMs;
    return Read::Nothing;
  }

  void Purge() override {
    ++purges;
    while (!_incoming.empty() && _incoming.front().at <= _clock.now) _incoming.pop_front();
  }

  void SetBreak(bool on) override { breaks.push_back({_clock.now, on}); }

  // Writes may come from two threads, as on a port.
  bool Write(const uint8_t* bytes, uint32_t n) override {
    std::lock_guard<std::mutex> hold(_writeLock);
    if (!open) return false;
    Bytes data(bytes, bytes + n);
    writes.push_back({_clock.now, data});
    Bytes raw;
    for (uint8_t b : data) {
      FrameReader::Event e = _reader.Feed(b);
      if (e == FrameReader::Event::Raw) raw.push_back(b);
      if (e == FrameReader::Event::Frame) {
        frames.push_back({_clock.now, _reader.Payload()});
        if (onFrame) onFrame(_reader.Payload());
      }
    }
    if (!raw.empty()) unframed.push_back({_clock.now, raw});
    return writeResult;
  }
  bool writeResult = true;

  std::vector<Bytes> Payloads() const {
    std::vector<Bytes> out;
    for (const Sent& s : frames) out.push_back(s.payload);
    return out;
  }
  bool Pending() const { return !_incoming.empty(); }

 private:
  struct Incoming {
    uint32_t at;
    uint8_t byte;
  };
  FakeClock& _clock;
  std::mutex _writeLock;
  std::deque<Incoming> _incoming;
  FrameReader _reader;
};
