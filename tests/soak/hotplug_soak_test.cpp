// A kept-open, handed-out USB infant manikin whose adapter is pulled and put
// back 100 times: each removal stops its loop and closes its port, each
// arrival brings its depth records back, and the process ends the cycles
// with the handles and threads it had after the first. Prints the figures:
// removal message to loop ended and port closed, arrival to the first
// record and to the first depth record again (median and worst).
//
// The cable's far end (socat and the simulated device) is pulled by the
// test runner; the fake Ports device stands for the adapter the system
// lists, and the notifications are sent by hand, as Wine sends none.
#include <gtest/gtest.h>
#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"
#include "tests/serial/SerialTestSupport.h"
#include "tests/support/DeviceChange.h"
#include "tests/support/FakePorts.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kPort = 70;
constexpr char kPortName[] = "COM70";
constexpr FakePort kAdapter = {kPortName, "USB Serial Device (COM70)"};
constexpr int kCycles = 100;
constexpr int32_t kManikinId = 1;
constexpr int kFoundPosition = 1;

constexpr uint32_t kCableWaitMs = 10000;    // the runner's pull or put-back
constexpr uint32_t kStopWaitMs = 5000;      // removal to loop ended and port closed
constexpr uint32_t kRecordsWaitMs = 10000;  // arrival (or the first start) to depth records
// Handles of calls in flight come and go; the same counts must come back.
constexpr uint32_t kCountsWaitMs = 2000;
constexpr uint32_t kPollMs = 1;

// Milliseconds until the first record and the first depth record, drained
// from the manikin's queue; false when no depth record came within ms.
bool WaitForDepth(Manikin& manikin, double since, uint32_t ms, double* firstRecord, double* firstDepth) {
  *firstRecord = -1;
  return WaitFor(
      [&] {
        for (const ManikinData& d : DrainAll(manikin)) {
          if (*firstRecord < 0) *firstRecord = NowMs() - since;
          if (d.msgid == QX_DEPTH) {
            *firstDepth = NowMs() - since;
            return true;
          }
        }
        return false;
      },
      ms, kPollMs);
}

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("  %s: none\n", what);
    return;
  }
  std::printf("  %s over %zu cycles: median %.1f ms, worst %.1f ms\n", what, ms.size(), ms[ms.size() / 2], ms.back());
}

class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

TEST(HotPlugSoak, HundredUnplugReplugCyclesBringTheRecordsBackWithoutLeaks) {
  ComApartment apartment;
  FakePorts ports;
  ASSERT_TRUE(ports.Add(kAdapter));
  PluggableCable cable(kPort);
  ASSERT_EQ(cable.Changes(), 0);

  void* created = nullptr;
  ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, &created), S_OK);
  auto factory = com::ComPtr<CManikinFactory>::Adopt(
      static_cast<CManikinFactory*>(static_cast<IManikinFactory*>(created)));
  // Found by a keep-open detection's check, then taken by the client.
  factory->_keepOpen = true;
  gDetectContinue = true;
  ASSERT_TRUE(factory->CheckMIMLETUSB(static_cast<int32_t>(kPort), kManikinId));
  gDetectContinue = false;
  Params* params = nullptr;
  Manikin* manikin = nullptr;
  {
    std::lock_guard<std::mutex> hold(factory->_listLock);
    ASSERT_EQ(factory->_detected.size(), 1u);
    params = factory->_detected[0]->connection.get();
    manikin = factory->_detected[0]->manikin;
  }
  ASSERT_NE(manikin, nullptr);
  com::ComPtr<IVantrelManikin> object;
  ASSERT_EQ(factory->getManikin(kFoundPosition, object.Put()), S_OK);
  double firstRecord = 0, firstDepth = 0;
  ASSERT_TRUE(WaitForDepth(*manikin, NowMs(), kRecordsWaitMs, &firstRecord, &firstDepth));

  std::vector<double> stopMs, recordMs, depthMs;
  ProcessCounts afterFirst;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(cable.Unplug(kCableWaitMs));
    ASSERT_TRUE(ports.Remove(kPortName));
    double sent = NowMs();
    ASSERT_EQ(SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, kUsbVcpDeviceName), 1);
    ASSERT_TRUE(WaitFor([&] { return !params->_threadActive && params->_lost; }, kStopWaitMs, kPollMs));
    {
      // The handler closes the port under the list lock.
      std::lock_guard<std::mutex> hold(factory->_listLock);
      ASSERT_EQ(params->_sio, nullptr);
    }
    stopMs.push_back(NowMs() - sent);

    ASSERT_TRUE(cable.Plug(kCableWaitMs));
    ASSERT_TRUE(ports.Add(kAdapter));
    DrainAll(*manikin);
    sent = NowMs();
    ASSERT_EQ(SendDeviceChange(DBT_DEVICEARRIVAL, kUsbVcpDeviceName), 1);
    ASSERT_TRUE(WaitForDepth(*manikin, sent, kRecordsWaitMs, &firstRecord, &firstDepth));
    recordMs.push_back(firstRecord);
    depthMs.push_back(firstDepth);

    if (cycle == 1) afterFirst = TakeProcessCounts();
  }
  ASSERT_GT(TotalHandles(afterFirst), 0);
  ASSERT_GT(afterFirst.threads, 0);
  ProcessCounts last;
  EXPECT_TRUE(WaitFor([&] { return SameCountsAs(afterFirst, last = TakeProcessCounts()); }, kCountsWaitMs))
      << "after cycle 1: " << Describe(afterFirst) << "\nafter cycle " << kCycles << ": " << Describe(last);

  std::printf("hot-plug soak, %d unplug/replug cycles of a kept-open USB infant manikin:\n", kCycles);
  Print("removal message to loop ended and port closed", stopMs);
  Print("arrival message to the first record", recordMs);
  Print("arrival message to the first depth record", depthMs);
  std::printf("  after cycle 1: %s\n  after cycle %d: %s\n", Describe(afterFirst).c_str(), kCycles,
              Describe(last).c_str());
}

}  // namespace
