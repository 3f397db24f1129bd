// The network search with nobody announcing: the event still comes, with 0;
// a port already held is traced and also gives 0; a client that releases
// the factory during a search gets its release back while the search ends
// by itself, and no event after it.
#include <gtest/gtest.h>
#include <windows.h>

#include <SFML/Network/UdpSocket.hpp>

#include "models/nordak/NetworkAnnouncement.h"
#include "platform/Thread.h"
#include "tests/network/SearchClient.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/WaitFor.h"

namespace {
using network_test::PumpFor;
using network_test::SearchClient;

// The release waits up to 5 s for a running search (which listens 4.5 s).
constexpr DWORD kReleaseBoundMs = 8000;
constexpr uint32_t kThreadsEndMs = 15000;

class SilentSearch : public SearchClient {};

TEST_F(SilentSearch, NoAnnouncerGivesZero) {
  ASSERT_TRUE(SearchAndWait());
  ASSERT_EQ(sink->Calls(), 1);
  EXPECT_EQ(sink->LastArg().vt, VT_I4);
  // 0 but for what other programs of the machine may have announced.
  EXPECT_EQ(sink->LastArg().lVal, static_cast<LONG>(List().size()));
  EXPECT_EQ(Ours(), std::vector<network_test::Listed>{});
}

TEST_F(SilentSearch, APortHeldElsewhereIsTracedAndGivesZero) {
  ScopedTrace trace;
  sf::UdpSocket holder;
  ASSERT_EQ(holder.bind(nordak::kAnnouncePort), sf::Socket::Done);
  ASSERT_TRUE(SearchAndWait());
  ASSERT_EQ(sink->Calls(), 1);
  EXPECT_EQ(sink->LastArg().lVal, 0);
  EXPECT_EQ(trace.Count("ListenForNetworkedManikins: UDP port 55555 cannot be bound; no announcement is heard.\n"), 1u)
      << trace.Text();
  EXPECT_EQ(trace.Count("SFML: Failed to bind socket to port 55555\n"), 1u) << "SFML's own line, in the trace";
}

TEST_F(SilentSearch, ReleasingTheFactoryDuringASearchReturnsAndNoEventFollows) {
  // The sink stays advised: the release waits for the search, which then
  // raises nothing into a client that is gone (its thread may be waiting
  // in that very release).
  ASSERT_EQ(factory->StartSearchForNetworkedManikins(), S_OK);
  point.Reset();
  cookie = 0;
  const DWORD start = GetTickCount();
  factory->Release();
  factory = nullptr;
  EXPECT_LT(GetTickCount() - start, kReleaseBoundMs);
  EXPECT_TRUE(WaitFor([] { return Thread::NoneRunning(); }, kThreadsEndMs));
  PumpFor(100);
  EXPECT_EQ(sink->Calls(), 0);
}

}  // namespace
