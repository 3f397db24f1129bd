// A framed manikin driver on one end of a virtual cable and a scripted
// manikin on the other, for the link tests under Wine.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "models/vorm/Vorm.h"
#include "platform/Time.h"
#include "tests/support/FarManikin.h"

namespace vorm_test {
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 19200;
constexpr uint32_t kFrameWaitMs = 3000;
constexpr uint32_t kEchoWaitMs = 1000;  // for an echo that must not be answered

const Bytes kPing = {0x2A, 0x00, 0xFF}, kPoll = {0x60}, kVersionRequest = {0xB2}, kPowerOff = {0xA9};
const Bytes kDefaultLimits = {0x9D, 0x20, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46, 0x64};

// The driver on COM driverPort, the manikin on COM farPort.
template <uint32_t driverPort, uint32_t farPort = driverPort + 1>
class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture() : vorm(new Vorm()) {
    params._port = driverPort;
    params._speed = kBaud;
    params._manikin = vorm;
  }
  void SetUp() override {
    ASSERT_TRUE(far.Open());
    gDetectContinue = true;
  }
  void TearDown() override { gDetectContinue = false; }

  // Opens the link without the version check and forgets the start-up frames.
  void Start() {
    ASSERT_TRUE(vorm->Initialize(&params, 1, false));
    ASSERT_TRUE(far.WaitForFrames(3, kFrameWaitMs));
    SleepMs(50);
    far.Clear();
  }

  // Starts the process loop after a start-up without the version check,
  // with the manikin echoing pings: the echo of the start-up ping is the
  // link's first good frame, so it gives no record and no ping in answer.
  void ExpectFirstEchoNotDispatched() {
    params.setContinue();
    ASSERT_TRUE(vorm->StartComm(false));
    SleepMs(kEchoWaitMs);
    EXPECT_EQ(vorm->PendingCount(), 0u);
    std::size_t pings = 0;
    for (const Bytes& p : far.Payloads()) pings += p == kPing ? 1 : 0;
    EXPECT_EQ(pings, 1u);
  }

  FarManikin far{farPort};
  Params params;
  Vorm* vorm;  // owned by params
};

}  // namespace vorm_test
