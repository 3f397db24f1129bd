// Figures of the message-protocol manikin's TCP link, printed for the
// record: records per second from a streaming simulator into a client's
// getManikinDatasEx at the device's rate (a frame every 20 ms: 100 records
// a second) and flooded; the delay from a value message sent to its
// records, against the receive step's 10 ms pause after each read; and the
// reconnection after the simulator closes, with its listener kept and with
// it away for 1 s, against the 10 ms retry and the 1000 ms pause before
// sampling resumes.
#include <gtest/gtest.h>
#include <windows.h>

#include <SFML/Network/TcpListener.hpp>
#include <SFML/Network/TcpSocket.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/network/TcpSimulators.h"
#include "tests/nordak/NordakStream.h"

namespace {
using Bytes = std::vector<uint8_t>;
using network_test::Simulator;

// The simulators, in the order of TCP_SIMULATORS.
constexpr int kDeviceRate = 1;
constexpr int kFlooded = 2;
constexpr int kListenerKept = 3;
constexpr int kAwayOneSecond = 4;

constexpr int kLatencyFrames = 200;
constexpr uint32_t kLatencySpacingMs = 25;
constexpr uint32_t kStreamMs = 4000;
constexpr uint32_t kRecordsPerFrame = 2;  // depth and ventilation
constexpr uint32_t kWaitMs = 20000;
constexpr int kReconnections = 3;

class NetworkBench : public network_test::ConnectedManikin<CountingNordak> {
 protected:
  // Drops (the simulator closes the connection), then the next accepted
  // connection and the first sample after it, as the driver sees them.
  void Reconnections(const char* what) {
    const std::string address = params->_endpoint.ipAddress;
    ASSERT_TRUE(nordak->CompSamplingOn());
    std::vector<double> toAccept, toSample;
    for (int i = 0; i < kReconnections; ++i) {
      ASSERT_TRUE(WaitFor([&] { return std::string(nordak->GetIpAddress()) == "0.0.0.0"; }, kWaitMs, 1));
      const double closed = NowMs();
      ASSERT_TRUE(WaitFor([&] { return std::string(nordak->GetIpAddress()) == address; }, kWaitMs, 1));
      const double accepted = NowMs();
      DrainAll(*nordak);
      ASSERT_TRUE(WaitFor(
          [&] {
            for (const ManikinData& d : DrainAll(*nordak)) {
              if (d.msgid == QX_DEPTH) return true;
            }
            return false;
          },
          kWaitMs, 1));
      toAccept.push_back(accepted - closed);
      toSample.push_back(NowMs() - closed);
    }
    std::printf("  reconnection, %s (%d drops): close to the next accept %.0f / %.0f / %.0f ms, to the first "
                "sample record %.0f / %.0f / %.0f ms\n",
                what, kReconnections, toAccept[0], toAccept[1], toAccept[2], toSample[0], toSample[1], toSample[2]);
  }

};

Bytes ValueFrame() {
  return nordak_test::FrameOf({0x05, 0, 0, 0, 0x00, 0x00, 0x30, 0x18, 0xEC, 0xF4, 0x01});  // 51 mm, 500 ml
}

TEST_F(NetworkBench, FrameToRecordDelay) {
  sf::TcpListener listener;
  ASSERT_EQ(listener.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost), sf::Socket::Done);
  sf::TcpSocket peer;
  Open(network_test::Endpoint("127.0.0.1", listener.getLocalPort()));
  ASSERT_EQ(listener.accept(peer), sf::Socket::Done);
  ASSERT_TRUE(nordak->CompSamplingOn());
  SleepMs(100);
  DrainAll(*nordak);
  const Bytes frame = ValueFrame();
  std::vector<double> delays;
  for (int i = 0; i < kLatencyFrames; ++i) {
    ASSERT_EQ(peer.send(frame.data(), frame.size()), sf::Socket::Done);
    const double sent = NowMs();
    while (nordak->PendingCount() < kRecordsPerFrame) {
      ASSERT_LT(NowMs() - sent, 2000.0);
      SwitchToThread();
    }
    delays.push_back(NowMs() - sent);
    DrainAll(*nordak);
    SleepMs(kLatencySpacingMs);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  frame-to-record delay over %d value messages (receive step pauses 10 ms after a read): median "
              "%.2f ms, 95%% %.2f ms, worst %.2f ms\n",
              kLatencyFrames, delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  EXPECT_LT(delays.back(), 1000.0);
}

TEST_F(NetworkBench, StreamingAtTheDevicesRate) {
  Open(Simulator(kDeviceRate));
  StreamIntoClient(nordak, kStreamMs, "device rate (one frame per 20 ms)");
  nordak->Terminate();  // the stream goes on after sampling off
  EXPECT_EQ(nordak->Numbered(), nordak->messages.load()) << "none lost";
}

TEST_F(NetworkBench, StreamingFlooded) {
  Open(Simulator(kFlooded));
  StreamIntoClient(nordak, kStreamMs, "flooded (as fast as the connection takes)");
  nordak->Terminate();
  EXPECT_EQ(nordak->Numbered(), nordak->messages.load()) << "none lost";
}

TEST_F(NetworkBench, ReconnectionWithTheListenerKept) {
  Open(Simulator(kListenerKept));
  Reconnections("listener kept");
}

TEST_F(NetworkBench, ReconnectionWithTheListenerAwayForOneSecond) {
  Open(Simulator(kAwayOneSecond));
  Reconnections("listener away for 1 s");
}

}  // namespace
