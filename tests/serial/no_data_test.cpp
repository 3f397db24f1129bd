#include <gtest/gtest.h>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "tests/serial/SerialTestSupport.h"

namespace {
constexpr uint32_t kSilentPort = 17, kDeadPort = 18;  // one cable
constexpr uint32_t kBaud = 19200;

// What the loop promises: silence counts from its start or the last byte;
// a silent read returns after about a second.
constexpr uint32_t kNoDataAfterMs = 4000, kIntervalMs = 1000, kSilentReadMs = 1000;
// Ticks step and a read may end a little early; a loaded machine delays a
// thread's wake-ups, which only ever makes a report later.
constexpr uint32_t kTickSlackMs = 100, kReadEarlyMs = 50, kLoadSlackMs = 700;

struct Started {
  explicit Started(uint32_t port) : record(port, kBaud) {
    EXPECT_TRUE(record.manikin->Initialize(&record.params, 1, false));
    record.params.setContinue();
    // Taken before the loop starts its clock: the loop is never ahead of it.
    start = TickCount();
    EXPECT_TRUE(record.manikin->StartComm(false));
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
  const uint32_t byteAt = silent.record.manikin->LastByteTick();
  SleepMs(5600);
  const uint32_t stopped = TickCount();
  silent.record.params.Terminate();
  dead.record.params.Terminate();

  const std::vector<uint32_t> quiet = silent.record.manikin->NoDataTicks();
  std::vector<uint32_t> before, after;
  for (uint32_t t : quiet) (t < byteAt ? before : after).push_back(t);
  ASSERT_GE(before.size(), 1u);
  ASSERT_GE(after.size(), 1u);
  EXPECT_GE(before[0] - silent.start, kNoDataAfterMs);
  EXPECT_LE(before[0] - silent.start, kNoDataAfterMs + kSilentReadMs + kLoadSlackMs);
  EXPECT_GE(after[0] - byteAt, kNoDataAfterMs - kTickSlackMs);  // silence counts from the last byte
  EXPECT_LE(after[0] - byteAt, kNoDataAfterMs + kSilentReadMs + kLoadSlackMs);
  for (const auto* run : {&before, &after}) {
    for (uint32_t gap : Gaps(*run)) {
      EXPECT_GE(gap, kIntervalMs - kReadEarlyMs);
      EXPECT_LE(gap, kSilentReadMs + kLoadSlackMs);
    }
  }
  // Still reported up to the end: none is missing after the last gap.
  EXPECT_LE(stopped - after.back(), kSilentReadMs + kLoadSlackMs);

  // A port that fails at once is reported once a second, not on every pass.
  const std::vector<uint32_t> failing = dead.record.manikin->NoDataTicks();
  ASSERT_GE(failing.size(), 2u);
  EXPECT_GE(failing[0] - dead.start, kNoDataAfterMs);
  EXPECT_LE(failing[0] - dead.start, kNoDataAfterMs + kLoadSlackMs);
  for (uint32_t gap : Gaps(failing)) {
    EXPECT_GE(gap, kIntervalMs);
    EXPECT_LE(gap, kIntervalMs + kLoadSlackMs);
  }
  EXPECT_LE(stopped - failing.back(), kIntervalMs + kLoadSlackMs);
}
}  // namespace
