#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "links/SerialIO.h"
#include "models/vorm/Vorm.h"
#include "platform/Time.h"
#include "tests/serial/SerialTestSupport.h"
#include "tests/support/TestManikin.h"
#include "tests/support/FarManikin.h"
#include "tests/vorm/VormLinkFixture.h"

namespace {
using namespace vorm_test;

// No cable: its entry points at a missing path, so opening fails whatever
// the machine has (COM30 is the bench's cable end).
constexpr uint32_t kMissingPort = 48;

using VormLink = LinkFixture<21>;

TEST_F(VormLink, StartWithoutVersionCheckWakesTheManikinThenPingsPollsAndSendsLimits) {
  const uint32_t start = TickCount();
  ASSERT_TRUE(vorm->Initialize(&params, 4, false));
  // Power-on holds 300 ms, the start-up wait 350 ms and the pause before the ping 100 ms.
  EXPECT_GE(TicksSince(start), 740u);
  ASSERT_TRUE(far.WaitForFrames(3, kFrameWaitMs));
  EXPECT_EQ(far.Zeros(), 576u);
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{kPing, kPoll, kDefaultLimits}));
  EXPECT_EQ(vorm->getId(), 4);
}

TEST_F(VormLink, LongestPayloadGoesOutAsOneWholeFrame) {
  Start();
  Bytes payload(1024, 0x01);
  ASSERT_TRUE(vorm->Send(payload.data(), 1024));
  ASSERT_TRUE(far.WaitForFrames(1, kFrameWaitMs));
  EXPECT_EQ(far.BytesRead(), 2053u);
  EXPECT_EQ(far.Payloads(), std::vector<Bytes>{payload});
}

TEST_F(VormLink, PayloadsOfNoOrTooManyBytesAreRefused) {
  Start();
  Bytes payload(1025, 0x41);
  EXPECT_FALSE(vorm->Send(payload.data(), 1025));
  EXPECT_FALSE(vorm->Send(payload.data(), 0));
  SleepMs(200);
  EXPECT_EQ(far.BytesRead(), 0u);
}

TEST_F(VormLink, FramesOfTwoThreadsGoOutWholeAndInOrder) {
  Start();
  constexpr int kPerThread = 100;
  auto sender = [this](uint8_t tag) {
    for (int i = 0; i < kPerThread; ++i) {
      // Lengths vary, and every other byte needs escaping.
      Bytes payload(static_cast<std::size_t>(1 + i % 40), static_cast<uint8_t>(i % 2 ? 0x05 : 0x45));
      payload[0] = tag;
      if (payload.size() > 1) payload[1] = static_cast<uint8_t>(0x20 + i);
      EXPECT_TRUE(vorm->Send(payload.data(), static_cast<uint32_t>(payload.size())));
    }
  };
  std::thread a(sender, 0x61), b(sender, 0x62);
  a.join();
  b.join();
  ASSERT_TRUE(far.WaitForFrames(2 * kPerThread, 10000));
  EXPECT_EQ(far.BadFrames(), 0u);
  int next[2] = {0, 0};
  for (const Bytes& p : far.Payloads()) {
    int t = p[0] - 0x61;
    ASSERT_TRUE(t == 0 || t == 1);
    EXPECT_EQ(p.size(), static_cast<std::size_t>(1 + next[t] % 40));
    ++next[t];
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

// Firmware 1.3 holds the sender 20 ms after each frame that follows the
// previous paced one by less than 20 ms; the frame after a held one comes
// 20 ms on and goes without a hold, so a burst is held every other frame.
// Block requests are never held.
TEST_F(VormLink, SlowFirmwareThrottlesBurstsButNotBlockRequests) {
  far.SetVersionReply({0xB3, 0x01, 0x03, 0x20, 0x20, 0x20});
  ASSERT_TRUE(vorm->Initialize(&params, 2, true));
  ASSERT_TRUE(vorm->SlowSend());
  uint32_t start = TickCount();
  for (int i = 0; i < 10; ++i) vorm->PollRequest();
  EXPECT_GE(TicksSince(start), 90u);
  SleepMs(50);
  start = TickCount();
  for (int i = 0; i < 10; ++i) vorm->LogDownloadNext();
  EXPECT_LT(TicksSince(start), 150u);
}

TEST_F(VormLink, OtherFirmwareIsNotPaced) {
  far.SetVersionReply({0xB3, 0x01, 0x04, 0x20, 0x20, 0x20});
  ASSERT_TRUE(vorm->Initialize(&params, 2, true));
  const uint32_t start = TickCount();
  for (int i = 0; i < 10; ++i) vorm->PollRequest();
  EXPECT_LT(TicksSince(start), 150u);
  EXPECT_TRUE(far.WaitForFrames(2 + 3 + 10, kFrameWaitMs));
}

TEST_F(VormLink, FreshLinkDoesNotDispatchItsFirstPingEcho) {
  far.SetEchoPings(true);
  ASSERT_TRUE(vorm->Initialize(&params, 3, false));
  ExpectFirstEchoNotDispatched();
}

TEST_F(VormLink, TerminateSendsPowerOffTwiceAndClosesThePort) {
  Start();
  EXPECT_TRUE(vorm->Terminate());
  EXPECT_EQ(params._sio, nullptr);
  ASSERT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{kPowerOff, kPowerOff}));
  EXPECT_FALSE(vorm->Ping());
}

TEST_F(VormLink, RunningLinkEchoesPingsAndTurnsFramesIntoRecords) {
  // Found by a version check first, as detection does: the version reply
  // is the first good frame, so the first ping echo is dispatched.
  far.SetVersionReply({0xB3, 0x01, 0x04, 0x20, 0x20, 0x20});
  far.SetEchoPings(true);
  ASSERT_TRUE(vorm->Initialize(&params, 3, true));
  params.setContinue();
  ASSERT_TRUE(vorm->StartComm(false));
  ASSERT_TRUE(WaitFor([this] { return vorm->PendingCount() >= 5; }, 5000));
  ASSERT_TRUE(far.Write({0xA6, 0x46, 0x5B}));
  std::vector<ManikinData> depth;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const ManikinData& d : DrainAll(*vorm)) {
          EXPECT_EQ(d.manikinid, 3);
          if (d.msgid == QX_DEPTH) depth.push_back(d);
        }
        return !depth.empty();
      },
      5000));
  EXPECT_EQ(depth[0].data, 38);
  vorm->Terminate();
  EXPECT_FALSE(params._threadActive);
}

TEST(VormLinkFailures, PortThatDoesNotOpenFailsTheStartAndTheLinkOperations) {
  ScopedComEntry missing(kMissingPort, ScratchUnixPath("no-such-device-" + std::to_string(kMissingPort)));
  gDetectContinue = true;
  Params params;
  params._port = kMissingPort;
  params._speed = kBaud;
  auto* vorm = new Vorm();
  params._manikin = vorm;
  EXPECT_FALSE(vorm->Initialize(&params, 1, true));
  params._continue = true;
  EXPECT_FALSE(vorm->PowerOn());
  EXPECT_FALSE(params._continue);
  EXPECT_FALSE(vorm->Ping());
  EXPECT_FALSE(vorm->InitManikinComm(true));
  gDetectContinue = false;
}

}  // namespace
