// The course model against the simulated manikin, which was written on its
// own from the wire bytes: handshake, the sample stream, version, limits;
// and simulated manikins whose frames are all faulty post nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/FaldricQA.h"
#include "platform/Time.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kWaitMs = 10000;
// The simulator on the far end of each: a good one, then one per fault.
constexpr uint32_t kGoodPort = 51;
constexpr uint32_t kFaultyPorts[] = {53, 55, 120};

constexpr int32_t kId = 9;

// The course model on the simulator's port.
struct Running : faldric_test::Running<FaldricQA> {
  explicit Running(uint32_t port) : faldric_test::Running<FaldricQA>(port, kWaitMs) {}
};

class SimulatedQa : public ::testing::Test {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }
};

TEST_F(SimulatedQa, IsFoundStreamsAndAnswersCommands) {
  Running m(kGoodPort);
  ASSERT_TRUE(m.Open(kId, true));
  // Keep-alives arrive every 500 ms.
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_PING) >= 2; }));

  ASSERT_TRUE(m.model->CompSamplingOn());
  ASSERT_TRUE(m.model->VentSamplesOn());
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_DEPTH) >= 100 && m.Count(QX_VENT) >= 100; }));
  // With compression sampling on, depths step the clock by 20 ms and the
  // ventilation samples carry it.
  std::vector<int32_t> depthTimes;
  for (const ManikinData& d : m.seen) {
    EXPECT_EQ(d.manikinid, kId);
    if (d.msgid == QX_DEPTH) depthTimes.push_back(d.timestamp);
  }
  for (std::size_t i = 1; i < depthTimes.size(); ++i) EXPECT_EQ(depthTimes[i] - depthTimes[i - 1], 20);
  EXPECT_TRUE(std::any_of(m.seen.begin(), m.seen.end(),
                          [](const ManikinData& d) { return d.msgid == QX_DEPTH && d.data > 30; }));
  for (std::size_t i = 0; i + 2 < m.seen.size(); ++i) {
    if (m.seen[i].msgid != QX_VENT_LUNG1) continue;
    ASSERT_EQ(m.seen[i + 1].msgid, QX_VENT_LUNG2);
    ASSERT_EQ(m.seen[i + 2].msgid, QX_VENT);
    EXPECT_EQ(m.seen[i + 2].data, m.seen[i].data + m.seen[i + 1].data);
  }
  ASSERT_TRUE(m.model->CompSamplingOff());
  ASSERT_TRUE(m.model->VentSamplesOff());

  // The version: '3' '1' '0' after 'F' '2'.
  m.seen.clear();
  ASSERT_TRUE(m.model->RequestVersion());
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_VERSION) >= 2; }));

  // Limits: the poll brought the stored block; a new one is stored and
  // reported back.
  int32_t v[6] = {};
  ASSERT_TRUE(m.model->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
  EXPECT_EQ(v[0], 300);
  EXPECT_EQ(v[3], 30);
  ASSERT_TRUE(m.model->SetLimits(350, 450, 900, 35, 45, 65));
  ASSERT_TRUE(WaitFor(
      [&] {
        m.model->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[0] == 350;
      },
      kWaitMs));
  EXPECT_EQ((std::vector<int32_t>(v, v + 6)), (std::vector<int32_t>{350, 450, 900, 35, 45, 65}));
}

TEST_F(SimulatedQa, FaultyFramesPostNothing) {
  std::vector<std::unique_ptr<Running>> faulty;
  for (uint32_t port : kFaultyPorts) {
    faulty.push_back(std::make_unique<Running>(port));
    ASSERT_TRUE(faulty.back()->Open(kId, false)) << port;
  }
  // Ten keep-alive periods.
  SleepMs(5000);
  for (std::size_t i = 0; i < faulty.size(); ++i) {
    faulty[i]->Take();
    EXPECT_TRUE(faulty[i]->seen.empty()) << kFaultyPorts[i] << ": " << faulty[i]->seen.size() << " records";
  }
}

TEST_F(SimulatedQa, BadReplyFailsTheHandshake) {
  Running m(kFaultyPorts[0]);
  EXPECT_FALSE(m.Open(kId, true));
  m.model = nullptr;
}

}  // namespace
