// ECG stream figures, printed for the record: synthesized datagrams built
// per second; the wire bytes per second of the 'J' tables and 'I' datagrams
// (framed) at 80 and 320 bpm against the 1920 bytes per second of the line;
// the re-send period against the time the datagram plays; and the loop's
// stall per datagram on the system clock, against the 4096-byte input queue
// the line fills meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "models/faldric/EcgDatagrams.h"
#include "tests/faldric/FaldricQBTestSupport.h"

namespace {
using namespace qb_test;
constexpr double kLineBytesPerSecond = 1920.0;  // 19200 baud, 10 bits a byte
constexpr double kInputQueueBytes = 4096.0;
constexpr uint32_t kStreamSeconds = 60;
constexpr uint32_t kDispatchEveryMs = 10;
constexpr int kBuilds = 20000;
constexpr int kStalls = 5;

// STX, the bytes (those below 0x20 escaped into two), ETX, the check, CR.
std::size_t FramedSize(const Bytes& payload) {
  uint8_t check = 0;
  std::size_t n = 3;
  for (uint8_t b : payload) {
    check ^= b;
    n += b < 0x20 ? 2 : 1;
  }
  return n + (check < 0x20 ? 2 : 1);
}

TEST(EcgStreamBench, DatagramsBuiltPerSecond) {
  for (uint8_t rhythm : {7, 101}) {
    EcgRhythmSynthesizer synth;
    synth.SelectRhythm(rhythm);
    bool lastWasSample = false;
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBuilds; ++i) bytes += ecg_wire::BuildSynthesizedEcg(synth, rhythm, 80, lastWasSample, {}).size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("ecg stream, rhythm %3d: %.0f 'I' datagrams built per second (%.0f bytes each)\n", rhythm,
                kBuilds / s, double(bytes) / kBuilds);
  }
}

class StreamBench : public Qb {};

// A minute of the manikin sending a datagram every 10 ms (the re-send's
// best case), on a clock the test moves.
TEST_F(StreamBench, WireBytesAndResendPeriodAgainstPlayTime) {
  for (uint8_t rhythm : {7, 101}) {
    ClearSent();
    ASSERT_TRUE(model->ECGRunning(rhythm, 0, 0));
    const uint32_t start = clock.now;
    std::size_t wire = 0, datagrams = 0, indexSum = 0, samplesPlayed = 0;
    std::size_t seen = 0;
    while (clock.now - start < kStreamSeconds * 1000) {
      clock.now += kDispatchEveryMs;
      Ping();
      const auto& frames = link->frames;
      for (; seen < frames.size(); ++seen) {
        const Bytes& p = frames[seen].payload;
        if (p[0] != 'J' && p[0] != 'I') continue;
        wire += FramedSize(p);
        if (p[0] == 'I' && p.size() > 4 && p[4] == ' ') {
          ++datagrams;
          indexSum += p.size() - 1;
        }
      }
    }
    samplesPlayed = datagrams * (rhythm == 7 ? 75 : 19);
    const double seconds = (clock.now - start) / 1000.0;
    const double perDatagramIndex = double(indexSum) / datagrams;
    std::printf(
        "ecg stream, rhythm %3d: %.0f wire bytes/s of 'J' and 'I' (%.0f%% of the line's %.0f); "
        "re-send every %.0f ms (write index x 10) against %.0f ms of play (samples x 10): "
        "%.2f s of ECG per second\n",
        rhythm, wire / seconds, 100.0 * wire / seconds / kLineBytesPerSecond, kLineBytesPerSecond,
        perDatagramIndex * 10.0, rhythm == 7 ? 750.0 : 190.0, samplesPlayed * 0.01 / seconds);
  }
}

// On the system clock: how long the loop is held per datagram (the 'J'
// pause and one pulse pause per QRS at systolic above 70).
TEST(EcgStreamBenchSystemClock, StallPerDatagram) {
  FakeClock stamps;  // only stamps the link's writes
  Params params;
  params._port = 7;
  auto qb = std::make_unique<faldric_test::Testable<TestableQB>>();
  qb->SetLink(std::make_unique<FakeFaldricLink>(stamps));
  qb->Attach(&params);
  for (uint8_t rhythm : {7, 101}) {
    ASSERT_TRUE(qb->ECGRunning(rhythm, 0, 0));
    double worst = 0, sum = 0;
    for (int i = 0; i < kStalls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(qb->ECGRunning(rhythm, 0, 0));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      sum += ms;
      worst = std::max(worst, ms);
    }
    const double mean = sum / kStalls;
    std::printf(
        "ecg stream, rhythm %3d: the loop is held %.1f ms per datagram (worst %.1f); the line brings %.0f bytes "
        "meanwhile, %.1f%% of the %.0f-byte input queue\n",
        rhythm, mean, worst, mean * kLineBytesPerSecond / 1000.0,
        100.0 * worst * kLineBytesPerSecond / 1000.0 / kInputQueueBytes, kInputQueueBytes);
  }
}
}  // namespace
