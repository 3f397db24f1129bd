// Synthesizer figures, printed for the record: samples per second of each
// generator against the 100 samples per second the manikin plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "models/faldric/EcgRhythmSynthesizer.h"

namespace {
constexpr double kPlayedPerSecond = 100.0;
// Per generator, about five and a half hours of playing: 2,000,000 / 100 = 20,000 s.
constexpr int kSamples = 2'000'000;

TEST(EcgSynthBench, SamplesPerSecondPerGenerator) {
  struct Case { const char* generator; uint16_t id; };
  EcgRhythmSynthesizer s;
  unsigned sink = 0;
  for (const Case c : {Case{"plain (7, Normal Sinus 80)", 7}, {"plain with table (105, Atrial Fib.)", 105},
                       {"unifocal (20, PVC 60)", 20}, {"premature (65, PAC 60)", 65},
                       {"multifocal (50, PVC 60)", 50}, {"coupled (35, PVC 60)", 35},
                       {"playback (146, Ventr.Fib.)", 146}}) {
    s.SelectRhythm(c.id);
    // The clock starts after the selection, so only NextSample and Sample are timed, with the loop
    // around them.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
      s.NextSample();
      sink += s.Sample();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = kSamples / seconds;
    std::printf("ecg synthesizer, %-36s %12.0f samples/s (%.0fx the %g played per second)\n", c.generator, rate,
                rate / kPlayedPerSecond, kPlayedPerSecond);
  }
  // Using the sum keeps the sampling loop from being optimized away. Fourteen million samples of
  // at most 255 add up to 3.57 billion, which fits 32 bits, so it cannot wrap to 0.
  EXPECT_NE(sink, 0u);
}
}  // namespace
