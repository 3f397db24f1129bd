// One network search against simulated manikins announcing from loopback
// addresses of their own: 127.0.0.10 on ports 2001 and 2000, 127.0.0.9 on
// 2000 (busy), and two whose datagrams are too short (127.0.0.11) or too
// long (127.0.0.12) to be read. Each sends twice every 300 ms (to
// 127.0.0.1 and to lo's broadcast), so every manikin is heard many times.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/network/SearchClient.h"

namespace {
using network_test::Listed;

class NetworkSearch : public network_test::SearchClient {
 protected:
  // The heard records as the factory holds them: address:port -> busy.
  std::map<std::string, bool> Busy() {
    std::map<std::string, bool> busy;
    std::lock_guard<std::mutex> hold(factory->_networkLock);
    for (const NetworkedManikinInfo& r : factory->_announced) {
      busy[r.ipAddress + ":" + std::to_string(r.listenPort)] = r.hasConnection;
    }
    return busy;
  }
  bool Allow(const wchar_t* id, const wchar_t* address, int port) {
    BSTR idText = id ? SysAllocString(id) : nullptr;
    BSTR addressText = address ? SysAllocString(address) : nullptr;
    VARIANT_BOOL ret = VARIANT_FALSE;
    EXPECT_EQ(factory->AllowNetworkManikin(idText, addressText, port, &ret), S_OK);
    SysFreeString(idText);
    SysFreeString(addressText);
    return ret == VARIANT_TRUE;
  }
  std::vector<std::string> Allowed() {
    std::vector<std::string> allowed;
    std::lock_guard<std::mutex> hold(factory->_networkLock);
    for (const NetworkedManikinInfo& r : factory->_allowedNetwork) {
      allowed.push_back(r.ipAddress + ":" + std::to_string(r.listenPort));
    }
    return allowed;
  }
};

TEST_F(NetworkSearch, HearsEachManikinOnceInOrderAndTellsTheClientOnItsThread) {
  ASSERT_TRUE(SearchAndWait());
  ASSERT_EQ(sink->Calls(), 1) << "one event per search";
  EXPECT_EQ(sink->LastId(), 1);
  EXPECT_EQ(sink->LastFlags(), DISPATCH_METHOD);
  ASSERT_EQ(sink->LastArgCount(), 1u);
  EXPECT_EQ(sink->LastArg().vt, VT_I4);
  const std::vector<Listed> all = List();
  EXPECT_EQ(sink->LastArg().lVal, static_cast<LONG>(all.size())) << "the count of what is listed";
  EXPECT_EQ(sink->Thread(), GetCurrentThreadId()) << "delivered in the client's apartment";

  // Address text first, then port; the short and oversize datagrams are not listed.
  EXPECT_EQ(Ours(), (std::vector<Listed>{{"MANIKIN-C", "127.0.0.10", 2000},
                                         {"MANIKIN-A", "127.0.0.10", 2001},
                                         {"MANIKIN-B", "127.0.0.9", 2000}}));
  std::map<std::string, bool> busy = Busy();
  EXPECT_EQ(busy["127.0.0.10:2000"], false);
  EXPECT_EQ(busy["127.0.0.10:2001"], false);
  EXPECT_EQ(busy["127.0.0.9:2000"], true);

  for (int index : {-1, static_cast<int>(all.size())}) {
    BSTR id = reinterpret_cast<BSTR>(1), address = reinterpret_cast<BSTR>(1);
    int port = 77;
    VARIANT_BOOL ret = VARIANT_TRUE;
    EXPECT_EQ(factory->GetNetworkedManikinInfo(index, &id, &address, &port, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_FALSE) << index;
    EXPECT_EQ(id, nullptr) << index;
    EXPECT_EQ(address, nullptr) << index;
    EXPECT_EQ(port, 0) << index;
  }

  // What the application allows of what was heard.
  EXPECT_TRUE(Allow(nullptr, nullptr, 2000)) << "empty texts: the first with the port";
  EXPECT_TRUE(Allow(L"", L"", 2000)) << "the same again";
  EXPECT_EQ(Allowed(), (std::vector<std::string>{"127.0.0.10:2000"}));
  EXPECT_TRUE(Allow(L"NIKIN-A", L"127.0.0.1", 65536 + 2001)) << "address prefix, port by its low 16 bits";
  EXPECT_FALSE(Allow(L"MANIKIN-A", L"127.0.0.9", 2000));
  EXPECT_FALSE(Allow(L"manikin-b", L"", 2000)) << "case-sensitive";
  EXPECT_EQ(Allowed(), (std::vector<std::string>{"127.0.0.10:2000", "127.0.0.10:2001"}));
}

TEST_F(NetworkSearch, EverySearchStartsAfreshAndRaisesItsOwnEvent) {
  {
    // What an earlier search heard is forgotten.
    std::lock_guard<std::mutex> hold(factory->_networkLock);
    NetworkedManikinInfo gone;
    gone.ipAddress = "127.0.0.99";
    gone.id.assign(32, '\0');
    gone.listenPort = 2001;
    factory->_announced.insert(gone);
  }
  // Two at once: the second waits until the first has listened.
  ASSERT_EQ(factory->StartSearchForNetworkedManikins(), S_OK);
  ASSERT_TRUE(SearchAndWait());
  ASSERT_TRUE(network_test::PumpUntil([&] { return sink->Calls() == 2; }, network_test::kSearchWaitMs));
  EXPECT_EQ(sink->LastArg().lVal, static_cast<LONG>(List().size()));
  EXPECT_EQ(Ours().size(), 3u);
  for (const Listed& l : List()) EXPECT_NE(l.address, "127.0.0.99");
}

}  // namespace
