// The Tolva protocol with its packet writer replaced by a list of the texts
// sent, and test access to its clock and pump state.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "models/tolva/TolvaProtocol.h"

class FakeTolva : public TolvaProtocol {
 public:
  bool Initialize(Params*, int32_t, bool) override { return true; }
  bool SendCommand(const char* text, bool force) override {
    std::lock_guard<std::mutex> hold(_sentLock);
    sent.emplace_back(text);
    (void)force;
    return sendResult;
  }
  void Line(const std::string& text) { ParseLine(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void SetClock(int32_t ms) { _timestamp = ms; }
  int32_t Clock() const { return _timestamp; }
  void SetSampling(bool on) { _compSampling = on; }
  void SetPaused(bool on) { _timestampPaused = on; }
  void SetOffset(uint32_t ms) { _clockOffset = ms; }
  std::size_t Queued() { return QueuedSamples(); }
  uint32_t Offset() const { return _clockOffset; }

  std::vector<std::string> sent;
  bool sendResult = true;

 private:
  std::mutex _sentLock;
};
