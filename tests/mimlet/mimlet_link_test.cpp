// Start-up of the three models on virtual cables against a scripted device
// end: which answer each serial model accepts and how long its handshake
// takes, cancellation, and the USB manikin's dialogue with each way it can
// fail.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/mimlet/Mimlet.h"
#include "models/mimletusb/MimletUsb.h"
#include "platform/Time.h"
#include "tests/mimlet/FedModel.h"
#include "tests/mimlet/ScriptedEnd.h"
#include "tests/mimlet/UsbDeviceScript.h"
#include "tests/support/WaitFor.h"
#include "tests/support/CaseName.h"

namespace {
constexpr uint32_t kSerialPort = 140, kSerialFar = 141;
constexpr uint32_t kUsbPort = 142, kUsbFar = 143;
constexpr uint32_t kBaud = 9600;
// The first answer always goes to the drain: found on the second request.
constexpr uint32_t kFoundNotBeforeMs = 1500;
constexpr uint32_t kHandshakeMs = 3000;
constexpr uint32_t kLoadAllowanceMs = 3000;
constexpr uint8_t kMimletAnswer = 0x30, kGarvelAnswer = 0x3F, kNoAnswer = 0;

template <class Model>
struct Opened {
  Params params;
  Model* model = new Model();
  Opened(uint32_t port) {
    params._port = port;
    params._speed = kBaud;
    params._manikin = model;
  }
};

struct HandshakeCase {
  std::string name;
  bool garvel;
  uint8_t answer;  // 0: the device says nothing
  bool found;
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {
 protected:
  void SetUp() override { gDetectContinue = true; }
  void TearDown() override { gDetectContinue = false; }
};

template <class Model>
bool StartUp(uint32_t* elapsed) {
  Opened<Model> m(kSerialPort);
  const uint32_t start = TickCount();
  const bool ok = m.model->Initialize(&m.params, 4, true);
  *elapsed = TicksSince(start);
  return ok;
}

TEST_P(Handshake, AcceptsOnlyItsModelsNibble) {
  const HandshakeCase& c = GetParam();
  ScriptedEnd device(kSerialFar, kBaud);
  ASSERT_TRUE(device.Open());
  device.SetResponder([&](uint8_t b) {
    if (b != 'I' || c.answer == kNoAnswer) return ScriptedEnd::Bytes{};
    return ScriptedEnd::Bytes{'w', c.answer};
  });
  uint32_t elapsed = 0;
  const bool found = c.garvel ? StartUp<Garvel>(&elapsed) : StartUp<Mimlet>(&elapsed);
  EXPECT_EQ(found, c.found);
  // The burst's last byte may still be on its way to the device end.
  auto text_of = [&] {
    const ScriptedEnd::Bytes b = device.BytesReceived();
    return std::string(b.begin(), b.end());
  };
  if (c.found) WaitFor([&] { return text_of().find("htPPPAATT") != std::string::npos; }, 3000);
  const ScriptedEnd::Bytes got = device.BytesReceived();
  const std::string text(got.begin(), got.end());
  if (c.found) {
    EXPECT_GE(elapsed, kFoundNotBeforeMs);
    EXPECT_LT(elapsed, kHandshakeMs + kLoadAllowanceMs);
    // Requests, then the burst once.
    const std::size_t burst = text.find("htPPPAATT");
    ASSERT_NE(burst, std::string::npos) << text;
    EXPECT_EQ(text.substr(burst), "htPPPAATT");
    EXPECT_EQ(text.find_first_not_of('I'), burst);
    EXPECT_GE(burst, 2u);
  } else {
    EXPECT_GE(elapsed, kHandshakeMs - 100);
    EXPECT_LT(elapsed, kHandshakeMs + kLoadAllowanceMs);
    EXPECT_EQ(text.find_first_not_of('I'), std::string::npos) << text;
    EXPECT_FALSE(text.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Handshake,
                         ::testing::Values(HandshakeCase{"MimletAccepts30", false, kMimletAnswer, true},
                                           HandshakeCase{"MimletRefuses3F", false, kGarvelAnswer, false},
                                           HandshakeCase{"GarvelAccepts3F", true, kGarvelAnswer, true},
                                           HandshakeCase{"GarvelRefuses30", true, kMimletAnswer, false},
                                           HandshakeCase{"MimletSilence", false, kNoAnswer, false},
                                           HandshakeCase{"GarvelSilence", true, kNoAnswer, false}),
                         CaseName());

TEST(HandshakeCancel, AClearedDetectionFlagEndsIt) {
  ScriptedEnd device(kSerialFar, kBaud);
  ASSERT_TRUE(device.Open());
  gDetectContinue = true;
  Opened<Mimlet> m(kSerialPort);
  std::atomic<uint32_t> clearedAt{0};
  std::thread canceller([&] {
    SleepMs(300);
    clearedAt = TickCount();
    gDetectContinue = false;
  });
  EXPECT_FALSE(m.model->Initialize(&m.params, 1, true));
  const uint32_t end = TickCount();
  canceller.join();
  // The flag is looked at between reads: at most the read under way and
  // the next one (1000 ms each) come after it is cleared.
  EXPECT_LT(end - clearedAt.load(), 2000u + kLoadAllowanceMs);
}

TEST(MimletSend, RefusesWithoutAPortOrWithABadLength) {
  Mimlet unlinked;
  const uint8_t b = 'I';
  EXPECT_FALSE(unlinked.Send(&b, 1));
  EXPECT_FALSE(unlinked.RequestVersion());

  gDetectContinue = true;
  ScriptedEnd device(kSerialFar, kBaud);
  ASSERT_TRUE(device.Open());
  device.SetResponder([](uint8_t r) { return r == 'I' ? ScriptedEnd::Bytes{'w', kMimletAnswer} : ScriptedEnd::Bytes{}; });
  Opened<Mimlet> m(kSerialPort);
  ASSERT_TRUE(m.model->Initialize(&m.params, 1, false));
  device.SetResponder(nullptr);
  device.Clear();
  const std::vector<uint8_t> big(1025, 'x');
  EXPECT_FALSE(m.model->Send(big.data(), 0));
  EXPECT_FALSE(m.model->Send(big.data(), 1025));
  EXPECT_TRUE(m.model->Send(big.data(), 1024));
  EXPECT_TRUE(m.model->RequestVersion());
  EXPECT_TRUE(WaitFor([&] { return device.BytesReceived().size() >= 1025; }, 5000));
  EXPECT_EQ(device.BytesReceived().back(), 'I');
  gDetectContinue = false;
}

// ---- The USB manikin ----

struct UsbCase {
  std::string name;
  Fault fault;
  std::string error;  // empty: it starts
};

class UsbStartUp : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbStartUp, EachFailureKeepsItsText) {
  const UsbCase& c = GetParam();
  ScriptedEnd device(kUsbFar, kBaud);
  ASSERT_TRUE(device.Open());
  UsbDevice script(c.fault);
  device.SetResponder([&](uint8_t b) { return script(b); });
  Opened<MimletUsb> m(kUsbPort);
  m.params._keepSettings = true;
  const bool ok = m.model->Initialize(&m.params, 2, true);
  EXPECT_EQ(ok, c.error.empty());
  EXPECT_EQ(m.model->ErrorText(), c.error);
  // The device end reads what was written on its own thread.
  WaitFor([&] { return device.BytesReceived().size() >= (ok ? 4u : 1u); }, 3000);
  const ScriptedEnd::Bytes got = device.BytesReceived();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], mimletusb::CMD_LOCK);
  if (ok) {
    EXPECT_EQ(m.model->State(), MimletUsbProtocol::kStreaming);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], mimletusb::Response(mimletusb::ExpectedAnswer(got[1])));
    EXPECT_EQ(got[3], mimletusb::CMD_STREAM);
    EXPECT_TRUE(m.model->MarkEvent(mimletusb::MARK_DEVICE_INFO));
    const Records info = Pairs(DrainAll(*m.model));
    ASSERT_EQ(info.size(), mimletusb::kInfoWords);
    EXPECT_EQ(info[0], (Record{QX_DEVICE_INFO_BASE, 0x0100}));
    EXPECT_EQ(info[8], (Record{QX_DEVICE_INFO_BASE + 8, 0}));
    EXPECT_TRUE(m.model->MarkEvent(mimletusb::MARK_DEVICE_COMMAND_FIRST + 2));
    EXPECT_TRUE(WaitFor([&] { return device.BytesReceived().size() >= 5; }, 3000));
    EXPECT_EQ(device.BytesReceived()[4], 0x22);
    device.Clear();
    EXPECT_TRUE(m.model->Terminate());
    EXPECT_TRUE(WaitFor([&] { return !device.BytesReceived().empty(); }, 3000));
    EXPECT_EQ(device.BytesReceived(), ScriptedEnd::Bytes{mimletusb::CMD_LOCK});
  } else {
    EXPECT_EQ(m.model->State(), MimletUsbProtocol::kError);
    // State 5 sends nothing more, and keeps the first text.
    device.Clear();
    m.model->Terminate();
    EXPECT_TRUE(device.BytesReceived().empty());
    EXPECT_EQ(m.model->ErrorText(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbStartUp,
    ::testing::Values(UsbCase{"Starts", Fault::None, ""},
                      UsbCase{"WrongAnswer", Fault::WrongAnswer, "MIMLETUSB.  enterCommandMode: Handshake failed."},
                      UsbCase{"NotAnInformationBlock", Fault::BadSync,
                              "MIMLETUSB.  enterCommandMode: Not a device information structure."},
                      UsbCase{"Silence", Fault::Silent, "MIMLETUSB. readByte: Read failed."},
                      UsbCase{"ShortBlock", Fault::ShortBlock, "MIMLETUSB. readByte: Read failed."}),
    CaseName());

TEST(UsbWithoutPort, EveryStepSaysSo) {
  MimletUsb m;
  EXPECT_FALSE(m.InitManikinComm(true));
  EXPECT_EQ(m.ErrorText(), "MIMLETUSB.  InitManikinComm: No serial connection.");
  MimletUsb sender;
  const uint8_t b = 0x20;
  EXPECT_FALSE(sender.Send(&b, 0));
  EXPECT_EQ(sender.ErrorText(), "MIMLETUSB.  Send: Buffer empty/too big.");
  MimletUsb unopened;
  Params params;  // port 0: cannot be opened
  EXPECT_FALSE(unopened.Initialize(&params, 1, true));
  EXPECT_EQ(unopened.ErrorText(), "MIMLETUSB.  Initialize: Failed to initialize parameters.");
}

}  // namespace
