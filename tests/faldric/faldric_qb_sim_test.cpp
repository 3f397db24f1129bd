// The heart-sound trainer against the simulated manikin, which was written
// on its own from the wire bytes: handshake, depth and ventilation blocks,
// the ECG stream the simulator checks and logs, a board of a later version
// refused, and the course model's reply ending the handshake at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/FaldricQB.h"
#include "platform/Time.h"
#include "tests/faldric/SerialModel.h"
#include "tests/serial/SerialTestSupport.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kWaitMs = 15000;
constexpr uint32_t kQbPort = 130, kVersion5Port = 132, kQaPort = 134;
const char* const kSimLog = "qb131.log";  // the simulator on COM131 logs here
// A probe that meets the course model's reply gives up within this.
constexpr uint32_t kGiveUpMs = 1000;

constexpr int32_t kId = 4;

// The heart-sound trainer on the simulator's port.
struct Running : faldric_test::Running<FaldricQB> {
  explicit Running(uint32_t port) : faldric_test::Running<FaldricQB>(port, kWaitMs) {}
};

std::string SimLog() {
  std::ifstream in(WindowsPathOf(ScratchUnixPath(kSimLog)));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t Lines(const std::string& text, const std::string& what) { return CountOf(text, what); }

class SimulatedQb : public ::testing::Test {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }
};

TEST_F(SimulatedQb, IsFoundStreamsAndPlaysTheEcg) {
  Running m(kQbPort);
  ASSERT_TRUE(m.Open(kId, true));
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_PING) >= 2; }));

  ASSERT_TRUE(m.model->CompSamplingOn());
  ASSERT_TRUE(m.model->VentSamplesOn());
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_DEPTH) >= 30 && m.Count(QX_VENT) >= 30; }));
  std::vector<int32_t> depthTimes;
  for (const ManikinData& d : m.seen) {
    if (d.msgid == QX_DEPTH) depthTimes.push_back(d.timestamp);
  }
  for (std::size_t i = 1; i < depthTimes.size(); ++i) EXPECT_EQ(depthTimes[i] - depthTimes[i - 1], 32);
  EXPECT_TRUE(std::any_of(m.seen.begin(), m.seen.end(),
                          [](const ManikinData& d) { return d.msgid == QX_DEPTH && d.data > 30; }));
  ASSERT_TRUE(m.model->CompSamplingOff());
  ASSERT_TRUE(m.model->VentSamplesOff());

  // A rhythm plays from the next keep-alive on, one beat per datagram.
  ASSERT_TRUE(m.model->ECGRunning(7, 0, 0));
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_ECG_RUNNING, 7) >= 2; }));
  ASSERT_TRUE(WaitFor([] { return Lines(SimLog(), "ecg synthesized: 72 samples, 1 QRS") >= 2; }, kWaitMs))
      << SimLog();
  // The handshake's table and capture levels, the templates once.
  std::string log = SimLog();
  EXPECT_GE(Lines(log, "waveform table"), 3u);
  EXPECT_EQ(Lines(log, "ecg templates (71 bytes)"), 1u);
  EXPECT_EQ(Lines(log, "pacing capture levels 80 1000"), 1u);

  // Samples the application supplies: forty make a datagram.
  ASSERT_TRUE(m.model->UseExternalECG(true, 0, 0));
  for (int i = 0; i < 80; ++i) m.model->setExternalECGData(i * 10, 100 + i % 50, false);
  ASSERT_TRUE(WaitFor([] { return Lines(SimLog(), "ecg external: 40 samples") == 2; }, kWaitMs)) << SimLog();
  EXPECT_EQ(Lines(SimLog(), "ecg BAD"), 0u) << SimLog();
}

TEST_F(SimulatedQb, LaterBoardVersionIsRefused) {
  Running m(kVersion5Port);
  const uint32_t start = TickCount();
  EXPECT_FALSE(m.Initialize(kId, true));
  EXPECT_GE(TicksSince(start), 6000u) << "retried for the whole handshake";
}

TEST_F(SimulatedQb, CourseModelsReplyEndsTheHandshakeAtOnce) {
  Running m(kQaPort);
  const uint32_t start = TickCount();
  EXPECT_FALSE(m.Initialize(kId, true));
  EXPECT_LT(TicksSince(start), kGiveUpMs);
}

}  // namespace
