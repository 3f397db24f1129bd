// The reboot on COM1 to COM4 against a scripted far end on COM3: break,
// a single 00, the 32-byte pattern, then the first probe 3 s later; the
// reopening of getManikin reboots too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "models/faldric/FaldricQA.h"
#include "platform/Time.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/FarManikin.h"
#include "tests/support/WaitFor.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Opens a real serial model on one port while a scripted far end listens on the other and notes
// raw bytes and frames with their ticks. The tests start the model with and without the version
// check, or cancel it midway, then read what the far end noted. Times here are real, so the tests
// take seconds.
constexpr uint32_t kDriverPort = 4, kFarPort = 3;
constexpr std::size_t kPatternSize = 32, kPatternZeros = 28;

class FaldricReboot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(far.Open());
    gDetectContinue = true;
  }
  void TearDown() override { gDetectContinue = false; }

  // The raw bytes before the first frame: 00, then the pattern.
  void ExpectRebootBytes() {
    std::vector<FarManikin::RawByte> raw = far.Unframed();
    ASSERT_EQ(raw.size(), 1 + kPatternSize);
    EXPECT_EQ(raw[0].byte, 0x00);
    // Skips the single 00 and the first four bytes of the pattern, whose values are not compared:
    // indexes 5 to 32 must be 00.
    for (std::size_t i = 1 + kPatternSize - kPatternZeros; i < raw.size(); ++i) EXPECT_EQ(raw[i].byte, 0x00) << i;
  }

  FarManikin far{kFarPort};
  faldric_test::SerialModel<FaldricQA> link{kDriverPort};
  // Both refer into link, so they must be declared after it.
  Params& params = link.params;
  FaldricQA* qa = link.model;
};

TEST_F(FaldricReboot, DetectionRebootsThenProbesThreeSecondsLater) {
  far.SetAnswer({0xB2}, {0xB3, 0x20, 0x20, 0x20, 0x20, 0x23});
  const uint32_t start = TickCount();
  ASSERT_TRUE(qa->Initialize(&params, 1, true));
  EXPECT_GE(TicksSince(start), 4000u);
  ExpectRebootBytes();
  std::vector<FarManikin::Frame> frames = far.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].payload, Bytes{0xB2});
  // Counted from the last raw byte, so the time spent on the break and pattern can't hide a pause
  // that is too short.
  EXPECT_GE(frames[0].tick - far.Unframed().back().tick, 3000u);
}

TEST_F(FaldricReboot, ReopeningWithoutTheCheckRebootsToo) {
  ASSERT_TRUE(qa->Initialize(&params, 1, false));
  ASSERT_TRUE(far.WaitForFrames(2, 3000));
  ExpectRebootBytes();
  // Without the check no version probe is sent: the first frame is 0x60, not 0xB2.
  EXPECT_EQ(far.Payloads()[0], Bytes{0x60});
}

TEST_F(FaldricReboot, CancelledDetectionEndsTheRebootEarly) {
  std::thread cancel([] {
    // Falls well inside the 3 s pause, so finishing within 2 s shows that the wait itself heeds
    // the flag.
    SleepMs(300);
    gDetectContinue = false;
  });
  const uint32_t start = TickCount();
  EXPECT_FALSE(qa->Initialize(&params, 1, true));
  cancel.join();
  EXPECT_LT(TicksSince(start), 2000u);
  // Leaves time for a late probe to show up before the far end is found empty.
  SleepMs(200);
  EXPECT_TRUE(far.Frames().empty());
}

}  // namespace
