// The Tolva driver through our KRIUSB.dll against simulated manikins (in
// the order of KRIUSB_SIM): a plain one with its AED cycle, a wrong product
// string, failing reads, no close echo, a hang-up and a silent one.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "links/UsbLibrary.h"
#include "models/tolva/Tolva.h"
#include "platform/Time.h"
#include "tests/support/Files.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {

enum Device : uint32_t { kPlain, kWrongProduct, kReadErrors, kNoCloseEcho, kHangUp, kSilent, kNoEraseAnswer };

constexpr uint32_t kWaitMs = 15000;
constexpr uint32_t kDrainPollMs = 20;
constexpr uint32_t kQuietMs = 1500;
constexpr uint32_t kStopBoundMs = 5000;

std::string CurrentDirectory() {
  char path[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, path);
  return path;
}

class SimulatedTolva : public ::testing::Test {
 protected:
  // Opens device n as the probe does and starts its process loop.
  bool Open(uint32_t n, bool startLoop = true) {
    const KriUsbApi* api = UsbLibrary::Shared();
    if (api == nullptr) return false;
    KRIUSB_LIST list = api->USBGetDeviceList();
    if (list == nullptr) return false;
    KRIUSB_DEVICE device = nullptr;
    const uint32_t rc = api->USBOpenDevice(list, n, &device);
    api->USBReleaseDeviceList(list);
    if (rc != 0) return false;
    params = std::make_unique<Params>();
    tolva = new Tolva(n);
    params->_manikin = tolva;
    params->_usbDevice = device;
    if (!tolva->Initialize(params.get(), static_cast<int32_t>(n), true)) return false;
    if (!startLoop) return true;
    params->setContinue();
    return tolva->StartComm(false);
  }
  void TearDown() override {
    if (tolva) tolva->Terminate();
    params.reset();
  }
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return DrainUntil(*tolva, seen, pred, ms, kDrainPollMs);
  }
  std::size_t Count(int32_t msgid, bool fromlog = false) const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) {
      return d.msgid == msgid && (d.fromlog == kVariantTrue) == fromlog;
    }));
  }

  std::unique_ptr<Params> params;
  Tolva* tolva = nullptr;  // owned by params
  std::vector<ManikinData> seen;
};

TEST_F(SimulatedTolva, RecordsCommandsAndTheAedCycle) {
  const std::string cwd = CurrentDirectory();
  ASSERT_TRUE(Open(kPlain));
  EXPECT_EQ(CurrentDirectory(), cwd);
  EXPECT_EQ(tolva->getId(), 1);
  EXPECT_STREQ(tolva->getType(), "TOLVA");
  ASSERT_TRUE(tolva->Ping());
  ASSERT_TRUE(Until([&] { return Count(QX_PING) >= 1; }));
  ASSERT_TRUE(tolva->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 60 && Count(QX_AEDT_ON) >= 1; }));
  for (const ManikinData& d : seen) EXPECT_EQ(d.manikinid, 1);

  ASSERT_TRUE(tolva->PollRequest());
  ASSERT_TRUE(Until([&] { return Count(QX_ECG_WAITING) >= 1 && Count(QX_ECG_RUNNING) >= 1 && Count(QX_MSG_1120) >= 1; }));
  uint16_t syst = 0, diast = 0;
  EXPECT_TRUE(tolva->GetBP(&syst, &diast));
  EXPECT_EQ(syst, 120);
  EXPECT_EQ(diast, 80);

  ASSERT_TRUE(tolva->SetLimits(11, 22, 33, 44, 55, 66));
  int32_t v[6] = {};
  ASSERT_TRUE(tolva->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
  EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{11, 22, 33, 44, 55, 66}));

  ASSERT_TRUE(tolva->AEDRemotePlayScenario());
  ASSERT_TRUE(Until([&] { return Count(QX_REM_CONTROL) >= 1; }));
  ASSERT_TRUE(tolva->RequestButtonNames());
  ASSERT_TRUE(Until([&] { return Count(QX_BUTTON_NAMES_READY) >= 1; }));
  EXPECT_NE(tolva->GetButtonName(9), nullptr);
  ASSERT_TRUE(tolva->BreathChecked());
  ASSERT_TRUE(Until([&] { return Count(QX_BREATH_CHECKED) >= 1; }));

  EXPECT_TRUE(tolva->UpdateManikinFileSystem());
  EXPECT_TRUE(WaitFor([&] { return tolva->GetFileSystemStatus() == 0; }, kWaitMs));
}

TEST_F(SimulatedTolva, LogsAndScenarios) {
  ASSERT_TRUE(Open(kPlain));
  ASSERT_TRUE(tolva->ReadFileList());
  ASSERT_STREQ(tolva->GetLogName(0), "SESSION1");
  EXPECT_STREQ(tolva->GetScenName(0), "Adult CPR");
  EXPECT_STREQ(tolva->GetScenName(1), "Child CPR");
  // Download, then replay the file just downloaded.
  const std::string log = tolva->TransferFolder() + "\\SESSION1.KTL";
  DeleteFileA(log.c_str());
  ASSERT_TRUE(tolva->GetLogFile(0));
  EXPECT_TRUE(FileExists(log));
  ASSERT_TRUE(tolva->LogDownloadStart());
  ASSERT_TRUE(Until([&] { return Count(QX_LOG_END, true) >= 1; }));
  EXPECT_EQ(Count(QX_LOG_O2_ENRICHED, true), 2u);
  EXPECT_GT(Count(QX_DEPTH, true), 10u);
  EXPECT_FALSE(tolva->GetLogFile(5));

  // A scenario with a long name goes up under its short form.
  const std::string longName = std::string(30, 'L') + ".SCN";
  { std::ofstream(tolva->TransferFolder() + "\\" + longName) << "scenario"; }
  ASSERT_TRUE(tolva->PutScenarioFile());
  EXPECT_FALSE(FileExists(tolva->TransferFolder() + "\\" + longName));
  ASSERT_TRUE(tolva->ReadFileList());
  ASSERT_STREQ(tolva->GetScenName(2), std::string(20, 'L').c_str());
  ASSERT_TRUE(tolva->DeleteScenarioFile(2));
  ASSERT_TRUE(tolva->ReadFileList());
  EXPECT_EQ(tolva->GetScenName(2), nullptr);
  EXPECT_FALSE(tolva->PutScenarioFile());  // nothing left to upload

  EXPECT_TRUE(tolva->RequestVersion());
  EXPECT_TRUE(FileExists(tolva->TmpFolder() + "\\sysinfo.dat"));
  // Every file operation leaves the text channel open.
  const std::size_t pings = Count(QX_PING);
  ASSERT_TRUE(tolva->Ping());
  EXPECT_TRUE(Until([&] { return Count(QX_PING) > pings; }));
}

TEST_F(SimulatedTolva, AWrongProductStringIsNotATolva) { EXPECT_FALSE(Open(kWrongProduct, false)); }

// Four failed reads in a row: on the fifth call one close (its echo cannot
// come: the loop is the one closing) and two 1058 records.
TEST_F(SimulatedTolva, FailingReadsCloseTheChannelOnce) {
  ASSERT_TRUE(Open(kReadErrors));
  ASSERT_TRUE(Until([&] { return Count(QX_DISCONNECTED) >= 2; }));
  SleepMs(kQuietMs);
  Until([] { return false; }, kDrainPollMs);
  EXPECT_EQ(Count(QX_DISCONNECTED), 2u);
}

TEST_F(SimulatedTolva, NoCloseEchoCostsOne1058AndFilesStillWork) {
  ASSERT_TRUE(Open(kNoCloseEcho));
  Until([] { return false; }, kDrainPollMs);
  const std::size_t before = Count(QX_DISCONNECTED);
  ASSERT_TRUE(tolva->ReadFileList());
  EXPECT_GT(tolva->FileCount(), 0u);
  Until([] { return false; }, kDrainPollMs);
  EXPECT_EQ(Count(QX_DISCONNECTED), before + 1);
}

TEST_F(SimulatedTolva, AHungUpManikinIsReportedAndTerminateReturns) {
  ASSERT_TRUE(Open(kHangUp));
  ASSERT_TRUE(tolva->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DISCONNECTED) >= 1; }));
  const uint32_t start = TickCount();
  tolva->Terminate();
  EXPECT_LT(TicksSince(start), kStopBoundMs);
  tolva = nullptr;
}

// A silent manikin's loop waits in its read: stopping the link record alone
// (as a factory release does) still ends it.
TEST_F(SimulatedTolva, StoppingTheLoopOfASilentManikinEndsItsRead) {
  ASSERT_TRUE(Open(kSilent));
  SleepMs(kQuietMs);
  EXPECT_TRUE(params->_threadActive);
  const uint32_t start = TickCount();
  params->Terminate();
  EXPECT_LT(TicksSince(start), kStopBoundMs);
  EXPECT_FALSE(params->_threadActive);
}

// A stop that leaves the manikin streaming (its loop ended by stopping the
// link record alone, as a factory release does): the next detection still
// reads its file list, which would otherwise start behind a text line.
TEST_F(SimulatedTolva, AManikinLeftStreamingListsItsFilesWhenFoundAgain) {
  ASSERT_TRUE(Open(kPlain));
  ASSERT_TRUE(tolva->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 1; }));
  params->Terminate();
  params.reset();
  tolva = nullptr;
  SleepMs(kQuietMs);  // the manikin goes on queueing lines meanwhile
  ASSERT_TRUE(Open(kPlain, false));
  EXPECT_STREQ(tolva->GetLogName(0), "SESSION1");
}

// Initialized again with its text channel open (a reconnect): the channel
// closes in order, with its echo, and the files are listed.
TEST_F(SimulatedTolva, AReconnectWithTheChannelOpenClosesItInOrder) {
  ASSERT_TRUE(Open(kPlain));
  tolva->Reconnect();
  EXPECT_STREQ(tolva->GetLogName(0), "SESSION1");
  const std::size_t pings = Count(QX_PING);
  ASSERT_TRUE(tolva->Ping());
  ASSERT_TRUE(Until([&] { return Count(QX_PING) > pings; }));
  EXPECT_EQ(Count(QX_DISCONNECTED), 0u);
}

// No answer to "erasef": false after about 10 s, status 305.
TEST_F(SimulatedTolva, AnUnansweredFileSystemUpdateGivesUp) {
  ASSERT_TRUE(Open(kNoEraseAnswer));
  const uint32_t start = TickCount();
  EXPECT_FALSE(tolva->UpdateManikinFileSystem());
  EXPECT_GE(TicksSince(start), 9500u);
  EXPECT_EQ(tolva->GetFileSystemStatus(), 305);
}

}  // namespace
