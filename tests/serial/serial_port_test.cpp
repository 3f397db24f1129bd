/*
 * Tests SerialIO by itself over two virtual cables: names, the retry rule, line settings, reading,
 * writing and closing. Most tests open both ends of a cable, write at one and check at the other
 * what arrives and how long it takes. Time limits are set around the read time-out of 1000 ms: a
 * silent read must last about that long, and a read on a closed port must end well before. The
 * same port numbers serve test after test, so the owning pointers have to release a port before
 * the next test opens it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "tests/serial/SerialTestSupport.h"

namespace {
constexpr uint32_t kPlainPort = 9, kNamespacePort = 10;  // one cable
constexpr uint32_t kPort = 11, kFarEnd = 12;             // another
constexpr uint32_t kBaud = 115200;

// The caller owns the result. An object comes back even when the open failed, so _error has to be
// checked before use.
SerialIO* OpenPort(uint32_t port, uint32_t baud = kBaud, bool keepSettings = false) {
  return new SerialIO(port, "rw", baud, kRtsControlEnable, keepSettings);
}

DCB LineSettingsOf(const SerialIO& port) {
  DCB dcb{};
  // GetCommState needs the structure's size filled in before the call.
  dcb.DCBlength = sizeof dcb;
  // EXPECT and not ASSERT, since googletest's fatal checks cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(GetCommState(port.NativeHandle(), &dcb));
  return dcb;
}

struct NameCase {
  uint32_t port;
  const char* name;
};
class DeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameTest, PlainUpToNineDeviceNamespaceAbove) {
  EXPECT_EQ(SerialIO::DeviceName(GetParam().port), GetParam().name);
}
// Windows finds COM10 and above only through the device namespace, so 9 and 10 are the cases on
// either side of the change. Unescaped, the longer name reads \\.\COM10.
INSTANTIATE_TEST_SUITE_P(Table, DeviceNameTest,
                         ::testing::Values(NameCase{1, "COM1"}, NameCase{9, "COM9"}, NameCase{10, "\\\\.\\COM10"},
                                           NameCase{255, "\\\\.\\COM255"}));

struct RetryCase {
  uint32_t code, attempts;
  bool detecting, retry;
};
class RetryOpenTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryOpenTest, OnlyASemaphoreTimeOutIsTriedAgainWhileDetecting) {
  const RetryCase& c = GetParam();
  EXPECT_EQ(SerialIO::RetryOpen(c.code, c.attempts, c.detecting), c.retry);
}
// Attempts 4 and 5 mark the limit: after four failures another try is allowed, after five none.
// Without detection even the first time-out is final.
INSTANTIATE_TEST_SUITE_P(Table, RetryOpenTest,
                         ::testing::Values(RetryCase{ERROR_SEM_TIMEOUT, 1, true, true},
                                           RetryCase{ERROR_SEM_TIMEOUT, 4, true, true},
                                           RetryCase{ERROR_SEM_TIMEOUT, 5, true, false},
                                           RetryCase{ERROR_SEM_TIMEOUT, 1, false, false},
                                           RetryCase{ERROR_ACCESS_DENIED, 1, true, false},
                                           RetryCase{ERROR_FILE_NOT_FOUND, 1, true, false},
                                           RetryCase{ERROR_GEN_FAILURE, 1, true, false}));

TEST(SerialPortNames, PortsNineAndTenOpenAndCarryBytesBothWays) {
  ScopedScratchDir scratch;
  ScopedTrace trace;
  std::unique_ptr<SerialIO> nine(OpenPort(kPlainPort)), ten(OpenPort(kNamespacePort));
  ASSERT_FALSE(nine->_error) << nine->ErrorCode();
  ASSERT_FALSE(ten->_error) << ten->ErrorCode();
  // 0x00 would end a text string and 0xFF equals the line's EofChar; both must travel as plain
  // data.
  const uint8_t there[] = {0x51, 0x00, 0xFF}, back[] = {0x10};
  uint8_t got[3] = {};
  ASSERT_TRUE(nine->Write(there, sizeof there));
  ASSERT_TRUE(ten->Read(got, sizeof there));
  EXPECT_EQ(0, memcmp(got, there, sizeof there));
  ASSERT_TRUE(ten->Write(back, sizeof back));
  ASSERT_TRUE(nine->Read(got, sizeof back));
  EXPECT_EQ(got[0], back[0]);
  EXPECT_EQ(trace.Count("Serial IO(COM9) try#1: CreateFile\n"), 1u);
  EXPECT_EQ(trace.Count("Serial IO(COM10) try#1: CreateFile\n"), 1u);
  EXPECT_EQ(trace.Count("Error("), 0u) << trace.Text();
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.reset(OpenPort(kPort));
    remote.reset(OpenPort(kFarEnd));
    ASSERT_FALSE(port->_error) << port->ErrorCode();
    ASSERT_FALSE(remote->_error) << remote->ErrorCode();
  }
  std::unique_ptr<SerialIO> port, remote;
};

class LineSettingsTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LineSettingsTest, PortEndsUpWithTheGivenRateAndFixedFraming) {
  const uint32_t baud = GetParam();
  std::unique_ptr<SerialIO> port(OpenPort(kPort, baud));
  ASSERT_FALSE(port->_error) << port->ErrorCode();
  const DCB d = LineSettingsOf(*port);
  EXPECT_EQ(d.BaudRate, baud);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_TRUE(d.fBinary);
  EXPECT_FALSE(d.fParity);
  EXPECT_FALSE(d.fOutxCtsFlow);
  EXPECT_FALSE(d.fOutxDsrFlow);
  EXPECT_FALSE(d.fOutX);
  EXPECT_FALSE(d.fInX);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  // Both characters are set although fOutX and fInX keep software flow control off.
  EXPECT_EQ(d.XonChar, 0x11);
  EXPECT_EQ(d.XoffChar, 0x13);
  // EofChar is a plain char, which may be signed; without the cast 0xFF would compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(d.EofChar), 0xFF);

  COMMTIMEOUTS t{};
  ASSERT_TRUE(GetCommTimeouts(port->NativeHandle(), &t));
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  // With a zero multiplier the limit does not grow with the size of the request: 1 byte and 4096
  // bytes both get 1000 ms.
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

  // What the pty itself was given.
  const std::string stty = UnixOutput("stty -a -F " + CableEnd(kPort));
  EXPECT_NE(stty.find("speed " + std::to_string(baud) + " baud"), std::string::npos) << stty;
  // Splitting into words makes a flag match as a whole; a plain text search for "ixon" would also
  // hit "-ixon".
  std::istringstream words(stty);
  const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  for (const char* flag : {"cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff"}) {
    EXPECT_EQ(flags.count(flag), 1u) << flag << " in " << stty;
  }
}
INSTANTIATE_TEST_SUITE_P(ModelRates, LineSettingsTest, ::testing::Values(9600u, 19200u, 115200u));

TEST(KeepSettings, LeavesAPresetRateAloneButSetsTheTimeOuts) {
  { std::unique_ptr<SerialIO> preset(OpenPort(kPort, 9600)); }
  // The preset port has been closed by now and left the line at 9600. The 115200 asked for here
  // must have no effect, as the last argument keeps the settings.
  std::unique_ptr<SerialIO> port(OpenPort(kPort, 115200, true));
  ASSERT_FALSE(port->_error) << port->ErrorCode();
  EXPECT_EQ(LineSettingsOf(*port).BaudRate, 9600u);
  EXPECT_NE(UnixOutput("stty -F " + CableEnd(kPort)).find("speed 9600 baud"), std::string::npos);
  COMMTIMEOUTS t{};
  ASSERT_TRUE(GetCommTimeouts(port->NativeHandle(), &t));
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
}

TEST_F(SerialPortTest, SilentReadByteReturnsAfterTheReadTimeOutWithNothing) {
  // Starting at -1 shows that ReadByte writes both results even when nothing comes.
  int32_t ok = -1, got = -1;
  const uint32_t start = TickCount();
  EXPECT_EQ(port->ReadByte(&ok, &got), 0);
  const uint32_t took = TicksSince(start);
  // A time-out counts as success without a byte; ok turns 0 only when the read itself fails, as on
  // a closed port.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(got, 0);
  EXPECT_GE(took, 900u);
  EXPECT_LE(took, 1600u);
}

TEST_F(SerialPortTest, ReadByteDeliversEachByteOnce) {
  // The 0x00 matters: ReadByte also returns 0 when no byte came, so only got tells the two apart.
  const uint8_t sent[] = {0x00, 0x7F, 0xFE};
  ASSERT_TRUE(remote->Write(sent, sizeof sent));
  for (uint8_t expected : sent) {
    int32_t ok = 0, got = 0;
    EXPECT_EQ(port->ReadByte(&ok, &got), expected);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(got, 1);
  }
}

TEST_F(SerialPortTest, ReadAvailableTakesWhatThePortHoldsInOrder) {
  const std::vector<uint8_t> sent = Pattern(300);
  ASSERT_TRUE(remote->Write(sent.data(), static_cast<uint32_t>(sent.size())));
  // All 300 bytes should be waiting before the first call, so that its limit of 100 is what ends
  // it.
  SleepMs(200);
  std::vector<uint8_t> got(sent.size());
  int32_t ok = 0;
  uint32_t n = port->ReadAvailable(got.data(), 100, &ok);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(n, 100u);
  n += port->ReadAvailable(got.data() + n, 4096, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(n, sent.size());
  EXPECT_EQ(got, sent);
}

TEST_F(SerialPortTest, ReadAvailableWaitsForTheFirstByteLikeReadByte) {
  int32_t ok = 0;
  uint8_t buf[16];
  const uint32_t start = TickCount();
  EXPECT_EQ(port->ReadAvailable(buf, sizeof buf, &ok), 0u);
  EXPECT_EQ(ok, 1);
  EXPECT_GE(TicksSince(start), 900u);

  std::thread late([this] {
    SleepMs(300);
    const uint8_t byte = 0x42;
    remote->Write(&byte, 1);
  });
  // One byte ends the wait although the buffer has room for 16; the call does not hold out for
  // more.
  EXPECT_EQ(port->ReadAvailable(buf, sizeof buf, &ok), 1u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(buf[0], 0x42);
  late.join();
}

TEST_F(SerialPortTest, ReadOfNBytesFailsWhenFewerCome) {
  const uint8_t sent[] = {1, 2, 3, 4};
  ASSERT_TRUE(remote->Write(sent, sizeof sent));
  uint8_t got[10];
  // Read succeeds only with the full count: four bytes of the ten asked for are a failure.
  EXPECT_FALSE(port->Read(got, sizeof got));
}

TEST_F(SerialPortTest, WriteNoWaitKeepsItsOwnCopyOfTheBytes) {
  std::vector<uint8_t> frame = Pattern(3000);
  const std::vector<uint8_t> original = frame;
  ASSERT_TRUE(port->WriteNoWait(frame.data(), static_cast<uint32_t>(frame.size())));
  // Overwriting the buffer straight after the call would spoil bytes still waiting to go out,
  // unless the port had copied them.
  std::fill(frame.begin(), frame.end(), 0xEE);  // the caller's buffer is shared
  ASSERT_TRUE(port->WriteNoWait(frame.data(), 10));
  // Expected are the 3000 original bytes followed by the 10 overwritten ones, 3010 in all and in
  // the order of the calls.
  std::vector<uint8_t> got(original.size() + 10);
  ASSERT_TRUE(remote->Read(got.data(), static_cast<uint32_t>(got.size())));
  EXPECT_TRUE(std::equal(original.begin(), original.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + original.size(), got.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(SerialPortTest, WritesFromTwoThreadsNeverInterleave) {
  constexpr std::size_t kFrame = 64, kFrames = 40;
  auto writer = [this](uint8_t fill) {
    const std::vector<uint8_t> frame(kFrame, fill);
    for (std::size_t i = 0; i < kFrames; ++i) EXPECT_TRUE(port->WriteNoWait(frame.data(), kFrame));
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  std::vector<uint8_t> got(2 * kFrame * kFrames);
  // The result is kept and checked after the joins: leaving the test with a joinable std::thread
  // would end the whole program.
  const bool read = remote->Read(got.data(), static_cast<uint32_t>(got.size()));
  a.join();
  b.join();
  ASSERT_TRUE(read);
  // Frames of the two threads may come in any order, but each block of 64 must hold a single
  // letter. Had B cut in after 32 bytes of A, that block would mix both.
  for (std::size_t at = 0; at < got.size(); at += kFrame) {
    EXPECT_TRUE(std::all_of(got.begin() + at, got.begin() + at + kFrame, [&](uint8_t x) { return x == got[at]; }))
        << "frame at " << at;
  }
}

TEST_F(SerialPortTest, CloseEndsAReadWaitingOnAnotherThread) {
  std::atomic<int32_t> result{-1};
  std::atomic<uint32_t> took{0};
  std::thread reader([&] {
    int32_t ok = -1, got = -1;
    const uint32_t start = TickCount();
    port->ReadByte(&ok, &got);
    took = TicksSince(start);
    result = ok;
  });
  // Gives the reader time to enter its read, so that Close meets a waiting one.
  SleepMs(200);
  port->Close();
  reader.join();
  EXPECT_EQ(result, 0);
  // The reader's clock includes the 200 ms before Close. Left alone, the read would have taken
  // about 1000 ms.
  EXPECT_LT(took, 800u);
  EXPECT_FALSE(port->IsOpen());
  int32_t ok = -1, got = -1;
  const uint32_t start = TickCount();
  port->ReadByte(&ok, &got);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(got, 0);
  EXPECT_LT(TicksSince(start), 100u);
}

TEST_F(SerialPortTest, CloseLeavesTheLastErrorClear) {
  // A planted error shows that Close itself clears the value.
  SetLastError(ERROR_GEN_FAILURE);
  port->Close();
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(SerialPortTest, LineControlsSetTheirResultsOnOpenAndClosedPorts) {
  // The first pass runs on an open port and closes it at the end, so the second repeats the calls
  // on a closed one and closes it again.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t done = 0;
    // Neither starting value is the expected one, so each call must have stored its result.
    uint32_t errors = 0xFFFFFFFF;
    port->Purge(&done);
    port->ClearError(&errors);
    port->SetDTR(true);
    port->SetBreak(true);
    port->SetBreak(false);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(errors, 0u);
    port->Close();
  }
  // Writes report failure on a closed port, unlike the line controls above.
  EXPECT_FALSE(port->Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_FALSE(port->WriteNoWait(reinterpret_cast<const uint8_t*>("x"), 1));
}

TEST_F(SerialPortTest, PurgeDiscardsPendingInput) {
  const uint8_t sent[] = {9, 9, 9};
  ASSERT_TRUE(remote->Write(sent, sizeof sent));
  // The bytes must have arrived before Purge; later ones would survive it and be read.
  SleepMs(100);
  int32_t done = 0;
  port->Purge(&done);
  int32_t ok = 0, got = 0;
  port->ReadByte(&ok, &got);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(got, 0);
}
}  // namespace
