#include <gtest/gtest.h>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "tests/serial/SerialTestSupport.h"

namespace {
constexpr uint32_t kSilentPort = 17, kDeadPort = 18;  // one cable
constexpr uint32_t kBaud = 19200;

struct Started {
  explicit Started(uint32_t port) : record(port, kBaud) {
    EXPECT_TRUE(record.manikin->Initialize(&record.params, 1, false));
    record.params.setContinue();
    EXPECT_TRUE(record.manikin->StartComm(false));
    start = TickCount();
  }
  SerialRecord record;
  uint32_t start;
};

std::vector<uint32_t> Gaps(const std::vector<uint32_t>& ticks) {
  std::vector<uint32_t> gaps;
  for (std::size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
  return gaps;
}

// Both loops run at once: a silent port (reads time out after a second) and
// a dead one (its port closed under the loop: reads fail at once).
TEST(NoData, FirstAfterFourSecondsOfSilenceThenAboutOnceASecond) {
  Started silent(kSilentPort), dead(kDeadPort);
  dead.record.params._sio->Close();

  SleepMs(5600);
  SerialIO remote(kDeadPort, "rw", kBaud, kRtsControlEnable, false);  // the silent port's far end
  ASSERT_FALSE(remote._error);
  const uint8_t byte = 0x55;
  ASSERT_TRUE(remote.Write(&byte, 1));
  ASSERT_TRUE(WaitFor([&] { return silent.record.manikin->ReceivedCount() == 1; }, 2000));
  const uint32_t byteAt = TickCount();
  SleepMs(5600);
  silent.record.params.Terminate();
  dead.record.params.Terminate();

  const std::vector<uint32_t> quiet = silent.record.manikin->NoDataTicks();
  std::vector<uint32_t> before, after;
  for (uint32_t t : quiet) (t < byteAt ? before : after).push_back(t);
  ASSERT_GE(before.size(), 1u);
  ASSERT_GE(after.size(), 1u);
  EXPECT_GE(before[0] - silent.start, 4000u);
  EXPECT_LE(before[0] - silent.start, 5300u);
  EXPECT_GE(after[0] - byteAt, 3900u);  // silence counts from the last byte
  EXPECT_LE(after[0] - byteAt, 5300u);
  for (const auto* run : {&before, &after}) {
    for (uint32_t gap : Gaps(*run)) {
      EXPECT_GE(gap, 950u);
      EXPECT_LE(gap, 1400u);
    }
  }

  const std::vector<uint32_t> failing = dead.record.manikin->NoDataTicks();
  ASSERT_GE(failing.size(), 6u);
  EXPECT_LE(failing.size(), 9u);
  EXPECT_GE(failing[0] - dead.start, 4000u);
  EXPECT_LE(failing[0] - dead.start, 4300u);
  for (uint32_t gap : Gaps(failing)) {
    EXPECT_GE(gap, 1000u);
    EXPECT_LE(gap, 1100u);
  }
}
}  // namespace
