// The three drivers against their simulated devices, which were written on
// their own from the wire bytes: start-up, the streamed records, the
// application's requests, a second start-up on a device that streams (as
// getManikin does after a detection), and a USB stream with faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/mimlet/Mimlet.h"
#include "models/mimletusb/MimletUsb.h"
#include "platform/Time.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kMimletPort = 144, kGarvelPort = 146, kUsbPort = 148, kUsbFaultsPort = 150;
constexpr uint32_t kBaud = 9600;
constexpr uint32_t kWaitMs = 15000;
constexpr uint32_t kDrainPollMs = 20;

template <class Model>
class Simulated {
 public:
  explicit Simulated(uint32_t port, bool keepSettings = false) {
    gDetectContinue = true;
    params._port = port;
    params._speed = kBaud;
    params._keepSettings = keepSettings;
    params._manikin = model;
  }
  ~Simulated() {
    model->Terminate();
    gDetectContinue = false;
  }
  bool Start(bool checkVersion = true) {
    if (!model->Initialize(&params, 7, checkVersion)) return false;
    params.setContinue();
    return model->StartComm(false);
  }
  // Drains records into seen until pred holds over them or the wait ends.
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return WaitFor(
        [&] {
          for (const ManikinData& d : DrainAll(*model)) seen.push_back(d);
          return pred();
        },
        ms, kDrainPollMs);
  }
  std::size_t Count(int32_t msgid) const {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) { return d.msgid == msgid; }));
  }
  bool Has(int32_t msgid, int32_t data) const {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const ManikinData& d) { return d.msgid == msgid && d.data == data; });
  }
  int32_t Max(int32_t msgid) const {
    int32_t m = -1;
    for (const ManikinData& d : seen) {
      if (d.msgid == msgid) m = std::max(m, d.data);
    }
    return m;
  }

  Params params;
  Model* model = new Model();  // owned by params
  std::vector<ManikinData> seen;
};

TEST(SimulatedMimlet, StreamsBreathsThenCompressionsAndAnswersRequests) {
  Simulated<Mimlet> m(kMimletPort);
  ASSERT_TRUE(m.Start());
  EXPECT_STREQ(m.model->getType(), "MIMLET");
  ASSERT_TRUE(m.Until([&] { return m.Max(QX_VENT) >= 20 && m.Max(QX_DEPTH) >= 30 && m.Count(QX_PING) >= 10; }));
  EXPECT_LE(m.Max(QX_DEPTH), 52);
  EXPECT_LE(m.Max(QX_VENT), 92);
  EXPECT_GE(m.Count(QX_AIRWAY), 1u);
  for (const ManikinData& d : m.seen) EXPECT_EQ(d.manikinid, 7);
  // Ticks advance the manikin clock in real time.
  std::vector<int32_t> ticks;
  for (const ManikinData& d : m.seen) {
    if (d.msgid == QX_PING) ticks.push_back(d.timestamp);
  }
  EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  EXPECT_GT(ticks.back(), ticks.front());

  EXPECT_TRUE(m.model->RequestVersion());
  ASSERT_TRUE(m.Until([&] { return m.Has(QX_VERSION, 0x30); }));
  EXPECT_TRUE(m.model->MarkEvent(mimlet::MARK_CAL_SET_1));
  m.model->SetMetricConversion(false);
  EXPECT_TRUE(m.model->CompSamplingOn());
}

TEST(SimulatedMimlet, StartsAgainWhileTheDeviceStreams) {
  Simulated<Mimlet> m(kMimletPort);
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_PING) >= 5; }));
  m.model->Terminate();
  SleepMs(500);  // the device streams on meanwhile
  m.seen.clear();
  ASSERT_TRUE(m.Start(false));
  ASSERT_TRUE(m.Until([&] { return m.Count(QX_PING) >= 5; }));
}

TEST(SimulatedGarvel, StreamsLungsAndStatus) {
  Simulated<Garvel> g(kGarvelPort);
  ASSERT_TRUE(g.Start());
  EXPECT_STREQ(g.model->getType(), "GARVEL");
  ASSERT_TRUE(g.Until([&] {
    return g.Max(QX_VENT_LUNG1) >= 300 && g.Max(QX_VENT_LUNG2) >= 300 && g.Count(QX_AIRWAY) >= 1 &&
           g.Count(QX_PING) >= 5;
  }));
  EXPECT_EQ(g.Count(QX_DEPTH), 0u);
  EXPECT_TRUE(g.model->RequestVersion());
  ASSERT_TRUE(g.Until([&] { return g.Has(QX_VERSION, 0x3F); }));
}

// The driver's own trace lines, for a start-up that failed.
std::string DriverLines(const std::string& trace) {
  std::string out;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    if (line.find("MIMLET") != std::string::npos || line.find("Serial") != std::string::npos) out += line + "\n";
    at = end + 1;
  }
  return out;
}

TEST(SimulatedMimletUsb, StreamsCalibratedRecordsAndStartsAgain) {
  ScopedTrace trace;
  Simulated<MimletUsb> u(kUsbPort, true);
  ASSERT_TRUE(u.Start()) << DriverLines(trace.Text());
  EXPECT_STREQ(u.model->getType(), "MIMLETUSB");
  ASSERT_TRUE(u.Until([&] { return u.Max(QX_VENT) >= 15 && u.Max(QX_DEPTH) >= 25 && u.Count(QX_HAND_POSITION) >= 1; }));
  EXPECT_EQ(u.Count(QX_PING), u.Count(QX_DEPTH));
  EXPECT_LE(u.Max(QX_DEPTH), 50);
  EXPECT_TRUE(u.model->MarkEvent(mimletusb::MARK_DEVICE_INFO));
  ASSERT_TRUE(u.Until([&] { return u.Has(QX_DEVICE_INFO_BASE, 0x0100) && u.Has(QX_DEVICE_INFO_BASE + 7, 573); }));
  EXPECT_TRUE(u.model->MarkEvent(mimletusb::MARK_DEVICE_COMMAND_FIRST));

  u.model->Terminate();
  u.seen.clear();
  ASSERT_TRUE(u.Start(false));
  ASSERT_TRUE(u.Until([&] { return u.Count(QX_PING) >= 20; }));
  EXPECT_EQ(u.model->ErrorText(), "");
}

TEST(SimulatedMimletUsb, StartsAgainAfterADetectionClosedIt) {
  ScopedTrace trace;
  Simulated<MimletUsb> u(kUsbPort, true);
  // As a detection leaves it: started, not read, stopped and closed.
  ASSERT_TRUE(u.model->Initialize(&u.params, 7, true));
  u.model->Terminate();
  SleepMs(3000);
  ASSERT_TRUE(u.Start(false)) << DriverLines(trace.Text());
  ASSERT_TRUE(u.Until([&] { return u.Count(QX_PING) >= 20; }));
}

TEST(SimulatedMimletUsb, FramesWithFaultsAreAbsorbed) {
  ScopedTrace trace;
  Simulated<MimletUsb> u(kUsbFaultsPort, true);
  ASSERT_TRUE(u.Start()) << DriverLines(trace.Text());
  ASSERT_TRUE(u.Until([&] { return u.Count(QX_MSG_1152) >= 3 && u.Count(QX_DEPTH) >= 50; }));
  EXPECT_EQ(u.model->State() == MimletUsbProtocol::kError, false);
}

}  // namespace
