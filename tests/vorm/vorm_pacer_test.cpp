/*
 * Runs a send pacer through tables of sends with made-up ticks, so no test waits in real time. The
 * steps of a case share one pacer, so each hold depends on the tick the step before left behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "models/vorm/VormWire.h"

#include "tests/support/CaseName.h"

namespace {
using vorm::SendPacer;

const std::vector<uint8_t> kPing = {0x2A, 0x00, 0xFF}, kNextBlock = {0x9E, 0x22}, kDownload = {0x9E, 0x20};

// One send at tick now: hold is the expected return value in ms, lastTick the pacer's last send
// tick afterwards.
struct PacerStep {
  uint32_t now;
  std::vector<uint8_t> payload;
  uint32_t hold;
  uint32_t lastTick;
};
struct PacerCase {
  const char* name;
  bool slow;
  std::vector<PacerStep> steps;
};
class Pacing : public ::testing::TestWithParam<PacerCase> {};

TEST_P(Pacing, HoldsTheSenderAfterCloseFrames) {
  SendPacer pacer(1000);
  pacer.SetSlow(GetParam().slow);
  for (const PacerStep& s : GetParam().steps) {
    EXPECT_EQ(pacer.AfterWrite(s.now, s.payload.data(), static_cast<uint32_t>(s.payload.size())), s.hold)
        << "at " << s.now;
    EXPECT_EQ(pacer.LastSendTick(), s.lastTick) << "at " << s.now;
  }
}

// The pacer starts at tick 1000. A gap of 19 ms (1005 to 1024) is still held, one of exactly 20
// (1000 to 1020) is not.
INSTANTIATE_TEST_SUITE_P(
    Table, Pacing,
    ::testing::Values(
        // Without pacing nothing is held and the last tick stays.
        PacerCase{"Off", false, {{1005, kPing, 0, 1000}, {1006, kPing, 0, 1000}}},
        PacerCase{"CloseFramesHoldFull20Ms", true, {{1005, kPing, 20, 1005}, {1024, kPing, 20, 1024}}},
        PacerCase{"FarFramesGoOn", true, {{1020, kPing, 0, 1020}, {1100, kPing, 0, 1100}}},
        // A block request is never held but still counts as a send.
        PacerCase{"BlockRequestNotHeld", true, {{1005, kNextBlock, 0, 1005}, {1010, kPing, 20, 1010}}},
        PacerCase{"OtherLogRequestHeld", true, {{1005, kDownload, 20, 1005}}},
        PacerCase{"OneBytePayloadOf9E", true, {{1005, {0x9E}, 20, 1005}}}),
    CaseName());

TEST(Pacing, TickWrapMeasuresTheShortWay) {
  // This start lies 16 ticks before the wrap, so unsigned subtraction from tick 2 gives 18, under
  // the limit of 20.
  SendPacer pacer(0xFFFFFFF0u);
  pacer.SetSlow(true);
  EXPECT_EQ(pacer.AfterWrite(2, kPing.data(), 3), 20u);  // 18 ms later across the wrap
}

}  // namespace
