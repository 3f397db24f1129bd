// Start-up on COM1 and COM2: after the wake-up burst the driver waits for
// six bytes from the manikin and throws them away; a manikin that stays
// silent is woken once more before the version check.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "tests/serial/SerialTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/Framed.h"
#include "tests/vorm/VormLinkFixture.h"

namespace {
using namespace vorm_test;

constexpr uint32_t kDriverPort = 2, kFarPort = 47;
using VormWake = LinkFixture<kDriverPort, kFarPort>;

constexpr std::size_t kBurstBytes = 576;
// The driver's own pauses: after a burst, the wait for the wake bytes,
// before the version check when they did not come, a silent read, the
// pause before each version request, and after the power-off of a failed
// start.
constexpr uint32_t kSettleMs = 300, kWakeWaitMs = 3000, kBeforeVersionMs = 350, kSilentReadMs = 1000,
                   kReadPauseMs = 50, kAttemptPauseMs = 50, kPowerOffSettleMs = 200;
// Sleeps only stretch, so lower bounds need room just for tick steps and
// the far end's polls; upper bounds allow for a loaded machine.
constexpr uint32_t kTickSlackMs = 20, kLoadSlackMs = 700;
constexpr uint32_t kBurstWaitMs = 5000, kStartWaitMs = 15000;
constexpr uint32_t kCancelAfterMs = 500;

const Bytes kVersion14 = {0xB3, 0x01, 0x04, 0x20, 0x20, 0x20};
// The six bytes form a good ping echo: decoded, they would be the link's
// first good frame and let the next echo through as a record.
const Bytes kWakeBytes = Framed({0x2A, 0x41});

class WakeTest : public VormWake {
 protected:
  // Initialize runs on a thread of its own while the test plays the manikin.
  std::future<bool> StartInitialize(bool checkVersion) {
    return std::async(std::launch::async,
                      [this, checkVersion] { return vorm->Initialize(&params, 2, checkVersion); });
  }
  // The tick at which the far end had received n zero bytes; 0 when it did not.
  uint32_t ZerosSeen(std::size_t n, uint32_t ms) {
    return WaitFor([this, n] { return far.Zeros() >= n; }, ms) ? far.ZeroTick(n) : 0;
  }
  // The tick of the first version request; 0 when there was none.
  uint32_t FirstVersionRequest() {
    for (const FarManikin::Frame& f : far.Frames()) {
      if (f.payload == kVersionRequest) return f.tick;
    }
    return 0;
  }
};

struct WakeCase {
  const char* name;
  uint32_t afterBurstMs;  // when the manikin sends its six bytes
};
class WakeBytes : public WakeTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeBytes, BringTheVersionRequestWithoutThePauseBeforeIt) {
  ASSERT_EQ(kWakeBytes.size(), 6u);
  far.SetVersionReply(kVersion14);
  ScopedTrace trace;
  std::future<bool> found = StartInitialize(true);
  const uint32_t burstEnd = ZerosSeen(kBurstBytes, kBurstWaitMs);
  ASSERT_NE(burstEnd, 0u);
  SleepMs(GetParam().afterBurstMs);
  const uint32_t sent = TickCount();
  ASSERT_TRUE(far.WriteRaw(kWakeBytes));
  ASSERT_TRUE(found.get()) << trace.Text();
  const uint32_t request = FirstVersionRequest();
  ASSERT_NE(request, 0u);
  // The wait reads from the end of the burst's settle. From the sixth byte
  // on only the request's own pause is due; the pause before the version
  // check would add 350 ms.
  const uint32_t sixth = std::max(burstEnd + kSettleMs, sent);
  EXPECT_GE(request - sixth, kAttemptPauseMs - kTickSlackMs);
  EXPECT_LT(request - sixth, kBeforeVersionMs);
  EXPECT_EQ(far.Zeros(), kBurstBytes);
  // Left in the port, the wake bytes would have been taken for a reply.
  EXPECT_EQ(trace.Text().find("Did not get"), std::string::npos) << trace.Text();
  EXPECT_EQ(trace.Count("VORM on COM2: CheckVersion Returns TRUE..\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, WakeBytes,
                         ::testing::Values(WakeCase{"RightAfterTheBurst", 0}, WakeCase{"InTheWait", 1500}),
                         CaseName());

TEST_F(WakeTest, SilentManikinIsWokenAgainAfterTheWaitThenAsked) {
  far.SetVersionReply(kVersion14);
  std::future<bool> found = StartInitialize(true);
  const uint32_t firstBurst = ZerosSeen(kBurstBytes, kBurstWaitMs);
  ASSERT_NE(firstBurst, 0u);
  const uint32_t secondBurst = ZerosSeen(2 * kBurstBytes, kSettleMs + kWakeWaitMs + kSilentReadMs + kBurstWaitMs);
  ASSERT_NE(secondBurst, 0u);
  ASSERT_TRUE(found.get());
  // The wait's last silent read may begin just before its 3000 ms are up.
  EXPECT_GE(secondBurst - firstBurst, kSettleMs + kWakeWaitMs - kTickSlackMs);
  EXPECT_LT(secondBurst - firstBurst, kSettleMs + kWakeWaitMs + kSilentReadMs + kReadPauseMs + kLoadSlackMs);
  const uint32_t request = FirstVersionRequest();
  ASSERT_NE(request, 0u);
  const uint32_t afterSecond = kSettleMs + kBeforeVersionMs + kAttemptPauseMs;
  EXPECT_GE(request - secondBurst, afterSecond - kTickSlackMs);
  EXPECT_LT(request - secondBurst, afterSecond + kLoadSlackMs);
  EXPECT_EQ(far.Zeros(), 2 * kBurstBytes);
}

TEST_F(WakeTest, WakeBytesNeverReachTheDecoder) {
  far.SetEchoPings(true);
  std::future<bool> started = StartInitialize(false);
  ASSERT_NE(ZerosSeen(kBurstBytes, kBurstWaitMs), 0u);
  ASSERT_TRUE(far.WriteRaw(kWakeBytes));
  ASSERT_TRUE(started.get());
  ExpectFirstEchoNotDispatched();
  // The decoder is live: the next echo is a record.
  ASSERT_TRUE(far.Write({0x2A}));
  EXPECT_TRUE(WaitFor([this] { return vorm->PendingCount() >= 1; }, kFrameWaitMs));
  vorm->Terminate();
}

TEST_F(WakeTest, CancelledDetectionEndsTheWaitAtItsNextPass) {
  far.SetVersionReply(kVersion14);
  ScopedTrace trace;
  std::future<bool> found = StartInitialize(true);
  ASSERT_NE(ZerosSeen(kBurstBytes, kBurstWaitMs), 0u);
  SleepMs(kSettleMs + kCancelAfterMs);
  const uint32_t cancelled = TickCount();
  gDetectContinue = false;
  EXPECT_FALSE(found.get());
  // At most one silent read and its pause, then the failed start powers off.
  EXPECT_LT(TicksSince(cancelled), kSilentReadMs + kReadPauseMs + kPowerOffSettleMs + kLoadSlackMs);
  EXPECT_EQ(far.Zeros(), kBurstBytes);
  EXPECT_EQ(FirstVersionRequest(), 0u);
  EXPECT_EQ(params._sio, nullptr);
  EXPECT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{kPowerOff, kPowerOff}));
  EXPECT_EQ(trace.Text().find("About to check version"), std::string::npos) << trace.Text();
  EXPECT_EQ(trace.Text().find("setting continue to false"), std::string::npos) << trace.Text();
}

}  // namespace
