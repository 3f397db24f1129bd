// Detection of the simulated heart-sound trainer beside the course model:
// each found on its port and cached under its type (the heart-sound probe,
// tried first, gives up on the course model's reply), and the heart-sound
// trainer's records, its ECG state among them, reach a client through the
// manikin object's getManikinDatasEx.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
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
// Runs one whole detection through the factory and then works with an object it hands out. SetUp
// lists two ports and limits the types, initAll starts the search, and the test waits for its end
// before it reads the count, the cache and the manikins by number. The heart-sound trainer's
// object is kept, told to sample and play, and polled until the wanted records have come or the
// time is out.
constexpr uint32_t kQbPort = 136, kQaPort = 138;
constexpr uint32_t kDetectionWaitMs = 30000;
constexpr uint32_t kRecordWaitMs = 15000;

class QbDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    serialComm.ListPorts({kQbPort, kQaPort});
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, factory.PutVoid()), S_OK);
    AllowTypes(factory.Get(), {L"NONE", L"FALDRICQB", L"FALDRICQA"});
  }
  void TearDown() override {
    // Releases the factory while the apartment still stands. The flag is global, so it is cleared
    // here and not left set for the next test.
    factory.Reset();
    gDetectContinue = false;
  }

  // Members are destroyed in reverse order, so the apartment, declared first, outlives the factory
  // pointer.
  ScopedApartment apartment;
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  com::ComPtr<IManikinFactory> factory;
};

TEST_F(QbDetection, FindsBothModelsAndTheHeartSoundTrainersRecordsReachTheClient) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(factory->initAll(kInitNormal, &ok), S_OK);
  ASSERT_TRUE(WaitForDetectionEnd(factory.Get(), kDetectionWaitMs));
  int found = 0;
  ASSERT_EQ(factory->getNumberOfManikins(&found), S_OK);
  ASSERT_EQ(found, 2);
  EXPECT_EQ(cache.Read(kQbPort), "FALDRICQB");
  EXPECT_EQ(cache.Read(kQaPort), "FALDRICQA");

  com::ComPtr<IVantrelManikin> qb;
  // Manikin numbers start at 1. The loop stops at the match, and an object of another type is
  // terminated before its pointer goes.
  for (int n = 1; n <= found && !qb; ++n) {
    com::ComPtr<IVantrelManikin> m;
    ASSERT_EQ(factory->getManikin(n, m.Put()), S_OK);
    BSTR type = nullptr;
    m->getType(&type);
    if (Narrow(type) == "FALDRICQB") qb = m;
    SysFreeString(type);
    if (!qb) m->Terminate();
  }
  ASSERT_TRUE(qb);
  int syst = 0, diast = 0;
  ASSERT_EQ(qb->GetBP(&syst, &diast, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(syst, 80);
  EXPECT_EQ(diast, 100);
  ASSERT_EQ(qb->CompSamplingOn(&ok), S_OK);
  ASSERT_EQ(qb->ECGRunning(7, 0, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Both tallies live outside the lambda, so they add up over the polls; the records need not
  // arrive in one batch.
  std::map<int32_t, long> counts;
  long running7 = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        SAFEARRAY* records = nullptr;
        long size = 0;
        if (FAILED(qb->getManikinDatasEx(&records, &size)) || !records) return false;
        IdlManikinData* data = nullptr;
        if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
          for (long i = 0; i < size; ++i) {
            ++counts[data[i].msgid];
            running7 += data[i].msgid == QX_ECG_RUNNING && data[i].data == 7 ? 1 : 0;
          }
          // A locked array can't be destroyed, so access ends before SafeArrayDestroy.
          SafeArrayUnaccessData(records);
        }
        SafeArrayDestroy(records);
        return counts[QX_DEPTH] >= 10 && counts[QX_PING] >= 1 && running7 >= 1 && counts[QX_ECG_WAITING] >= 1;
      },
      kRecordWaitMs, 50));
  qb->CompSamplingOff(&ok);
  qb->Terminate();
}

}  // namespace
