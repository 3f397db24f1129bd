// Receive-path figures under Wine, printed for the record: the delay from
// a message's or frame's last byte on the wire to its record in the queue,
// at the devices' own rate (a message or a frame every 20 ms) and flooding,
// and records per second into a client's getManikinDatasEx. The device end
// is a scripted port on the other end of a virtual cable.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/mimlet/Mimlet.h"
#include "models/mimletusb/MimletUsb.h"
#include "platform/Time.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/mimlet/ScriptedEnd.h"
#include "tests/mimlet/UsbDeviceScript.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kDriverPort = 158, kFarPort = 159;
constexpr uint32_t kBaud = 9600;
constexpr int kPacedItems = 150;
constexpr uint32_t kDeviceStepMs = 20;
constexpr uint32_t kFloodMs = 3000;
constexpr int kMarkEvery = 50;  // flooding: one marked message in this many
constexpr double kRecordBoundMs = 2000;

void Print(const char* what, std::vector<double> delays) {
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    std::printf("  %s: no record\n", what);
    return;
  }
  std::printf("  %s over %zu: median %.2f ms, worst %.2f ms\n", what, delays.size(), delays[delays.size() / 2],
              delays.back());
}

// A started driver on the bench cable with the device end answering its start-up.
template <class Model>
class Bench {
 public:
  explicit Bench(ScriptedEnd::Responder responder, bool keepSettings) : device(kFarPort, kBaud) {
    gDetectContinue = true;
    device.SetResponder(std::move(responder));
    params._port = kDriverPort;
    params._speed = kBaud;
    params._keepSettings = keepSettings;
    params._manikin = model;
    started = model->Initialize(&params, 1, true);
    device.SetResponder(nullptr);
    params.setContinue();
    started = started && model->StartComm(false);
  }
  ~Bench() {
    model->Terminate();
    gDetectContinue = false;
  }

  // Writes item, then waits for a record of msgid; the delay in ms.
  double Delay(const Bytes& item, int32_t msgid) {
    DrainAll(*model);
    device.Write(item);
    const double written = NowMs();
    ManikinData d;
    while (NowMs() - written < kRecordBoundMs) {
      if (model->PopRecord(&d) && d.msgid == msgid) return NowMs() - written;
      SwitchToThread();
    }
    return kRecordBoundMs;
  }
  std::vector<double> Paced(const Bytes& item, int32_t msgid) {
    std::vector<double> delays;
    for (int i = 0; i < kPacedItems; ++i) {
      const double t0 = NowMs();
      delays.push_back(Delay(item, msgid));
      const double left = kDeviceStepMs - (NowMs() - t0);
      if (left > 0) SleepMs(static_cast<uint32_t>(left));
    }
    return delays;
  }

  // Floods the link with filler, every kMarkEvery-th item carrying a mark
  // whose record the drain looks for; a client drains through
  // getManikinDatasEx meanwhile. Prints the delays and records per second.
  void Flood(const char* name, const std::function<Bytes(bool mark)>& item, int32_t markId) {
    ScopedApartment apartment;
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    auto link = std::make_shared<ManikinLink>(model);
    com::ComPtr<IVantrelManikin> object;
    ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(link, object.Put()));
    DrainAll(*model);

    std::mutex lock;
    std::deque<double> writtenAt;  // of the marks on their way, in order
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int n = 0; writing; ++n) {
        const bool mark = n % kMarkEvery == 0;
        if (!device.Write(item(mark))) break;
        if (mark) {
          std::lock_guard<std::mutex> hold(lock);
          writtenAt.push_back(NowMs());
        }
      }
    });
    std::vector<double> delays;
    uint64_t drained = 0;
    const double start = NowMs();
    while (NowMs() - start < kFloodMs) {
      SAFEARRAY* records = nullptr;
      long size = 0;
      ASSERT_HRESULT_SUCCEEDED(object->getManikinDatasEx(&records, &size));
      const double now = NowMs();
      IdlManikinData* data = nullptr;
      if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
        std::lock_guard<std::mutex> hold(lock);
        for (long i = 0; i < size; ++i) {
          if (data[i].msgid != markId || writtenAt.empty()) continue;
          delays.push_back(now - writtenAt.front());
          writtenAt.pop_front();
        }
        SafeArrayUnaccessData(records);
      }
      if (records) SafeArrayDestroy(records);
      if (size > 0) drained += static_cast<uint64_t>(size);
      if (size < 400) SleepMs(2);
    }
    const double seconds = (NowMs() - start) / 1000.0;
    writing = false;
    writer.join();
    object.Reset();
    link->Detach();
    std::printf("  %s flooding: %.0f records/s into getManikinDatasEx\n", name,
                static_cast<double>(drained) / seconds);
    Print("    delay of a marked item to the client", delays);
    EXPECT_GT(drained, 0u);
  }

  ScriptedEnd device;
  Params params;
  Model* model = new Model();  // owned by params
  bool started = false;
};

ScriptedEnd::Bytes AnswerMimlet(uint8_t b) { return b == 'I' ? ScriptedEnd::Bytes{'w', 0x30} : ScriptedEnd::Bytes{}; }

TEST(MimletBench, MessageToRecord) {
  Bench<Mimlet> bench(AnswerMimlet, false);
  ASSERT_TRUE(bench.started);
  Print("infant manikin, a message every 20 ms: delay to its record in the queue",
        bench.Paced({0x11, 0x40}, QX_DEPTH));
  // Flooding with depth messages; a version message marks an item.
  bench.Flood("infant manikin", [](bool mark) {
        Bytes b;
        for (int i = 0; i < 20; ++i) b.insert(b.end(), {0x11, static_cast<uint8_t>(0x40 + i)});
        if (mark) b.insert(b.end(), {0x77, 0x30});
        return b;
      }, QX_VERSION);
}

TEST(MimletBench, FrameToRecord) {
  UsbDevice script(Fault::None);
  Bench<MimletUsb> bench([&](uint8_t b) { return script(b); }, true);
  ASSERT_TRUE(bench.started);
  const Bytes frame = {0xFF, 0x03, 0xB2, 0x03, 0xB2, 0x04, 0x7A, 0x04, 0x7A, 0x08, 0x00};
  Print("USB infant manikin, a frame every 20 ms: delay to its record in the queue", bench.Paced(frame, QX_PING));
  // Flooding: frames; a marked frame is not to be evaluated (1152).
  bench.Flood("USB infant manikin", [&](bool mark) {
        Bytes b;
        for (int i = 0; i < 4; ++i) b.insert(b.end(), frame.begin(), frame.end());
        if (mark) {
          b.insert(b.end(), frame.begin(), frame.end());
          b.back() = mimletusb::S9_NO_EVALUATION;
        }
        return b;
      }, QX_MSG_1152);
}

}  // namespace
