// The framed manikin's protocol side without a link: what it sends is
// recorded, and received frames are fed to it byte by byte as they would
// arrive on the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "models/vorm/VormProtocol.h"
#include "tests/support/Framed.h"

class FakeVorm : public VormProtocol {
 public:
  bool Initialize(Params*, int32_t id, bool) override {
    _id = id;
    return true;
  }
  bool InitManikinComm(bool) override { return true; }
  bool Send(const uint8_t* buf, uint32_t len) override {
    sent.emplace_back(buf, buf + len);
    if (results.empty()) return true;
    bool result = results.front();
    results.pop_front();
    return result;
  }

  // Frames payload as the manikin would and feeds the frame's bytes.
  void Feed(const std::vector<uint8_t>& payload) { FeedRaw(Framed(payload)); }
  void FeedRaw(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) HandleData(b, 0);
  }
  // The first good frame after start-up is not dispatched; this one is it.
  void Prime() { Feed({0x60}); }

  using VormProtocol::SendDefaultLimits;
  void SetClock(int32_t ms) { _timestamp = ms; }
  int32_t Clock() const { return _timestamp; }
  bool Sampling() const { return _compSampling; }

  std::vector<std::vector<uint8_t>> sent;
  std::deque<bool> results;  // results of the next sends; true when empty
};
