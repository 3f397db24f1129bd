// The message-protocol manikin over TCP against simulated manikins that
// listen on loopback addresses of their own: found by detection once the
// application has heard and allowed it, its records through a client, the
// busy rule, a listener that never accepts, a detection during a search,
// the reconnection after the peer closes, and the bounds on a peer that
// stops reading and on Terminate during a receive.
#include <gtest/gtest.h>
#include <windows.h>

#include <SFML/Network/TcpListener.hpp>
#include <SFML/Network/TcpSocket.hpp>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordIds.h"
#include "links/TcpConnect.h"
#include "platform/com/ComPtr.h"
#include "server/DetectionProbes.h"
#include "server/VantrelManikin.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/network/SearchClient.h"
#include "tests/network/TcpSimulators.h"
#include "tests/nordak/NordakLink.h"
#include "tests/nordak/NordakPayloads.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace nordak_test;
using network_test::Env;
using network_test::PumpUntil;
using network_test::Simulator;

// The simulators, in the order of TCP_SIMULATORS (ORL_TCP_*_n).
constexpr int kAnnounced = 1;     // 127.0.0.10:2001, announcing, "has connection"
constexpr int kBusy = 2;          // another port: busy when it has a connection
constexpr int kNeverAccepts = 3;  // a full accept queue
constexpr int kDropping = 4;      // closes every connection after 1500 ms, listener kept
constexpr int kAway = 5;          // closes after 800 ms, away for 2500 ms
constexpr int kSilent = 6;        // accepts and says nothing

constexpr uint32_t kWaitMs = 20000;
constexpr uint32_t kDetectionWaitMs = 60000;
// The connect limit is 3 s; a detection that tries a listener that never
// accepts ends well within this.
constexpr DWORD kNeverAcceptsBoundMs = 8000;
constexpr DWORD kTerminateBoundMs = 3000;
constexpr DWORD kSendBoundMs = 1500;
constexpr DWORD kDownSendBoundMs = 50;
constexpr uint32_t kResampleMs = 1000;  // the pause after a reconnection


std::vector<ManikinData> Take(IVantrelManikin* manikin) {
  std::vector<ManikinData> records;
  SAFEARRAY* batch = nullptr;
  long size = 0;
  EXPECT_HRESULT_SUCCEEDED(manikin->getManikinDatasEx(&batch, &size));
  if (batch && size > 0) {
    ManikinData* data = nullptr;
    SafeArrayAccessData(batch, reinterpret_cast<void**>(&data));
    records.assign(data, data + size);
    SafeArrayUnaccessData(batch);
  }
  if (batch) SafeArrayDestroy(batch);
  return records;
}

std::string Text(const std::function<HRESULT(BSTR*)>& get) {
  BSTR text = nullptr;
  EXPECT_HRESULT_SUCCEEDED(get(&text));
  std::string narrow = Narrow(text);
  SysFreeString(text);
  return narrow;
}

// ---- The chain an application goes through: search, allow, detect, use. ----

class NetworkDetection : public network_test::SearchClient {
 protected:
  void SetUp() override {
    SearchClient::SetUp();
    serialComm.ListPorts({});  // no serial port: only the network phase probes
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    DetectionProbeTable() = BuiltInDetectionProbes();
    std::lock_guard<std::mutex> hold(factory->_allowedLock);
    factory->_allowedTypes = {"Nordak_Adult_TCP"};
  }
  void TearDown() override {
    SearchClient::TearDown();
    gDetectContinue = false;
  }
  bool Detect(bool keepOpen) {
    VARIANT_BOOL ret = VARIANT_FALSE;
    if (keepOpen) {
      EXPECT_EQ(factory->initAllKeepOpen(kInitNormal, &ret), S_OK);
    } else {
      EXPECT_EQ(factory->initAll(kInitNormal, &ret), S_OK);
    }
    return PumpUntil([&] { return !factory->Detecting(); }, kDetectionWaitMs);
  }
  std::vector<std::string> FoundTypes() {
    std::vector<std::string> types;
    std::lock_guard<std::mutex> hold(factory->_listLock);
    for (const auto& entry : factory->_detected) types.push_back(entry->connection->_manikin->getType());
    return types;
  }
  void AllowOnly(const NetworkedManikinInfo& info) {
    std::lock_guard<std::mutex> hold(factory->_networkLock);
    factory->_allowedNetwork = {info};
  }
  // Takes manikin 1, switches sampling on and waits for depth records.
  void SamplesThroughTheClient(const char* what) {
    com::ComPtr<IVantrelManikin> manikin;
    ASSERT_EQ(factory->getManikin(1, manikin.Put()), S_OK) << what;
    IVantrelManikin* m = manikin.Get();
    EXPECT_EQ(Text([m](BSTR* t) { return m->getType(t); }), "Nordak_Adult_TCP") << what;
    EXPECT_EQ(Text([m](BSTR* t) { return m->GetIpAddress(t); }), "127.0.0.10") << what;
    EXPECT_EQ(Text([m](BSTR* t) { return m->GetManikinUserDefinedName(t); }), "TCP-ADULT") << what;
    VARIANT_BOOL ret = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(manikin->CompSamplingOn(&ret));
    EXPECT_EQ(ret, VARIANT_TRUE);
    std::vector<int32_t> depths;
    EXPECT_TRUE(PumpUntil(
        [&] {
          for (const ManikinData& d : Take(manikin.Get())) {
            if (d.msgid == QX_DEPTH) depths.push_back(d.data);
          }
          return depths.size() >= 8;
        },
        kWaitMs))
        << what;
    // --samples: depths -3050, -5420, -3000, 1000 (hundredths of mm) in turn.
    const std::vector<int32_t> cycle = {30, 54, 30, 0};
    ASSERT_GE(depths.size(), 4u) << what;
    auto at = std::search(depths.begin(), depths.end(), cycle.begin(), cycle.end());
    EXPECT_NE(at, depths.end()) << what;
    ASSERT_HRESULT_SUCCEEDED(manikin->CompSamplingOff(&ret));
  }

  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
};

TEST_F(NetworkDetection, HeardAllowedFoundAndStreamingInBothModes) {
  ASSERT_TRUE(SearchAndWait());
  VARIANT_BOOL ret = VARIANT_FALSE;
  BSTR id = SysAllocString(L"TCP-ADULT"), address = SysAllocString(L"127.0.0.10");
  ASSERT_EQ(factory->AllowNetworkManikin(id, address, 2001, &ret), S_OK);
  SysFreeString(id);
  SysFreeString(address);
  ASSERT_EQ(ret, VARIANT_TRUE);

  ASSERT_TRUE(Detect(false));
  ASSERT_EQ(FoundTypes(), std::vector<std::string>{"Nordak_Adult_TCP"});
  EXPECT_EQ(cache.Read(0), "Nordak_Adult_TCP") << "a manikin without a serial port is cached as COM0";
  SamplesThroughTheClient("initAll");

  ASSERT_TRUE(Detect(true));
  ASSERT_EQ(FoundTypes(), std::vector<std::string>{"Nordak_Adult_TCP"});
  SamplesThroughTheClient("initAllKeepOpen");
}

TEST_F(NetworkDetection, AListenerThatNeverAcceptsIsNotFoundWithinTheConnectLimit) {
  ScopedTrace trace;
  AllowOnly(Simulator(kNeverAccepts, false));
  const DWORD start = GetTickCount();
  ASSERT_TRUE(Detect(false));
  EXPECT_LT(GetTickCount() - start, kNeverAcceptsBoundMs);
  EXPECT_TRUE(FoundTypes().empty());
  EXPECT_EQ(trace.Count("CManikinFactory::CheckNordak: Nordak TCP manikin not found...\n"), 1u);
}

TEST_F(NetworkDetection, ADetectionDuringASearchSkipsTheNetworkManikins) {
  ScopedTrace trace;
  AllowOnly(Simulator(kAnnounced, true));
  {
    // The search cannot start listening while the lock is held: it runs on
    // past the detection's 5 s wait.
    std::lock_guard<std::mutex> hold(factory->_networkLock);
    ASSERT_EQ(factory->StartSearchForNetworkedManikins(), S_OK);
    ASSERT_TRUE(Detect(false));
  }
  EXPECT_TRUE(FoundTypes().empty());
  EXPECT_EQ(trace.Count("The network search is still running: no network manikin is probed.\n"), 1u);
  EXPECT_EQ(trace.Count("Nordak TCP\n"), 0u);
  std::shared_ptr<Thread> search = factory->SearchThread();
  EXPECT_TRUE(PumpUntil([&] { return !search->Running(); }, network_test::kSearchWaitMs));
}

// ---- The link itself, opened as getManikin opens it. ----

class TcpLink : public network_test::ConnectedManikin<WatchedNordak> {
 protected:
  // What was sent from index from on.
  std::vector<Bytes> SentSince(std::size_t from) {
    std::vector<Bytes> sent = nordak->Sent();
    return std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())), sent.end());
  }
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return WaitFor(
        [&] {
          for (const ManikinData& d : DrainAll(*nordak)) {
            seen.push_back(d);
            arrived.push_back(GetTickCount());
          }
          return pred();
        },
        ms, 5);
  }
  std::size_t Count(int32_t msgid) const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) { return d.msgid == msgid; }));
  }

  std::vector<ManikinData> seen;
  std::vector<DWORD> arrived;  // when each record of seen was taken
};

TEST_F(TcpLink, ABusyManikinGetsOnlyTheChannelAndWaveCommands) {
  Open(Simulator(kBusy, true));
  const std::size_t mark = nordak->Sent().size();
  ASSERT_TRUE(nordak->CompSamplingOn());
  EXPECT_EQ(SentSince(mark), (std::vector<Bytes>{kMask3200, kWave13, kWave12}));
  EXPECT_TRUE(nordak->SetTrainingMode(1));
  EXPECT_TRUE(nordak->LogStart());
  EXPECT_EQ(SentSince(mark).size(), 3u) << "busy: nothing more is sent";
  EXPECT_TRUE(Until([&] { return Count(QX_DEPTH) >= 3; })) << "the stream comes all the same";
}

TEST_F(TcpLink, OnPort2001ItIsNeverBusy) {
  Open(Simulator(kAnnounced, true));
  const std::size_t mark = nordak->Sent().size();
  ASSERT_TRUE(nordak->CompSamplingOn());
  EXPECT_EQ(SentSince(mark), (std::vector<Bytes>{kCommand4, kMask3000, kWave13, kWave12, kCommand21, LogControl(0, 0)}));
  EXPECT_TRUE(Until([&] { return Count(QX_DEPTH) >= 3; }));
  EXPECT_STREQ(nordak->GetIpAddress(), "127.0.0.10");
  EXPECT_STREQ(nordak->getType(), "Nordak_Adult_TCP");
  EXPECT_STREQ(nordak->GetManikinUserDefinedName(), "SIM");
}

TEST_F(TcpLink, AfterADropItReconnectsPausesAndSendsTheWholeSamplingSequence) {
  Open(Simulator(kDropping, false));
  ASSERT_TRUE(nordak->RequestVersion());
  ASSERT_TRUE(Until([&] { return Count(QX_VERSION) >= 7; })) << "firmware 2.1.3";
  ASSERT_TRUE(nordak->VentSamplesOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 3; }));
  const std::size_t mark = nordak->Sent().size();
  // The stream stops at the drop and comes back after the reconnection.
  std::size_t before = 0;
  DWORD lastBefore = 0;
  ASSERT_TRUE(Until([&] {
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i].msgid == QX_DEPTH && arrived[i] - arrived[i - 1] >= kResampleMs) {
        before = i;
        lastBefore = arrived[i - 1];
        return true;
      }
    }
    return false;
  }));
  EXPECT_GE(arrived[before] - lastBefore, kResampleMs) << "the pause before sampling resumes";
  const std::vector<Bytes> again = SentSince(mark);
  ASSERT_GE(again.size(), 6u);
  EXPECT_EQ(std::vector<Bytes>(again.begin(), again.begin() + 6),
            (std::vector<Bytes>{kCommand4, kMask3000, kWave13, kWave12, LogControl(255, 0), kCommand21}))
      << "the whole sequence, although ventilation samples were on with firmware 2";
  const std::size_t after = Count(QX_DEPTH);
  EXPECT_TRUE(Until([&] { return Count(QX_DEPTH) >= after + 5; })) << "records go on";
}

TEST_F(TcpLink, WhileTheServerIsAwaySendsFailAtOnceAndTheLinkComesBack) {
  ScopedTrace trace;
  Open(Simulator(kAway, false));
  ASSERT_STREQ(nordak->GetIpAddress(), "127.0.0.15");
  ASSERT_TRUE(WaitFor([&] { return std::string(nordak->GetIpAddress()) == "0.0.0.0"; }, kWaitMs, 1)) << "dropped";
  const uint8_t frame[] = {0x00, 0x05, 0xAA, 0x01, 0x01, 0x01, 0x00};
  const DWORD start = GetTickCount();
  EXPECT_FALSE(nordak->Send(frame, sizeof frame));
  EXPECT_LT(GetTickCount() - start, kDownSendBoundMs);
  ASSERT_TRUE(WaitFor([&] { return std::string(nordak->GetIpAddress()) == "127.0.0.15"; }, kWaitMs, 1)) << "back";
  EXPECT_TRUE(nordak->Send(frame, sizeof frame));
  // Many refused tries in between, one line for them.
  EXPECT_EQ(trace.Count("Failed to reconnect to server 127.0.0.15 on port " + Env("ORL_TCP_PORT_5") +
                        "; trying again\n"),
            1u);
  EXPECT_EQ(trace.Count("Reconnected to server 127.0.0.15"), 1u);
}

TEST_F(TcpLink, TerminateDuringAReceiveReturns) {
  Open(Simulator(kSilent, false));
  SleepMs(300);  // the loop waits for bytes that never come
  const DWORD start = GetTickCount();
  EXPECT_TRUE(nordak->Terminate());
  EXPECT_LT(GetTickCount() - start, kTerminateBoundMs);
  EXPECT_FALSE(params->_threadActive);
  EXPECT_FALSE(nordak->Send(kCommand21.data(), static_cast<uint32_t>(kCommand21.size()))) << "disconnected";
  EXPECT_STREQ(nordak->GetIpAddress(), "0.0.0.0");
}

TEST_F(TcpLink, APeerThatStopsReadingMakesASendFailWithinItsBound) {
  sf::TcpListener listener;
  ASSERT_EQ(listener.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost), sf::Socket::Done);
  // Accepts and never reads.
  auto peer = std::make_shared<sf::TcpSocket>();
  std::thread acceptor([&listener, peer] { listener.accept(*peer); });
  Open(network_test::Endpoint("127.0.0.1", listener.getLocalPort()));
  acceptor.join();
  const Bytes chunk(64 * 1024, 0x41);
  bool refused = false;
  DWORD longest = 0;
  for (int i = 0; i < 1000 && !refused; ++i) {
    const DWORD start = GetTickCount();
    refused = !nordak->Send(chunk.data(), static_cast<uint32_t>(chunk.size()));
    longest = std::max<DWORD>(longest, GetTickCount() - start);
  }
  EXPECT_TRUE(refused) << "the socket's buffers filled up";
  EXPECT_LT(longest, kSendBoundMs);
  // The engine's commands still return (the frame is dropped, not waited for).
  const DWORD start = GetTickCount();
  nordak->Ping();
  EXPECT_LT(GetTickCount() - start, kSendBoundMs);
  nordak->Terminate();
  nordak = nullptr;
  params.reset();
  peer->disconnect();
}

// A refused connect ends at once, not when the limit runs out; one that is
// never accepted ends at the limit.
TEST(TimedConnect, ARefusedConnectEndsAtOnceAndAnUnansweredOneAtTheLimit) {
  constexpr uint32_t kLimitMs = 5000, kShortLimitMs = 500;
  constexpr DWORD kAtOnceMs = 1000;
  unsigned short closedPort = 0;
  {
    sf::TcpListener probe;
    ASSERT_EQ(probe.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost), sf::Socket::Done);
    closedPort = probe.getLocalPort();
  }
  TimedTcpSocket refused;
  DWORD start = GetTickCount();
  EXPECT_NE(refused.ConnectWithin(sf::IpAddress::LocalHost, closedPort, kLimitMs), sf::Socket::Done);
  EXPECT_LT(GetTickCount() - start, kAtOnceMs);

  const NetworkedManikinInfo never = Simulator(kNeverAccepts, false);
  TimedTcpSocket unanswered;
  start = GetTickCount();
  EXPECT_EQ(unanswered.ConnectWithin(sf::IpAddress(never.ipAddress), never.listenPort, kShortLimitMs),
            sf::Socket::NotReady);
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited + 20, kShortLimitMs);  // the system clock's granularity
  EXPECT_LT(waited, kNeverAcceptsBoundMs);

  const NetworkedManikinInfo busy = Simulator(kBusy, false);
  TimedTcpSocket accepted;
  ASSERT_EQ(accepted.ConnectWithin(sf::IpAddress(busy.ipAddress), busy.listenPort, kLimitMs), sf::Socket::Done);
  EXPECT_EQ(accepted.getRemoteAddress(), sf::IpAddress(busy.ipAddress));
  EXPECT_FALSE(accepted.isBlocking());
}

}  // namespace
