// Link boxes against the simulated link box, which was written on its own
// from the wire bytes: detection finds an adult, a baby and a lone box as
// DOVREL, PIKKAN and HESTREL and caches them; each got the start datagrams
// and, reopened, 'F' and 'x'; their records reach a client; a model
// attached later renames the box while it runs; the adult model's
// ventilation is calibrated from the registry's factors.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"
#include "tests/detection/DetectionClient.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/serial/SerialTestSupport.h"
#include "tests/support/WaitFor.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
constexpr uint32_t kAdultPort = 51, kBabyPort = 53, kAlonePort = 55, kAttachPort = 120;
constexpr uint32_t kDetectionWaitMs = 60000;
constexpr uint32_t kRecordWaitMs = 15000;
constexpr const wchar_t* kAdultFactorsKey = L"Software\\Vantrel Medical\\Manikins\\DOVREL\\ventfactors";

// Reads the log as it stands at the call. A file that can't be opened gives an empty string, so
// the searches in the tests fail rather than this function.
std::string SimLog(uint32_t port) {
  std::ifstream in(WindowsPathOf(ScratchUnixPath("tamsel" + std::to_string(port) + ".log")));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Record {
  int32_t msgid, data;
};

class SimulatedBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, factory.PutVoid()), S_OK);
    AllowTypes(factory.Get(), {L"NONE", L"DOVREL", L"PIKKAN", L"HESTREL"});
  }
  void TearDown() override {
    opened.clear();
    factory.Reset();
    gDetectContinue = false;
  }

  // The wait is needed because initAll may return while the detection is still running. found
  // starts at -1, so a count that was never filled in can't match an expected number. The checks
  // are EXPECTs since ASSERT needs a function that returns void.
  int Detect() {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(factory->initAll(kInitNormal, &ok), S_OK);
    EXPECT_TRUE(WaitForDetectionEnd(factory.Get(), kDetectionWaitMs, 50));
    int found = -1;
    factory->getNumberOfManikins(&found);
    return found;
  }

  // Opens the n-th manikin found; returns its port.
  IVantrelManikin* Open(int n) {
    // n counts from 1. The pointer handed back is borrowed: opened keeps the reference until
    // TearDown, and growing the vector moves the smart pointers but not the manikins, so earlier
    // results stay usable.
    com::ComPtr<IVantrelManikin> manikin;
    EXPECT_EQ(factory->getManikin(n, manikin.Put()), S_OK);
    opened.push_back(std::move(manikin));
    return opened.back().Get();
  }

  static std::string Type(IVantrelManikin* manikin) {
    BSTR type = nullptr;
    manikin->getType(&type);
    std::string text = Narrow(type);
    SysFreeString(type);
    return text;
  }
  static int Port(IVantrelManikin* manikin) {
    short port = 0;
    manikin->getPort(&port);
    return port;
  }

  // Drains records into seen until pred holds.
  template <class Pred>
  bool Until(IVantrelManikin* manikin, std::vector<Record>& seen, Pred pred) {
    // Each poll first appends a batch to seen and then asks pred, so pred judges everything
    // received so far, across polls.
    return WaitFor(
        [&] {
          SAFEARRAY* records = nullptr;
          long size = 0;
          if (SUCCEEDED(manikin->getManikinDatasEx(&records, &size)) && records) {
            IdlManikinData* data = nullptr;
            if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
              for (long i = 0; i < size; ++i) seen.push_back({data[i].msgid, data[i].data});
              SafeArrayUnaccessData(records);
            }
            SafeArrayDestroy(records);
          }
          return pred();
        },
        kRecordWaitMs, 50);
  }
  static std::size_t Count(const std::vector<Record>& seen, int32_t msgid) {
    std::size_t n = 0;
    for (const Record& r : seen) n += r.msgid == msgid ? 1 : 0;
    return n;
  }

  // Declared first and so destroyed last, after the COM pointers below it have gone.
  ScopedApartment apartment;
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  com::ComPtr<IManikinFactory> factory;
  std::vector<com::ComPtr<IVantrelManikin>> opened;
};

TEST_F(SimulatedBoxes, AdultBabyAndLoneBoxAreFoundCachedOpenedAndReport) {
  serialComm.ListPorts({kAdultPort, kBabyPort, kAlonePort});
  ASSERT_EQ(Detect(), 3);
  EXPECT_EQ(cache.Read(kAdultPort), "DOVREL");
  EXPECT_EQ(cache.Read(kBabyPort), "PIKKAN");
  EXPECT_EQ(cache.Read(kAlonePort), "HESTREL");
  for (uint32_t port : {kAdultPort, kBabyPort, kAlonePort}) {
    const std::string log = SimLog(port + 1);
    // The waveform table, the capture levels, the breath rate 0.
    EXPECT_NE(log.find("rx 4A "), std::string::npos) << port;
    // The words are low byte first, 80 and 1000. The search for 4A above stops after the first
    // byte and accepts whatever follows it.
    EXPECT_NE(log.find("rx 54 50 00 E8 03"), std::string::npos) << port;
    EXPECT_NE(log.find("rx 6A 00"), std::string::npos) << port;
  }
  // Detection order is not assumed: each manikin is recognised by its port.
  for (int n = 1; n <= 3; ++n) {
    IVantrelManikin* m = Open(n);
    const int port = Port(m);
    const std::string log = SimLog(static_cast<uint32_t>(port) + 1);
    // Reopened without the handshake: 'F' 00, then 'x' 00.
    const std::size_t f = log.find("rx 46 00"), x = log.find("rx 78 00");
    EXPECT_NE(f, std::string::npos) << port;
    EXPECT_NE(x, std::string::npos) << port;
    // This alone would pass with 'x' absent, since npos is larger than any position; the two
    // checks above rule that out.
    EXPECT_LT(f, x) << port;
    std::vector<Record> seen;
    if (port == static_cast<int>(kAdultPort)) {
      EXPECT_EQ(Type(m), "DOVREL");
      EXPECT_TRUE(Until(m, seen, [&] { return Count(seen, QX_VENT) >= 1 && Count(seen, QX_MSG_1125) >= 10; }));
    } else if (port == static_cast<int>(kBabyPort)) {
      EXPECT_EQ(Type(m), "PIKKAN");
      EXPECT_TRUE(Until(m, seen, [&] { return Count(seen, QX_BP_CUFF_PRESSURE) >= 3; }));
    } else {
      EXPECT_EQ(Type(m), "HESTREL");
      EXPECT_TRUE(Until(m, seen, [&] { return Count(seen, QX_PING) >= 3 && Count(seen, QX_BATTERY) >= 1; }));
      EXPECT_EQ(Count(seen, QX_NEWMANIKINTYPE), 0u);
    }
  }
}

TEST_F(SimulatedBoxes, ModelAttachedLaterRenamesTheRunningBox) {
  serialComm.ListPorts({kAttachPort});
  ASSERT_EQ(Detect(), 1);
  EXPECT_EQ(cache.Read(kAttachPort), "HESTREL");
  IVantrelManikin* m = Open(1);
  EXPECT_EQ(Type(m), "HESTREL");
  std::vector<Record> seen;
  // The count has to be exactly 1 when a poll ends, so two renames in one batch would time out.
  // The type is read again only after this record, when the new name must be in place.
  ASSERT_TRUE(Until(m, seen, [&] { return Count(seen, QX_NEWMANIKINTYPE) == 1; }));
  EXPECT_EQ(Type(m), "PIKKAN");
}

// One calibration point: every breath above l 0 is doubled.
class ScopedAdultFactors {
 public:
  // Has to be constructed before the detection runs, as that is when the factors are read. Numbers
  // are stored as text, and the name of the l value has a space before 1200.
  ScopedAdultFactors() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kAdultFactorsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &_key, nullptr);
    Set(L"a1200", L"2.0");
    Set(L"l 1200", L"0");
    Set(L"c1200", L"1");
  }
  ~ScopedAdultFactors() {
    RegCloseKey(_key);
    RegDeleteKeyW(HKEY_CURRENT_USER, kAdultFactorsKey);
  }
  // A copy would close the same handle and delete the same key a second time.
  ScopedAdultFactors(const ScopedAdultFactors&) = delete;
  ScopedAdultFactors& operator=(const ScopedAdultFactors&) = delete;

 private:
  void Set(const wchar_t* name, const wchar_t* text) {
    // REG_SZ data is sized in bytes with its terminator: "2.0" is 4 characters of 2 bytes, so 8.
    RegSetValueExW(_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }
  HKEY _key = nullptr;
};

TEST_F(SimulatedBoxes, AdultVentilationIsCalibratedFromTheRegistry) {
  ScopedAdultFactors factors;
  serialComm.ListPorts({kAdultPort});
  ASSERT_EQ(Detect(), 1);  // the detection reloads the factors
  IVantrelManikin* m = Open(1);
  std::vector<Record> seen;
  ASSERT_TRUE(Until(m, seen, [&] { return Count(seen, QX_VENT_LUNG1) >= 1; }));
  // The simulator's breaths: lung 1 is one of 300, 420, 520, 360, 600 and
  // lung 2 two thirds of it.
  for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
    // A calibrated breath arrives as the total, then lung 1, then lung 2. The loop bound skips a
    // breath at the end whose lungs have not been drained yet.
    if (seen[i].msgid != QX_VENT) continue;
    const int32_t lung1 = seen[i + 1].data, lung2 = seen[i + 2].data;
    EXPECT_TRUE(lung1 == 600 || lung1 == 840 || lung1 == 1040 || lung1 == 720 || lung1 == 1200) << lung1;
    // Works back to the raw breath, because each lung is rounded before it is doubled. For 1040,
    // lung 1 was 520, two thirds of that is 346 in whole numbers, and doubled it is 692; taking
    // two thirds of 1040 directly would give 693.
    EXPECT_EQ(lung2, 2 * (lung1 / 2 * 2 / 3));
    EXPECT_EQ(seen[i].data, lung1 + lung2);
  }
}

}  // namespace
