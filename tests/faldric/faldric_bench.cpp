// Figures of the course model (printed; ctest -L bench -V shows them):
// open to found against the simulator, the cost of a silent port per probe
// above and on COM1 to COM4, the simulator's 20 ms stream into a client's
// getManikinDatasEx with its wire bytes, and the frame-to-record delay.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/FaldricQA.h"
#include "platform/Time.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/FarManikin.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
constexpr uint32_t kSimPort = 122;       // the simulated course model on COM123
constexpr uint32_t kSilentHighPort = 124;
constexpr uint32_t kSilentLowPort = 4;   // nothing on COM3
constexpr uint32_t kDelayPort = 126, kDelayFarPort = 127;
constexpr uint32_t kStreamMs = 5000;
constexpr int kDelayFrames = 200;
constexpr double kLineBytesPerSecond = 1920.0;  // 19200 baud, 10 bits a byte

// Counts the bytes the process loop hands over.
class CountingQA : public FaldricQA {
 public:
  bool HandleData(uint8_t byte, int32_t unused) override {
    ++bytes;
    return FaldricQA::HandleData(byte, unused);
  }
  std::atomic<uint64_t> bytes{0};
};

using Link = faldric_test::SerialModel<FaldricQA>;

class FaldricBench : public ::testing::Test {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }

  // A probe as detection runs it on a port with nothing attached: the
  // model is made, tried and deleted.
  void SilentProbe(uint32_t port, const char* what) {
    const double start = NowMs();
    bool found;
    double tried;
    {
      Link link(port, new FaldricQA());
      found = link.model->Initialize(&link.params, 1, true);
      tried = NowMs() - start;
    }
    EXPECT_FALSE(found);
    std::printf("  silent port %s: %.0f ms to give up, %.0f ms with the model's deletion\n", what, tried,
                NowMs() - start);
  }
};

TEST_F(FaldricBench, OpenToFoundAndStreamIntoClientDrain) {
  auto* qa = new CountingQA();
  Link link(kSimPort, qa);
  const double start = NowMs();
  ASSERT_TRUE(qa->Initialize(&link.params, 1, true));
  std::printf("  open to found, simulated course model on COM%u: %.0f ms\n", static_cast<unsigned>(kSimPort),
              NowMs() - start);
  link.params.setContinue();
  ASSERT_TRUE(qa->StartComm(false));

  ScopedApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  auto shared = std::make_shared<ManikinLink>(qa);
  com::ComPtr<IVantrelManikin> object;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(shared, object.Put()));
  VARIANT_BOOL ok = VARIANT_FALSE;
  object->CompSamplingOn(&ok);
  object->VentSamplesOn(&ok);
  SleepMs(500);  // the stream is running
  DrainAll(*qa);
  const uint64_t bytesBefore = qa->bytes;
  uint64_t drained = 0;
  const double from = NowMs();
  while (NowMs() - from < kStreamMs) {
    SAFEARRAY* records = nullptr;
    long size = 0;
    ASSERT_HRESULT_SUCCEEDED(object->getManikinDatasEx(&records, &size));
    if (records) SafeArrayDestroy(records);
    if (size > 0) drained += static_cast<uint64_t>(size);
    SleepMs(20);
  }
  const double seconds = (NowMs() - from) / 1000.0;
  const double wire = static_cast<double>(qa->bytes - bytesBefore) / seconds;
  std::printf("  20 ms stream into getManikinDatasEx: %.0f records/s; %.0f wire bytes/s (%.0f%% of the %.0f B/s "
              "line)\n",
              static_cast<double>(drained) / seconds, wire, 100.0 * wire / kLineBytesPerSecond, kLineBytesPerSecond);
  object->CompSamplingOff(&ok);
  object->VentSamplesOff(&ok);
  object.Reset();
  shared->Detach();
  qa->Terminate();
  EXPECT_GT(drained, 0u);
}

TEST_F(FaldricBench, SilentPortPerProbe) {
  SilentProbe(kSilentHighPort, "above COM4");
  SilentProbe(kSilentLowPort, "on COM1 to COM4");
}

TEST_F(FaldricBench, FrameToRecordDelay) {
  FarManikin farEnd(kDelayFarPort);
  ASSERT_TRUE(farEnd.Open());
  auto* qa = new FaldricQA();
  Link link(kDelayPort, qa);
  ASSERT_TRUE(qa->Initialize(&link.params, 1, false));
  link.params.setContinue();
  ASSERT_TRUE(qa->StartComm(false));
  ASSERT_TRUE(farEnd.Write({'K'}));  // the first good datagram only marks the link as up
  SleepMs(200);
  DrainAll(*qa);
  std::vector<double> delays;
  for (int i = 0; i < kDelayFrames; ++i) {
    ASSERT_TRUE(farEnd.Write({0x85, 0x20, 0x45}));
    const double written = NowMs();
    while (qa->PendingCount() == 0) {
      ASSERT_LT(NowMs() - written, 2000.0);
      SwitchToThread();
    }
    delays.push_back(NowMs() - written);
    DrainAll(*qa);
    SleepMs(5);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  frame-to-record delay over %d depth frames: median %.2f ms, worst %.2f ms\n", kDelayFrames,
              delays[delays.size() / 2], delays.back());
  qa->Terminate();
}

}  // namespace
