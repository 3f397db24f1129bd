// Figures of the link box (printed; ctest -L bench -V shows them): the
// handshake with a model, alone and failing; groups per second from a
// flooding simulator through the process loop into getManikinDatasEx;
// group-to-record delay idle and with an ECG running; and the driver's own
// output in bytes per second against the 1920 B/s line.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/Tamsel.h"
#include "platform/Time.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/FarManikin.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
// The box opens kFarEndPort while the test's own FarManikin stands for kFarEndFar, the other end
// of that cable.
constexpr uint32_t kModelPort = 122, kAlonePort = 124, kFarEndPort = 126, kFarEndFar = 127, kFloodPort = 120;
constexpr uint32_t kFloodMs = 5000;
constexpr uint32_t kOutputMs = 10000;
constexpr int kDelayGroups = 100;
// At this rate the 384 'K' a second quoted in the flood test come to 5 bytes on the line for each
// one, 1920 / 384.
constexpr double kLineBytesPerSecond = 1920.0;
constexpr uint8_t kEcgRhythm = 7;

using Box = faldric_test::SerialModel<Tamsel>;

class TamselBench : public ::testing::Test {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }
  // Builds a new box for each call, so no state of the box object passes from one handshake to the
  // next. The clock stops before the name is read and the model terminated, which keeps teardown
  // out of the figure. Terminate is called after a failed Initialize too.
  double Handshake(uint32_t port, bool* found, std::string* type) {
    Box box(port);
    const double start = NowMs();
    *found = box.model->Initialize(&box.params, 1, true);
    const double took = NowMs() - start;
    *type = box.model->getType();
    box.model->Terminate();
    return took;
  }
};

TEST_F(TamselBench, Handshakes) {
  bool found = false;
  std::string type;
  double ms = Handshake(kModelPort, &found, &type);
  EXPECT_TRUE(found);
  std::printf("  handshake with a model: %.0f ms (%s)\n", ms, type.c_str());
  ms = Handshake(kAlonePort, &found, &type);
  EXPECT_TRUE(found);
  std::printf("  handshake of a box alone: %.0f ms (%s)\n", ms, type.c_str());
  FarManikin silent(kFarEndFar);
  ms = Handshake(kFarEndPort, &found, &type);
  EXPECT_FALSE(found);
  std::printf("  handshake failing on a silent port: %.0f ms\n", ms);
}

TEST_F(TamselBench, FloodIntoClientDrain) {
  // A flooded line leaves no room for a handshake's replies: opened
  // without it, its adult model named by hand.
  Box box(kFloodPort);
  ASSERT_TRUE(box.model->Initialize(&box.params, 1, false));
  ASSERT_TRUE(box.model->CreateModelAdapter(' '));
  ASSERT_TRUE(box.Run());
  // Declared before the COM pointer, so that an ASSERT that leaves the test early still releases
  // the object while the apartment exists.
  ScopedApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  auto shared = std::make_shared<ManikinLink>(box.model);
  com::ComPtr<IVantrelManikin> object;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(shared, object.Put()));
  // Lets the flood get going, then discards what has queued up, so that the backlog is not counted
  // as throughput.
  SleepMs(300);
  DrainAll(*box.model);
  uint64_t records = 0, pings = 0, breaths = 0, pairs = 0;
  const double start = NowMs();
  while (NowMs() - start < kFloodMs) {
    SAFEARRAY* array = nullptr;
    long size = 0;
    ASSERT_HRESULT_SUCCEEDED(object->getManikinDatasEx(&array, &size));
    IdlManikinData* data = nullptr;
    // Locks the array for reading. It has to be unlocked before SafeArrayDestroy, which refuses a
    // locked array; the destroy sits outside this block so that an empty array is freed as well.
    if (array && size > 0 && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
      for (long i = 0; i < size; ++i) {
        pings += data[i].msgid == QX_PING ? 1 : 0;
        breaths += data[i].msgid == QX_VENT ? 1 : 0;
        pairs += data[i].msgid == QX_MSG_1125 ? 1 : 0;
      }
      SafeArrayUnaccessData(array);
    }
    if (array) SafeArrayDestroy(array);
    if (size > 0) records += static_cast<uint64_t>(size);
    if (size < 400) SleepMs(2);
  }
  const double seconds = (NowMs() - start) / 1000.0;
  // One 'Z' group yields ten QX_MSG_1125 records, hence the division: 100 pings, 20 breaths and 50
  // such records in 5 s are 125 groups, 25 a second. The elapsed time is measured because the loop
  // can overrun kFloodMs.
  const double groups = (static_cast<double>(pings + breaths) + static_cast<double>(pairs) / 10.0) / seconds;
  std::printf("  flood through the loop into getManikinDatasEx: %.0f groups/s (%.0f 'K', %.0f 'w', %.0f 'Z' a "
              "second), %.0f records/s; the line carries 384 'K', about 175 'w' or 27 'Z' a second\n",
              groups, static_cast<double>(pings) / seconds, static_cast<double>(breaths) / seconds,
              static_cast<double>(pairs) / 10.0 / seconds, static_cast<double>(records) / seconds);
  // Teardown runs from the outside in: the client object, then the link it was created on, then
  // the model behind that link.
  object.Reset();
  shared->Detach();
  box.model->Terminate();
  EXPECT_GT(records, 0u);
}

TEST_F(TamselBench, GroupToRecordDelayAndOutput) {
  FarManikin farEnd(kFarEndFar);
  ASSERT_TRUE(farEnd.Open());
  Box box(kFarEndPort);
  ASSERT_TRUE(box.model->Initialize(&box.params, 1, false));
  ASSERT_TRUE(box.model->CreateModelAdapter(' '));
  ASSERT_TRUE(box.Run());
  ASSERT_TRUE(farEnd.Write({'K'}));  // the first good datagram only marks the link as up
  SleepMs(200);
  DrainAll(*box.model);
  auto delays = [&](const char* what) {
    std::vector<double> d;
    for (int i = 0; i < kDelayGroups; ++i) {
      // Empties the queue so that a QX_VENT left from the round before is not taken for this
      // one's.
      DrainAll(*box.model);
      ASSERT_TRUE(farEnd.Write({'w', 0x2C, 0x01, 0xC8, 0x00}));
      // Taken after Write returns, so the time spent inside Write is not part of the delay.
      const double written = NowMs();
      bool seen = false;
      while (!seen) {
        ASSERT_LT(NowMs() - written, 3000.0);
        ManikinData r;
        while (box.model->PopRecord(&r)) seen = seen || r.msgid == QX_VENT;
        // Yields without sleeping, since a sleep of a millisecond or more would show up in the
        // delay being measured.
        if (!seen) SwitchToThread();
      }
      d.push_back(NowMs() - written);
      SleepMs(30);
    }
    std::sort(d.begin(), d.end());
    std::printf("  group-to-record delay, %s, over %d 'w' groups: median %.2f ms, worst %.2f ms (the "
                "ventilation step is 32 ms)\n",
                what, kDelayGroups, d[d.size() / 2], d.back());
  };
  delays("idle");
  ASSERT_TRUE(box.model->ECGRunning(kEcgRhythm, 0, 0));
  delays("ECG rhythm 7 running");

  // What the driver writes while the box sends its keep-alive every 250 ms
  // and rhythm 7 runs: ECG datagrams, polls, the UMA probe.
  farEnd.Clear();
  const double start = NowMs();
  while (NowMs() - start < kOutputMs) {
    farEnd.Write({'K'});
    SleepMs(250);
  }
  // For example, 4800 bytes in 10 s are 480 B/s, a quarter of the line.
  const double rate = static_cast<double>(farEnd.BytesRead()) / ((NowMs() - start) / 1000.0);
  std::printf("  driver output with rhythm 7 running: %.0f B/s (%.0f%% of the %.0f B/s line)\n", rate,
              100.0 * rate / kLineBytesPerSecond, kLineBytesPerSecond);
  box.model->Terminate();
}

}  // namespace
