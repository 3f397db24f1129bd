// A single-threaded client of the factory's network search: it advises an
// event sink, starts searches and pumps its messages while it waits, as an
// application's UI thread does, so that the event reaches it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/NetworkedManikinInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "server/ManikinFactory.h"
#include "tests/com/TestObjects.h"
#include "tests/vantrel/ComTestSupport.h"

namespace network_test {

// A search listens for 4500 ms; its event comes well within this.
constexpr DWORD kSearchWaitMs = 20000;
constexpr DWORD kLastTurnMs = 50;

// Dispatches the calling thread's messages until pred holds or ms pass.
inline bool PumpUntil(const std::function<bool()>& pred, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= ms) return pred();
    const DWORD slice = std::min<DWORD>(ms - waited, 20);
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT) == WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
  }
  return true;
}

// Dispatches the calling thread's messages for ms.
inline void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// Another program on this machine announces to port 55555 as well: the
// simulator's own unit tests, from 127.0.0.77. What it sends is not ours.
constexpr char kForeignAnnouncer[] = "127.0.0.77";

// One heard manikin as GetNetworkedManikinInfo reports it.
struct Listed {
  std::string id, address;
  int port;
  bool operator==(const Listed& o) const { return id == o.id && address == o.address && port == o.port; }
};
inline std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.id << "@" << l.address << ":" << l.port;
}

class SearchClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    IManikinFactory* created = nullptr;
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&created)), S_OK);
    factory = static_cast<CManikinFactory*>(created);
    ASSERT_EQ(com::Object<comtest::TestSink>::Create(sink), S_OK);
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(factory->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IManikinFactoryEvents, point.Put()), S_OK);
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  }
  void TearDown() override {
    if (point && cookie) point->Unadvise(cookie);
    point.Reset();
    if (factory) factory->Release();
  }

  // Starts a search and pumps until its thread has ended (the event, if
  // any, has then been delivered). False when it did not end in time.
  bool SearchAndWait() {
    if (FAILED(factory->StartSearchForNetworkedManikins())) return false;
    std::shared_ptr<Thread> search = factory->SearchThread();
    if (!search) return false;
    const bool ended = PumpUntil([&] { return !search->Running(); }, kSearchWaitMs);
    PumpFor(kLastTurnMs);  // what was posted just before the end
    return ended;
  }

  // What GetNetworkedManikinInfo lists, but for the foreign announcer.
  std::vector<Listed> Ours() {
    std::vector<Listed> ours;
    for (const Listed& l : List()) {
      if (l.address != kForeignAnnouncer) ours.push_back(l);
    }
    return ours;
  }
  // What GetNetworkedManikinInfo lists, from index 0 until it answers false.
  std::vector<Listed> List() {
    std::vector<Listed> listed;
    for (int i = 0;; ++i) {
      BSTR id = nullptr, address = nullptr;
      int port = 0;
      VARIANT_BOOL ret = VARIANT_FALSE;
      EXPECT_EQ(factory->GetNetworkedManikinInfo(i, &id, &address, &port, &ret), S_OK);
      if (ret != VARIANT_TRUE) break;
      listed.push_back({Narrow(id), Narrow(address), port});
      SysFreeString(id);
      SysFreeString(address);
    }
    return listed;
  }

  ScopedApartment apartment;
  CManikinFactory* factory = nullptr;
  com::ComPtr<com::Object<comtest::TestSink>> sink;
  com::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
};

}  // namespace network_test
