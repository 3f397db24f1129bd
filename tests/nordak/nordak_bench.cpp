// Figures of the message-protocol manikin's receive path, printed for the
// record: the delay from a value message's last byte on the wire to its
// records, and records per second from a streaming simulator into a
// client's getManikinDatasEx, at the device's rate (a frame every 20 ms)
// and flooded. Anchors: a depth and ventilation frame is 16 bytes, 1.4 ms
// at 115200 baud: at most about 720 frames (1,440 records) per second.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/RecordIds.h"
#include "links/SerialIO.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/nordak/NordakLink.h"
#include "tests/nordak/NordakStream.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kDriverPort = 116, kFarPort = 117;  // a plain far end
constexpr uint32_t kDeviceRate = 118;                  // the simulator at 20 ms
constexpr uint32_t kFlooded = 43;                      // the simulator flooding
constexpr int kLatencyFrames = 300;
constexpr uint32_t kStreamMs = 4000;
constexpr uint32_t kRecordsPerFrame = 2;  // depth and ventilation

class NordakBench : public NordakLinkTest {
 protected:
  void OpenCounting(uint32_t port) {
    gDetectContinue = true;
    params._port = port;
    params._speed = nordak::kSerialBaud;
    counting = new CountingNordak();
    nordak = counting;
    params._manikin = counting;
    ASSERT_TRUE(counting->Initialize(&params, 1, false));
    params.setContinue();
    ASSERT_TRUE(counting->StartComm(false));
  }

  CountingNordak* counting = nullptr;
};

Bytes ValueFrame() {
  return nordak_test::FrameOf({0x05, 0, 0, 0, 0x00, 0x00, 0x30, 0x18, 0xEC, 0xF4, 0x01});  // 51 mm, 500 ml
}

TEST_F(NordakBench, FrameToRecordDelay) {
  OpenCounting(kDriverPort);
  SerialIO farEnd(kFarPort, "rw", nordak::kSerialBaud, kRtsControlEnable, false);
  ASSERT_FALSE(farEnd._error);
  ASSERT_TRUE(counting->CompSamplingOn());
  SleepMs(100);
  DrainAll(*counting);
  const Bytes frame = ValueFrame();
  std::vector<double> delays;
  for (int i = 0; i < kLatencyFrames; ++i) {
    ASSERT_TRUE(farEnd.Write(frame.data(), static_cast<uint32_t>(frame.size())));
    const double written = NowMs();
    while (counting->PendingCount() < kRecordsPerFrame) {
      ASSERT_LT(NowMs() - written, 2000.0);
      SwitchToThread();
    }
    delays.push_back(NowMs() - written);
    DrainAll(*counting);
    SleepMs(5);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  frame-to-record delay over %d value messages: median %.2f ms, 95%% %.2f ms, worst %.2f ms\n",
              kLatencyFrames, delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  EXPECT_LT(delays.back(), 1000.0);
}

TEST_F(NordakBench, StreamingAtTheDevicesRate) {
  OpenCounting(kDeviceRate);
  StreamIntoClient(counting, kStreamMs, "device rate (one frame per 20 ms)");
  EXPECT_EQ(counting->last - counting->first + 1, counting->messages.load()) << "none lost";
}

TEST_F(NordakBench, StreamingFlooded) {
  OpenCounting(kFlooded);
  StreamIntoClient(counting, kStreamMs, "flooded (as fast as the line takes)");
}

}  // namespace
