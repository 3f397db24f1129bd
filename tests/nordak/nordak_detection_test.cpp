// Detection of the message-protocol manikins by the factory on virtual
// cables against simulated manikins: the adult and the infant pass tell
// the two apart by the version reply, a device of another type and a
// silent one are not found; a manikin kept open hands the client the
// records of its version check first.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Manikin.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/DetectionProbes.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"
#include "tests/detection/DetectionClient.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/support/WaitFor.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
// PC ends: an adult, an infant, a device of type 18, one that never speaks.
constexpr uint32_t kAdult = 100, kInfant = 102, kOtherType = 104, kSilent = 106;
constexpr uint32_t kEndWaitMs = 60000;

using Found = FoundManikin;

class NordakDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    serialComm.ListPorts({kAdult, kInfant, kOtherType, kSilent});
    DetectionProbeTable() = BuiltInDetectionProbes();
    IManikinFactory* created = nullptr;
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&created)), S_OK);
    factory = static_cast<CManikinFactory*>(created);
    factory->_allowedTypes = {"Nordak_Adult", "Nordak_Infant"};
  }
  void TearDown() override {
    if (factory) factory->Release();
    gDetectContinue = false;
  }
  bool WaitForEnd() { return WaitForDetectionEnd(factory, kEndWaitMs); }
  std::vector<Found> FoundManikins() { return ::FoundManikins(*factory); }

  ScopedApartment apartment;
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  CManikinFactory* factory = nullptr;
};

TEST_F(NordakDetection, AdultAndInfantOnTheirPortsNothingElse) {
  VARIANT_BOOL ret = VARIANT_FALSE;
  ASSERT_EQ(factory->initAll(kInitNormal, &ret), S_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"Nordak_Adult", kAdult, 1}, {"Nordak_Infant", kInfant, 2}}));
  EXPECT_EQ(cache.Read(kAdult), "Nordak_Adult");
  EXPECT_EQ(cache.Read(kInfant), "Nordak_Infant");
  EXPECT_EQ(cache.Read(kOtherType), "NONE");
  EXPECT_EQ(cache.Read(kSilent), "NONE");
  EXPECT_FALSE(factory->CheckNordak(0, -1, 0)) << "no port, no probe";
}

TEST_F(NordakDetection, KeptOpenManikinHandsOutItsVersionRecordsFirst) {
  ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  factory->_allowedTypes = {"Nordak_Adult"};
  VARIANT_BOOL ret = VARIANT_FALSE;
  ASSERT_EQ(factory->initAllKeepOpen(kInitNormal, &ret), S_OK);
  ASSERT_TRUE(WaitForEnd());
  ASSERT_EQ(FoundManikins(), (std::vector<Found>{{"Nordak_Adult", kAdult, 1}}));

  com::ComPtr<IVantrelManikin> manikin;
  ASSERT_EQ(factory->getManikin(1, manikin.Put()), S_OK);
  std::vector<ManikinData> records;
  ASSERT_TRUE(WaitFor(
      [&] {
        SAFEARRAY* batch = nullptr;
        long size = 0;
        EXPECT_HRESULT_SUCCEEDED(manikin->getManikinDatasEx(&batch, &size));
        if (batch && size > 0) {
          ManikinData* data = nullptr;
          SafeArrayAccessData(batch, reinterpret_cast<void**>(&data));
          records.insert(records.end(), data, data + size);
          SafeArrayUnaccessData(batch);
        }
        if (batch) SafeArrayDestroy(batch);
        return records.size() >= 7;
      },
      kEndWaitMs));
  std::vector<int32_t> versions;
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(records[i].msgid, QX_VERSION) << i;
    EXPECT_EQ(records[i].manikinid, 1) << "posted during the version check, under the number detection gave: " << i;
    versions.push_back(records[i].data);
  }
  EXPECT_EQ(versions, (std::vector<int32_t>{2, 1, 3, 258, 0, 0, 0}));
  BSTR variant = nullptr;
  ASSERT_HRESULT_SUCCEEDED(manikin->getVariant(&variant));
  EXPECT_EQ(Narrow(variant), "Belvano Ysme Kvex");
  SysFreeString(variant);
  BSTR type = nullptr;
  ASSERT_HRESULT_SUCCEEDED(manikin->getType(&type));
  EXPECT_EQ(Narrow(type), "Nordak_Adult");
  SysFreeString(type);
}

}  // namespace
