// The message-protocol manikin's protocol side without a link: the frames
// it sends are kept as payloads, received frames are fed byte by byte as
// they would arrive, and the link can pretend to be TCP.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ManikinData.h"
#include "core/Params.h"
#include "models/nordak/NordakProtocol.h"
#include "tests/protocol/RecordingController.h"
#include "tests/support/TestManikin.h"

class FakeNordak : public NordakProtocol {
 public:
  explicit FakeNordak(int32_t expected = nordak::kDeviceAdult) : NordakProtocol(expected) { _parameters = &params; }
  ~FakeNordak() override { _parameters = nullptr; }
  bool Initialize(Params*, int32_t id, bool) override {
    _id = id;
    return true;
  }
  bool InitManikinComm(bool) override { return true; }
  bool Send(const uint8_t* buf, uint32_t len) override {
    sent.push_back(nordak_test::PayloadOf(std::vector<uint8_t>(buf, buf + len)));
    return true;
  }

  void Feed(const std::vector<uint8_t>& payload) { FeedRaw(nordak_test::FrameOf(payload)); }
  void FeedRaw(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) HandleData(b, 0);
  }
  // The payloads sent so far, and forgets them.
  std::vector<std::vector<uint8_t>> TakeSent() {
    std::vector<std::vector<uint8_t>> s;
    s.swap(sent);
    return s;
  }
  std::vector<ManikinData> Drain() { return DrainAll(*this); }
  // A network link announced busy (another client) on the given port.
  void MakeTcp(uint16_t port, bool hasConnection) {
    tcp = true;
    params._endpoint.listenPort = port;
    params._endpoint.hasConnection = hasConnection;
  }
  bool Sampling() const { return _compSampling; }
  int32_t Clock() const { return _timestamp; }
  bool VentSamples() const { return _ventSamples; }
  int32_t Battery() const { return _lastBatteryLevel; }

  Params params;
  bool tcp = false;
  std::vector<std::vector<uint8_t>> sent;

 protected:
  bool OnTcpLink() const override { return tcp; }
};
