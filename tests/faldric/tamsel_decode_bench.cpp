// The link box's decoding alone (printed; ctest -L bench -V shows it):
// framed 'K', 'w' and 'Z' groups through its receive state, its groups and
// its adult adapter; and the calibration of one breath over a ten-point
// factor list. The line carries 384 'K', about 175 'w' or 27 'Z' a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "models/faldric/Tamsel.h"
#include "tests/faldric/FaldricTestSupport.h"

namespace {
using namespace faldric_test;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using TamselDecode = OnFakeLink<Tamsel>;

TEST_F(TamselDecode, MixedGroupsPerSecond) {
  model->SetFirstDone(true);
  ASSERT_TRUE(model->CreateModelAdapter(' '));
  Bytes pairs(43, 0x20);
  pairs[0] = 'Z';
  Bytes wire;
  for (const Bytes& g : {Bytes{'K'}, Bytes{'w', 0x2C, 0x01, 0xC8, 0x00}, pairs}) {
    Bytes f = Framed(g);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  Records();
  const auto start = Clock::now();
  std::size_t records = 0;
  for (int i = 0; i < kRounds; ++i) {
    model->FeedRaw(wire);
    records += Records().size();
  }
  const double s = Seconds(start);
  std::printf("  link box decoding 'K', 'w', 'Z' in turn: %.0f groups/s (%.1f MB/s of frames, %.0f records/s)\n",
              3.0 * kRounds / s, static_cast<double>(wire.size()) * kRounds / s / 1e6,
              static_cast<double>(records) / s);
  EXPECT_EQ(records, static_cast<std::size_t>(kRounds) * (1 + 3 + 10));
}

TEST(TamselCalibration, BreathsPerSecondOverTenFactors) {
  FactorList ten;
  for (int32_t v = 1200; v >= 300; v -= 100) ten.push_back({1.0 + v / 10000.0, 0, v, v / 2});
  const auto start = Clock::now();
  int64_t sum = 0;
  for (int i = 0; i < 1000000; ++i) {
    sum += model_adapter::ScaleVentilation(static_cast<uint16_t>(100 + i % 200), 100, ten).total;
  }
  const double s = Seconds(start);
  std::printf("  calibration over a ten-point list: %.0f breaths/s\n", 1000000 / s);
  EXPECT_GT(sum, 0);
}

}  // namespace
