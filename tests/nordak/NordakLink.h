// A message-protocol manikin on a virtual cable, opened and started as
// getManikin does, with what it sends kept (as payloads) for the tests.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "core/DetectContinue.h"
#include "core/ManikinData.h"
#include "core/Params.h"
#include "models/nordak/NordakManikin.h"
#include "models/nordak/NordakWire.h"
#include "tests/protocol/RecordingController.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

// Keeps the payload of every frame it writes.
class WatchedNordak : public NordakManikin {
 public:
  explicit WatchedNordak(int32_t expected = nordak::kDeviceAdult) : NordakManikin(expected) {}
  bool Send(const uint8_t* buf, uint32_t len) override {
    {
      std::lock_guard<std::mutex> hold(_sentLock);
      _sent.push_back(nordak_test::PayloadOf(std::vector<uint8_t>(buf, buf + len)));
    }
    return NordakManikin::Send(buf, len);
  }
  std::vector<std::vector<uint8_t>> Sent() {
    std::lock_guard<std::mutex> hold(_sentLock);
    return _sent;
  }

 private:
  std::mutex _sentLock;
  std::vector<std::vector<uint8_t>> _sent;
};

class NordakLinkTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 15000;
  static constexpr uint32_t kDrainPollMs = 20;

  // Opens the manikin on port as getManikin does (no version check).
  void Open(uint32_t port, bool checkVersion = false, int32_t expected = nordak::kDeviceAdult) {
    gDetectContinue = true;
    params._port = port;
    params._speed = nordak::kSerialBaud;
    nordak = new WatchedNordak(expected);
    params._manikin = nordak;
    ASSERT_TRUE(nordak->Initialize(&params, 3, checkVersion));
    params.setContinue();
    ASSERT_TRUE(nordak->StartComm(false));
  }
  void TearDown() override {
    if (nordak) nordak->Terminate();
    gDetectContinue = false;
  }

  // Drains records into seen until pred holds over them or the wait ends.
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return DrainUntil(*nordak, seen, pred, ms, kDrainPollMs);
  }
  std::vector<ManikinData> Of(int32_t msgid) const {
    std::vector<ManikinData> out;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(out), [&](const ManikinData& d) { return d.msgid == msgid; });
    return out;
  }
  std::size_t Count(int32_t msgid) const { return Of(msgid).size(); }

  Params params;
  WatchedNordak* nordak = nullptr;  // owned by params
  std::vector<ManikinData> seen;
};
