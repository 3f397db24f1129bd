// Figures of the Tolva driver: records per second into a client's drain,
// the delay from a CPR packet's read to its depth record, the pump's top
// rate, a file operation's framing and the name listing, and replayed lines
// per second. Printed, never failed for being slow.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "links/UsbLibrary.h"
#include "models/tolva/Tolva.h"
#include "platform/Time.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/tolva/FakeTolva.h"

namespace {

constexpr uint32_t kDrainSeconds = 5;
constexpr int kLines = 40;
constexpr int kPairsPerLine = 5;
constexpr uint32_t kLineGapMs = 100;
constexpr int kBurstSamples = 1000;
constexpr int kReplayLines = 400;
constexpr int kFileOps = 5;

// The pump thread's loop around a manikin without a link.
class Pump {
 public:
  explicit Pump(FakeTolva& m) : _thread([this, &m] {
      while (!_stop) {
        m.PumpStep(TickCount());
        SleepMs(tolva::kPumpStepMs);
      }
    }) {}
  ~Pump() {
    _stop = true;
    _thread.join();
  }

 private:
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

std::string CprLine(int pairs) {
  std::string line = "1,CPR,\x01 ";
  for (int i = 0; i < pairs; ++i) line += "\x40\x30";
  return line;
}

TEST(TolvaBench, PumpDelayRateAndReplay) {
  FakeTolva m;
  m.SetSampling(true);
  Pump pump(m);
  // Delay: a line of five pairs every 100 ms; the first depth record of each
  // line is timed from the line's parse.
  std::vector<double> delays;
  const std::string line = CprLine(kPairsPerLine);
  for (int i = 0; i < kLines; ++i) {
    const double read = NowMs();
    m.Line(line);
    ManikinData d;
    int depths = 0;
    double first = 0;
    while (depths < kPairsPerLine && NowMs() - read < 1000) {
      while (m.PopRecord(&d)) {
        if (d.msgid == QX_DEPTH && depths++ == 0) first = NowMs();
      }
      SleepMs(1);
    }
    if (first > 0) delays.push_back(first - read);
    SleepMs(kLineGapMs);
  }
  std::sort(delays.begin(), delays.end());
  ASSERT_FALSE(delays.empty());
  std::printf("Tolva CPR packet to its 1028 record: median %.1f ms, worst %.1f ms (%zu lines)\n",
              delays[delays.size() / 2], delays.back(), delays.size());

  // Top rate: a burst of samples, one per pump step.
  for (int i = 0; i < kBurstSamples / 25; ++i) m.Line(CprLine(25));
  const double start = NowMs();
  int depths = 0;
  ManikinData d;
  while (depths < kBurstSamples && NowMs() - start < 30000) {
    while (m.PopRecord(&d)) depths += d.msgid == QX_DEPTH;
    SleepMs(2);
  }
  std::printf("Tolva pump top rate: %.0f samples/s (%d samples)\n", depths * 1000.0 / (NowMs() - start), depths);

  // Replay: one line per step.
  std::string log;
  for (int i = 0; i < kReplayLines; ++i) log += std::to_string(i) + ",SHA\n";
  log += "999,<STOP>\n";
  const double replayStart = NowMs();
  m.StartReplay(std::vector<uint8_t>(log.begin(), log.end()));
  while (m.Replaying() && NowMs() - replayStart < 30000) SleepMs(5);
  std::printf("Tolva replay: %.0f lines/s (%d lines)\n", (kReplayLines + 1) * 1000.0 / (NowMs() - replayStart),
              kReplayLines + 1);
}

TEST(TolvaBench, RecordsToADrainAndFileFraming) {
  const KriUsbApi* api = UsbLibrary::Shared();
  ASSERT_NE(api, nullptr);
  KRIUSB_LIST list = api->USBGetDeviceList();
  ASSERT_NE(list, nullptr);
  KRIUSB_DEVICE device = nullptr;
  ASSERT_EQ(api->USBOpenDevice(list, 0, &device), 0u);
  api->USBReleaseDeviceList(list);
  Params params;
  auto* tolva = new Tolva(0);
  params._manikin = tolva;
  params._usbDevice = device;
  ASSERT_TRUE(tolva->Initialize(&params, 0, true));
  params.setContinue();
  ASSERT_TRUE(tolva->StartComm(false));
  tolva->CompSamplingOn();
  SleepMs(1000);
  DrainAll(*tolva);
  const double start = NowMs();
  std::size_t records = 0;
  while (NowMs() - start < kDrainSeconds * 1000.0) {
    records += DrainAll(*tolva).size();
    SleepMs(20);
  }
  std::printf("Tolva records into a client's drain: %.0f records/s\n", records * 1000.0 / (NowMs() - start));

  std::vector<double> framing;
  for (int i = 0; i < kFileOps; ++i) {
    const double t = NowMs();
    EXPECT_TRUE(tolva->ReadFileList());
    // The names a listing then reads.
    for (int k = 0; k < 40 && tolva->GetLogName(k) != nullptr; ++k) {
    }
    framing.push_back(NowMs() - t);
  }
  std::sort(framing.begin(), framing.end());
  std::printf("Tolva file list with its framing (GetLogNamesEx): median %.0f ms, worst %.0f ms\n",
              framing[framing.size() / 2], framing.back());
  tolva->Terminate();
}

}  // namespace
