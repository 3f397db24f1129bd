/*
 * Checks how start-up judges the manikin's version reply: whether Initialize succeeds and whether
 * sending is then slowed. Each table row gives the far end its reply before Initialize runs, then
 * compares the result, the first two frames, SlowSend and the trace text. A separate test clears
 * gDetectContinue first and expects no version request at all.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/serial/SerialTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/vorm/VormLinkFixture.h"

namespace {
using namespace vorm_test;

using VormVersion = LinkFixture<23>;

struct VersionCase {
  const char* name;
  Bytes reply;  // empty: the manikin stays silent
  bool found;
  bool slow;
};
class VersionCheck : public VormVersion, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, FindsReadyManikinsAndPacesFirmware13) {
  const VersionCase& c = GetParam();
  far.SetVersionReply(c.reply);
  ScopedTrace trace;
  const uint32_t start = TickCount();
  EXPECT_EQ(vorm->Initialize(&params, 2, true), c.found);
  // Read before the wait for frames, so that only Initialize counts towards the 4000 to 9000 ms
  // window.
  const uint32_t took = TicksSince(start);
  EXPECT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  std::vector<Bytes> frames = far.Payloads();
  // Ends the test here when fewer arrived, since frames[1] is read below.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], kVersionRequest);
  EXPECT_EQ(frames[1], kVersionRequest);
  EXPECT_EQ(vorm->SlowSend(), c.slow);
  if (c.found) {
    EXPECT_EQ(trace.Count("VORM on COM23: CheckVersion Returns TRUE..\n"), 1u) << trace.Text();
    EXPECT_EQ(trace.Count("Vorm::CheckVersion sets '_slowSend' (i.e. VORM Ver. 1.3 detected)\n"), c.slow ? 1u : 0u);
  } else {
    // Retried for 4 s, then the model is terminated: power-off frames, port closed.
    EXPECT_GE(took, 4000u);
    EXPECT_LT(took, 9000u);
    EXPECT_EQ(trace.Count("VORM on COM23: CheckVersion Returns FALSE(last statement)\n"), 1u) << trace.Text();
    EXPECT_EQ(params._sio, nullptr);
  }
}

// NotReady differs from Firmware14 only in its sixth byte, 0x21 for 0x20, and must fail.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionCheck,
    ::testing::Values(VersionCase{"Firmware14", {0xB3, 0x01, 0x04, 0x20, 0x20, 0x20}, true, false},
                      VersionCase{"Firmware13", {0xB3, 0x01, 0x03, 0x20, 0x20, 0x20, 0x31}, true, true},
                      VersionCase{"NotReady", {0xB3, 0x01, 0x04, 0x20, 0x20, 0x21}, false, false},
                      VersionCase{"ReplyWithoutReadyByte", {0xB3, 0x01, 0x04, 0x20}, false, false},
                      VersionCase{"Silent", {}, false, false}),
    CaseName());

TEST_F(VormVersion, VersionCheckGivesUpAtOnceWhenDetectionIsCancelled) {
  gDetectContinue = false;
  const uint32_t start = TickCount();
  EXPECT_FALSE(vorm->Initialize(&params, 2, true));
  // Wake-up (300 ms) and the start-up wait (350 ms), then no attempt.
  EXPECT_LT(TicksSince(start), 2000u);
  // Absence cannot be polled for, so a late request gets 200 ms to arrive before the payloads are
  // searched.
  SleepMs(200);
  for (const Bytes& p : far.Payloads()) EXPECT_NE(p, kVersionRequest);
}

}  // namespace
