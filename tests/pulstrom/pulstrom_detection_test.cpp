// Detection finds the bridge-library manikin through the stand-in library
// and the simulated simulator, in both modes, and its records reach a
// client through the manikin object.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/ManikinFactory.h"
#include "tests/detection/DetectionClient.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/pulstrom/SimulatorIni.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/WaitFor.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
constexpr uint32_t kDetectionMs = 30000;
constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kDrainPollMs = 20;
constexpr int kInitNormal = 0;

// The bool parameter picks the mode: true detects through initAllKeepOpen, false through initAll.
// Each test starts with the settings file in place, naming simulator 1, and with a factory of its
// own.
class CorvitDetection : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The apartment comes first, since registering the type library and creating the factory both
    // rely on COM being initialised on this thread. The ini has to exist before Detect is called.
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    serialComm.ListPorts({});
    WriteIniFor(1);
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, factory.PutVoid()), S_OK);
  }
  // Releases the manikin before the factory that handed it out.
  void TearDown() override {
    manikin.Reset();
    factory.Reset();
  }

  void Allow(std::initializer_list<const wchar_t*> types) { AllowTypes(factory.Get(), types); }
  // Starts detection in the chosen mode and blocks until it ends, at most 30 s. The count stays 0
  // if the factory writes none.
  int Detect(bool keepOpen) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(keepOpen ? factory->initAllKeepOpen(kInitNormal, &ok) : factory->initAll(kInitNormal, &ok), S_OK);
    EXPECT_TRUE(WaitForDetectionEnd(factory.Get(), kDetectionMs));
    int found = 0;
    factory->getNumberOfManikins(&found);
    return found;
  }

  // Polls every 20 ms for up to 10 s. Each poll first moves the manikin's new records into seen
  // and then asks pred, so a predicate sees the records gathered over the whole test, not just the
  // latest batch.
  bool Until(const std::function<bool()>& pred) {
    return WaitFor(
        [&] {
          SAFEARRAY* records = nullptr;
          LONG size = 0;
          if (SUCCEEDED(manikin->getManikinDatasEx(&records, &size)) && records) {
            IdlManikinData* data = nullptr;
            if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
              for (LONG i = 0; i < size; ++i) seen.push_back(data[i]);
              SafeArrayUnaccessData(records);
            }
            // The array belongs to the caller, so it is freed even when it holds no records.
            // Access has to end first, because a locked SAFEARRAY cannot be destroyed.
            SafeArrayDestroy(records);
          }
          return pred();
        },
        kWaitMs, kDrainPollMs);
  }
  std::size_t Count(int32_t msgid) const {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const IdlManikinData& d) { return d.msgid == msgid; }));
  }

  // Members are destroyed in reverse order, so the COM pointers below go before the apartment they
  // live in.
  ScopedApartment apartment;
  ScopedTrace trace;  // its scratch folder holds the ini
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  com::ComPtr<IManikinFactory> factory;
  com::ComPtr<IVantrelManikin> manikin;
  std::vector<IdlManikinData> seen;
};

TEST_P(CorvitDetection, FindsItAndItsRecordsReachTheClient) {
  Allow({L"NONE", L"CORVIT"});
  ASSERT_EQ(Detect(GetParam()), 1);
  EXPECT_EQ(cache.Read(0), "CORVIT");
  ASSERT_EQ(factory->getManikin(1, manikin.Put()), S_OK);
  BSTR type = nullptr;
  manikin->getType(&type);
  EXPECT_EQ(Narrow(type), "CORVIT");
  SysFreeString(type);
  // Starts at -1 so that the expected 0 can only come from the call.
  short port = -1;
  manikin->getPort(&port);
  EXPECT_EQ(port, 0);

  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(manikin->CompSamplingOn(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 10 && Count(QX_VENT) >= 10; }));
  for (const IdlManikinData& d : seen) EXPECT_EQ(d.manikinid, 1);

  // The returned flag only reports the request itself; the answers arrive later as records, which
  // the Until below collects. The version needs six records, one per character of CORVIT.
  for (HRESULT (__stdcall IVantrelManikin::*request)(VARIANT_BOOL*) :
       {&IVantrelManikin::Ping, &IVantrelManikin::RequestVersion, &IVantrelManikin::PollRequest}) {
    ok = VARIANT_FALSE;
    ASSERT_EQ((manikin.Get()->*request)(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
  }
  ASSERT_TRUE(Until([&] { return Count(QX_PING) >= 1 && Count(QX_VERSION) >= 6 && Count(QX_BATTERY) >= 1; }));
  manikin->CompSamplingOff(&ok);
  EXPECT_EQ(manikin->Terminate(), S_OK);
}

TEST_P(CorvitDetection, NotFoundWithoutItsSettings) {
  // SetUp has already written the ini, so it is removed again before detection starts. The miss
  // must then be traced exactly once in either mode.
  DeleteFileA(kIniFile);
  Allow({L"NONE", L"CORVIT"});
  EXPECT_EQ(Detect(GetParam()), 0);
  EXPECT_EQ(trace.Count("CManikinFactory::CheckCORVIT: CORVIT manikin not found...\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, CorvitDetection, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "KeepOpen" : "InitAll");
                         });

}  // namespace
