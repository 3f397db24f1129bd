// The link box against a scripted far end: reopened it sends 'F' and 'x'
// 100 ms apart; silence brings its version request, then no-data records;
// on COM4 the reboot's 00 and pattern come 2 s after opening and the first
// probe 3 s later. Boxes that are silent, old, garbled or give no version
// reply are not found.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/Tamsel.h"
#include "platform/Time.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/FarManikin.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFrameWaitMs = 5000;

using Box = faldric_test::SerialModel<Tamsel>;

class TamselLink : public ::testing::Test {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }
};

TEST_F(TamselLink, ReopenedItSendsFThenXThenSilenceBringsTheVersionRequestThenNoData) {
  FarManikin far(50);
  ASSERT_TRUE(far.Open());
  Box box(49);
  ASSERT_TRUE(box.model->Initialize(&box.params, 1, false));
  ASSERT_TRUE(far.WaitForFrames(7, kFrameWaitMs));
  std::vector<FarManikin::Frame> frames = far.Frames();
  EXPECT_EQ(frames[0].payload, (Bytes{'F', 0x00}));
  EXPECT_EQ(frames[1].payload, (Bytes{'x', 0x00}));
  EXPECT_GE(frames[1].tick - frames[0].tick, 90u);
  EXPECT_EQ(frames[2].payload, Bytes{0x60});  // then the poll
  far.Clear();
  box.params.setContinue();
  ASSERT_TRUE(box.model->StartComm(false));
  ASSERT_TRUE(far.WaitForFrames(3, 8000));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{{0x8D, 0x20}, {0xD6, 0x25}, {'x'}}));
  std::vector<ManikinData> seen;
  ASSERT_TRUE(DrainUntil(*box.model, seen, [&] { return !seen.empty(); }, 5000, 20));
  EXPECT_EQ(seen[0].msgid, QX_DISCONNECTED);
  box.model->Terminate();
}

TEST_F(TamselLink, OnComFourTheRebootComesTwoSecondsAfterOpeningAndTheProbeThreeLater) {
  FarManikin far(3);
  ASSERT_TRUE(far.Open());
  Box box(4);
  const uint32_t opened = TickCount();
  EXPECT_FALSE(box.model->Initialize(&box.params, 1, true));  // nothing answers
  std::vector<FarManikin::RawByte> raw = far.Unframed();
  ASSERT_EQ(raw.size(), 33u);
  EXPECT_EQ(raw[0].byte, 0x00);
  EXPECT_GE(raw[0].tick - opened, 1900u);
  std::vector<FarManikin::Frame> frames = far.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].payload, (Bytes{0x8D, 0x20}));
  EXPECT_GE(frames[0].tick - raw.back().tick, 3000u);
}

// Each on its own cable, all at once; none is found.
TEST_F(TamselLink, SilentOldGarbledAndMuteBoxesAreNotFound) {
  const uint32_t ports[] = {51, 53, 55, 120};
  std::vector<std::unique_ptr<Box>> boxes;
  std::vector<std::thread> probes;
  std::vector<int> found(4, -1);
  for (std::size_t i = 0; i < 4; ++i) boxes.push_back(std::make_unique<Box>(ports[i]));
  for (std::size_t i = 0; i < 4; ++i) {
    probes.emplace_back([&, i] { found[i] = boxes[i]->model->Initialize(&boxes[i]->params, 1, true) ? 1 : 0; });
  }
  for (std::thread& t : probes) t.join();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(found[i], 0) << "COM" << ports[i];
    EXPECT_STREQ(boxes[i]->model->getType(), "FALDRICQB") << "COM" << ports[i];
  }
}

}  // namespace
