// Figures of the bridge-library path (ctest -L bench -V): the delay from an
// event line leaving the simulator to its record in the manikin's queue,
// and events per second into records while the simulated simulator floods.
// Anchors: one sample per 50 ms (the manikin clock's step) and the pump's
// 10 ms pause on an empty queue. Never fails for being slow.
#include <gtest/gtest.h>
#include <windows.h>

#include <SFML/Network.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/pulstrom/Pulstrom1Manikin.h"
#include "models/pulstrom/PulstromLibraryWin.h"
#include "platform/Time.h"
#include "tests/pulstrom/SimulatorIni.h"
#include "tests/support/Files.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr int kFlooding = 1;  // the run's TCP simulator
constexpr int kLines = 300;
// Gaps between lines vary, so that lines meet the pump's pause at every
// phase.
constexpr uint32_t kGapStepMs = 7;
constexpr uint32_t kGapSpreadMs = 23;
constexpr uint32_t kRecordBoundMs = 2000;
constexpr uint32_t kFloodMs = 3000;
constexpr uint32_t kWaitMs = 10000;
constexpr char kGreeting[] = "TYPE CORVIT\nEV 1036 0\n";
constexpr char kSample[] = "EV 1122 500\n";

struct Running {
  Params params;
  Pulstrom1Manikin* manikin = nullptr;  // owned by params
  bool Start() {
    manikin = new Pulstrom1Manikin(LoadPulstromLibrary());
    params._manikin = manikin;
    if (!manikin->Initialize(&params, 1, true)) return false;
    params.setContinue();
    return manikin->StartComm(false) && manikin->CompSamplingOn();
  }
  ~Running() {
    if (manikin) manikin->Terminate();
  }
};

// The simulator's side played by the test, so that both ends of the delay
// are on one clock.
TEST(PulstromBench, LineToRecordDelay) {
  ScopedScratchDir scratch;
  sf::TcpListener listener;
  ASSERT_EQ(listener.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost), sf::Socket::Done);
  WriteIni("[Simulator]\r\nPort=" + std::to_string(listener.getLocalPort()) + "\r\n");
  sf::TcpSocket simulator;
  std::thread greeter([&] {
    if (listener.accept(simulator) != sf::Socket::Done) return;
    char hello[16];
    std::size_t got = 0;
    simulator.receive(hello, sizeof hello, got);
    simulator.send(kGreeting, sizeof kGreeting - 1);
  });
  Running running;
  const bool started = running.Start();
  greeter.join();
  ASSERT_TRUE(started);
  DrainAll(*running.manikin);

  std::vector<double> delays;
  for (int i = 0; i < kLines; ++i) {
    SleepMs(1 + (static_cast<uint32_t>(i) * kGapStepMs) % kGapSpreadMs);
    const double sent = NowMs();
    ASSERT_EQ(simulator.send(kSample, sizeof kSample - 1), sf::Socket::Done);
    while (running.manikin->PendingCount() == 0 && NowMs() - sent < kRecordBoundMs) SwitchToThread();
    delays.push_back(NowMs() - sent);
    DrainAll(*running.manikin);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  event line to record in the queue, %d lines: median %.2f ms, 95%% %.2f ms, worst %.2f ms "
              "(the pump pauses 10 ms on an empty queue)\n",
              kLines, delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  EXPECT_LT(delays.back(), kRecordBoundMs);
}

TEST(PulstromBench, FloodIntoRecords) {
  ScopedScratchDir scratch;
  WriteIniFor(kFlooding);
  Running running;
  ASSERT_TRUE(running.Start());
  // Until the flood runs, then for a fixed time.
  ASSERT_TRUE(WaitFor([&] { return !DrainAll(*running.manikin).empty(); }, kWaitMs));
  uint64_t depths = 0, records = 0;
  const double start = NowMs();
  while (NowMs() - start < kFloodMs) {
    for (const ManikinData& d : DrainAll(*running.manikin)) {
      ++records;
      depths += d.msgid == QX_DEPTH;
    }
    SleepMs(1);
  }
  const double seconds = (NowMs() - start) / 1000.0;
  std::printf("  flood: %.0f events/s into records (%.0f records/s; one sample per 50 ms is 20 events/s)\n",
              static_cast<double>(depths) / seconds, static_cast<double>(records) / seconds);
  EXPECT_GT(depths, 0u);
}

}  // namespace
