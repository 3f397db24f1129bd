// The driver against the simulated manikin, which was written on its own
// from the wire protocol: start-up, sampling, the AED trainer, limits,
// remote control and a whole log download.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/vorm/Vorm.h"
#include "platform/Time.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kBaud = 19200;
constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kDrainPollMs = 20;

class SimulatedVorm : public ::testing::Test {
 protected:
  void Open(uint32_t port) {
    gDetectContinue = true;
    params._port = port;
    params._speed = kBaud;
    vorm = new Vorm();
    params._manikin = vorm;
    ASSERT_TRUE(vorm->Initialize(&params, 9, true));
    params.setContinue();
    ASSERT_TRUE(vorm->StartComm(false));
  }
  void TearDown() override {
    if (vorm) vorm->Terminate();
    gDetectContinue = false;
  }

  // Drains records into seen until pred holds over them or the wait ends.
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return WaitFor(
        [&] {
          for (const ManikinData& d : DrainAll(*vorm)) seen.push_back(d);
          return pred();
        },
        ms, kDrainPollMs);
  }
  std::size_t Count(int32_t msgid, bool fromlog = false) const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) {
      return d.msgid == msgid && (d.fromlog == kVariantTrue) == fromlog;
    }));
  }
  bool Has(int32_t msgid, int32_t data) const {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const ManikinData& d) { return d.msgid == msgid && d.data == data; });
  }

  Params params;
  Vorm* vorm = nullptr;  // owned by params
  std::vector<ManikinData> seen;
};

TEST_F(SimulatedVorm, StreamsSamplesAndAedStatesAndAnswersCommands) {
  Open(25);
  EXPECT_FALSE(vorm->SlowSend());
  // The ping exchange runs by itself.
  ASSERT_TRUE(Until([&] { return Count(QX_PING) >= 5; }));

  ASSERT_TRUE(vorm->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 100 && Count(QX_AEDT_STARTED) >= 1; }));
  // Depth samples are 20 ms apart on the manikin clock, each volume 20 ms
  // after its depth.
  std::vector<int32_t> depthTimes;
  for (const ManikinData& d : seen) {
    if (d.msgid == QX_DEPTH) depthTimes.push_back(d.timestamp);
    EXPECT_EQ(d.manikinid, 9);
    EXPECT_EQ(d.fromlog, kVariantFalse);
  }
  for (std::size_t i = 1; i < depthTimes.size(); ++i) EXPECT_EQ(depthTimes[i] - depthTimes[i - 1], 20);
  EXPECT_GE(Count(QX_VENT), 100u);
  EXPECT_GE(Count(QX_MSG_1092), 1u);
  EXPECT_GE(Count(QX_AEDT_ON), 1u);

  ASSERT_TRUE(vorm->AEDStatus());
  ASSERT_TRUE(Until([&] { return Count(QX_AEDT_ELECTRODES) >= 1 && Count(QX_AEDT_ON_TIME) >= 1; }));
  EXPECT_GE(Count(QX_AEDT_SCENARIO), 1u);

  ASSERT_TRUE(vorm->AEDRemotePlayScenario());
  ASSERT_TRUE(Until([&] { return Has(QX_REM_CONTROL, 0x13); }));

  ASSERT_TRUE(vorm->SetLimits(40, 60, 80, 20, 40, 55));
  int32_t v[3] = {}, c[3] = {};
  ASSERT_TRUE(Until([&] {
    vorm->GetLimits(&v[0], &v[1], &v[2], &c[0], &c[1], &c[2]);
    return v[0] == 40;
  }));
  EXPECT_EQ((std::vector<int32_t>{v[0], v[1], v[2], c[0], c[1], c[2]}),
            (std::vector<int32_t>{40, 60, 80, 20, 40, 55}));
  ASSERT_TRUE(vorm->CompSamplingOff());
}

TEST_F(SimulatedVorm, DownloadsTheWholeLog) {
  Open(25);
  ASSERT_TRUE(vorm->LogDownloadStart());
  ASSERT_TRUE(Until([&] { return Has(QX_LOG_RAW, 240) && Count(QX_LOG_END, true) == 1; }, 30000));
  EXPECT_TRUE(Has(QX_LOG_RAW, 255));
  EXPECT_GT(Count(QX_DEPTH, true), 30u);
  EXPECT_EQ(Count(QX_LOG_PAUSED, true), 1u);
  EXPECT_TRUE(Has(QX_LOG_PAUSED, 5000));
  EXPECT_GE(Count(QX_CALLED_HELP, true), 1u);
  EXPECT_GE(Count(QX_DEFIB_SHOCK, true), 1u);
  EXPECT_GE(Count(QX_ECG_RUNNING, true), 2u);
  // Logged samples are 40 ms apart on the log's clock.
  std::vector<int32_t> times;
  for (const ManikinData& d : seen) {
    if (d.msgid == QX_DEPTH && d.fromlog == kVariantTrue) times.push_back(d.timestamp);
  }
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times[0], 0);
  EXPECT_EQ(times[1] - times[0], 40);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // A second download starts on a clock of its own.
  seen.clear();
  ASSERT_TRUE(vorm->LogDownloadStart());
  ASSERT_TRUE(Until([&] { return Count(QX_LOG_END, true) == 1; }, 30000));
  EXPECT_TRUE(Has(QX_LOG_RAW, 255));
}

TEST_F(SimulatedVorm, Firmware13IsPaced) {
  Open(27);
  EXPECT_TRUE(vorm->SlowSend());
  ASSERT_TRUE(vorm->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 20; }));
}

}  // namespace
