// Detection of the simulated course model through the factory: found by a
// normal and a kept-open detection and cached as "FALDRICQA", found again
// from the cache by a fast one, and its records reach a client through the
// manikin object's getManikinDatasEx.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/DetectContinue.h"
#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"
#include "tests/detection/DetectionClient.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/support/WaitFor.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
constexpr uint32_t kSimPort = 59;
// The handshake takes well under a second; the pass on port 0 nothing.
constexpr uint32_t kDetectionWaitMs = 30000;
constexpr uint32_t kRecordWaitMs = 10000;

class FaldricDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    serialComm.ListPorts({kSimPort});
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, factory.PutVoid()), S_OK);
    AllowTypes(factory.Get(), {L"NONE", L"FALDRICQA"});
  }
  void TearDown() override {
    factory.Reset();
    gDetectContinue = false;
  }

  // Runs one detection; returns how many it found.
  int Detect(bool keepOpen, int32_t type) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = keepOpen ? factory->initAllKeepOpen(type, &ok) : factory->initAll(type, &ok);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(WaitForDetectionEnd(factory.Get(), kDetectionWaitMs));
    int found = -1;
    EXPECT_EQ(factory->getNumberOfManikins(&found), S_OK);
    return found;
  }

  // Opens the first manikin, checks its type, and drains records until a
  // depth sample has come through getManikinDatasEx.
  void ExpectRecordsOfTheFirst() {
    com::ComPtr<IVantrelManikin> manikin;
    ASSERT_EQ(factory->getManikin(1, manikin.Put()), S_OK);
    ASSERT_TRUE(manikin);
    BSTR type = nullptr;
    manikin->getType(&type);
    EXPECT_EQ(Narrow(type), "FALDRICQA");
    SysFreeString(type);
    VARIANT_BOOL ok = VARIANT_FALSE;
    manikin->CompSamplingOn(&ok);
    EXPECT_EQ(ok, VARIANT_TRUE);
    long depths = 0, pings = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          SAFEARRAY* records = nullptr;
          long size = 0;
          if (FAILED(manikin->getManikinDatasEx(&records, &size)) || !records) return false;
          IdlManikinData* data = nullptr;
          if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
            for (long i = 0; i < size; ++i) {
              depths += data[i].msgid == QX_DEPTH ? 1 : 0;
              pings += data[i].msgid == QX_PING ? 1 : 0;
            }
            SafeArrayUnaccessData(records);
          }
          SafeArrayDestroy(records);
          return depths >= 10 && pings >= 1;
        },
        kRecordWaitMs, 50));
    manikin->CompSamplingOff(&ok);
    manikin->Terminate();
  }

  ScopedApartment apartment;
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  com::ComPtr<IManikinFactory> factory;
};

TEST_F(FaldricDetection, NormalDetectionFindsAndCachesItAndAFastOneFindsItFromTheCache) {
  ASSERT_EQ(Detect(false, kInitNormal), 1);
  EXPECT_EQ(cache.Read(kSimPort), "FALDRICQA");
  ExpectRecordsOfTheFirst();
  ASSERT_EQ(Detect(false, kInitFast), 1);
  ExpectRecordsOfTheFirst();
}

TEST_F(FaldricDetection, KeptOpenDetectionFindsIt) {
  ASSERT_EQ(Detect(true, kInitNormal), 1);
  EXPECT_EQ(cache.Read(kSimPort), "FALDRICQA");
  ExpectRecordsOfTheFirst();
}

}  // namespace
