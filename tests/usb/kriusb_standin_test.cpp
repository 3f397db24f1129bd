// Our KRIUSB.dll against the simulated device: lists, descriptors, the
// handle table, the device lock and the ends of a blocked read.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "standins/kriusb/KriUsbErrors.h"
#include "tests/support/WaitFor.h"
#include "tests/usb/UsbTestLibrary.h"

namespace {

// Bound in milliseconds on waits for another thread that should finish; a passing run returns as
// soon as the condition holds.
constexpr uint32_t kBlockedReadBoundMs = 3000;
// How long a call is watched before the test accepts that it is blocked; too short a time would
// let a slow but unblocked call pass.
constexpr uint32_t kStillBlockedMs = 300;
const uint8_t kConfigRecord[6] = {0, 0, 0, 0, 0x10, 0};

// Opens the device at index 0 anew for each test and configures it. The list is released as soon
// as the device is open, so a test body sees an already released handle in list and must not open
// from it.
class StandinTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, which is why device starts
  // as null.
  void SetUp() override {
    list = api.USBGetDeviceList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(api.USBOpenDevice(list, 0, &device), 0u);
    EXPECT_EQ(api.USBReleaseDeviceList(list), 0u);
    // Pipes exist once the device is configured.
    ASSERT_EQ(api.USBSetConfiguration(device, 0, 1, kConfigRecord, 0), 0u);
  }
  void TearDown() override {
    // Null means SetUp did not get a device or the test closed it itself; closing it again would
    // fail.
    if (device != nullptr) {
      EXPECT_EQ(api.USBCloseDevice(&device), 0u);
    }
  }
  const KriUsbApi& api = TestUsbApi();
  KRIUSB_LIST list = nullptr;
  KRIUSB_DEVICE device = nullptr;
};

TEST_F(StandinTest, DescriptorsOfTheDevice) {
  uint8_t dd[18] = {};
  ASSERT_EQ(api.USBGetDeviceDesc(device, dd, 0), 0u);
  EXPECT_EQ(dd[0], 18);
  EXPECT_EQ(dd[1], 1);
  uint8_t text[1024] = {};
  uint32_t length = 255;
  // Byte 15 of a device descriptor is the index of the product string. length goes in as the room
  // offered and comes back as the bytes received.
  ASSERT_EQ(api.USBGetStringDesc(device, dd[15], KRIUSB_LANGUAGE_US_ENGLISH, text, &length, 0), 0u);
  // Two header bytes and 16 UTF-16 units of two bytes each: 2 + 16 * 2 = 34.
  ASSERT_EQ(length, 34u);
  EXPECT_EQ(text[0], 34);
  EXPECT_EQ(text[1], 3);
  std::string product;
  // Starts after the header and keeps the low byte of each little-endian unit, which is enough for
  // ASCII text.
  for (uint32_t i = 2; i + 1 < length; i += 2) product += static_cast<char>(text[i]);
  EXPECT_EQ(product, "TOLVA Controller");

  uint8_t config[9] = {};
  length = sizeof config;
  ASSERT_EQ(api.USBGetConfigDesc(device, 0, config, &length, 0), 0u);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(config[4], 1);  // one interface
  uint8_t iface[9] = {};
  ASSERT_EQ(api.USBGetInterfaceDesc(device, 0, 0, 0, iface, 0), 0u);
  EXPECT_EQ(iface[4], 3);
  EXPECT_EQ(iface[5], 8);
  EXPECT_EQ(iface[6], 0xFF);
  // Address and transfer type of each endpoint: bit 7 of the address marks IN, type 2 is bulk and
  // 3 is interrupt.
  const uint8_t expected[3][2] = {{0x81, 2}, {0x02, 2}, {0x83, 3}};
  for (uint8_t e = 0; e < 3; ++e) {
    uint8_t ep[7] = {};
    ASSERT_EQ(api.USBGetEndpointDesc(device, 0, 0, 0, e, ep, 0), 0u);
    EXPECT_EQ(ep[2], expected[e][0]);
    EXPECT_EQ(ep[3], expected[e][1]);
  }
  uint8_t ep[7] = {};
  // One past the end in both calls: the endpoints are 0 to 2 and the only interface is 0.
  EXPECT_EQ(api.USBGetEndpointDesc(device, 0, 0, 0, 3, ep, 0), KRIUSB_ERROR_NO_DESCRIPTOR);
  EXPECT_EQ(api.USBGetInterfaceDesc(device, 0, 1, 0, iface, 0), KRIUSB_ERROR_NO_DESCRIPTOR);
  uint8_t value = 0;
  ASSERT_EQ(api.USBGetConfiguration(device, &value, 0), 0u);
  EXPECT_EQ(value, 1);
}

TEST_F(StandinTest, StaleAndForeignHandlesAreErrorsAndSetTheLastError) {
  // Closing nulls the variable it is given, so one copy is closed and the other keeps the old
  // value for the calls below.
  KRIUSB_DEVICE stale = device;
  KRIUSB_DEVICE copy = device;
  ASSERT_EQ(api.USBCloseDevice(&copy), 0u);
  EXPECT_EQ(copy, nullptr);
  // The close cleared only the copy; without this line TearDown would close a stale handle and
  // fail.
  device = nullptr;
  uint8_t dd[18];
  // Cleared first, so that the code read after the call must come from that call.
  SetLastError(0);
  EXPECT_EQ(api.USBGetDeviceDesc(stale, dd, 0), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(GetLastError(), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(api.USBResetDevice(stale, 0), KRIUSB_ERROR_BAD_HANDLE);
  uint8_t configuration = 0xAA;
  EXPECT_EQ(api.USBGetConfiguration(stale, &configuration, 0), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(configuration, 0u) << "the output is set on every path";
  EXPECT_EQ(api.USBCloseDevice(&stale), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(api.USBLockDevice(stale, KRIUSB_LOCK_ACQUIRE), KRIUSB_ERROR_BAD_HANDLE);
  auto* garbage = reinterpret_cast<KRIUSB_PIPE>(static_cast<uintptr_t>(0x7654321));
  // Starts above 0 so that the check below shows the failed read reporting no bytes.
  uint32_t length = 4;
  EXPECT_EQ(api.USBReadPipe(garbage, dd, &length, 0), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(api.USBReleaseDeviceList(list), KRIUSB_ERROR_BAD_HANDLE);  // released in SetUp
  // A device handle is not a pipe handle.
  EXPECT_EQ(api.USBWritePipe(reinterpret_cast<KRIUSB_PIPE>(stale), dd, 1, 0), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(api.USBResetDevice(nullptr, 0), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_EQ(GetLastError(), KRIUSB_ERROR_BAD_HANDLE);
  EXPECT_STREQ(api.USBGetErrorText(KRIUSB_ERROR_BAD_HANDLE), "Invalid, closed or stale USB handle");
  // Asking for the text resets the last error, so a caller that needs the code must read it before
  // this call.
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(StandinTest, ListAndIndexes) {
  KRIUSB_LIST again = api.USBGetDeviceList();
  ASSERT_NE(again, nullptr);
  // A non-null start value shows that a failed open clears its output.
  KRIUSB_DEVICE other = reinterpret_cast<KRIUSB_DEVICE>(1);
  EXPECT_EQ(api.USBOpenDevice(again, 5, &other), KRIUSB_ERROR_NO_SUCH_DEVICE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(api.USBReleaseDeviceList(again), 0u);

  // Only listed ports that answer; none: no list.
  char saved[256] = {};
  ASSERT_GT(GetEnvironmentVariableA("KRIUSB_SIM", saved, sizeof saved), 0u);
  // Port 1 has no device answering and x is no number, so neither takes an index: the saved device
  // is still at index 0 and index 1 does not exist.
  SetEnvironmentVariableA("KRIUSB_SIM", (std::string("1, x,") + saved).c_str());
  again = api.USBGetDeviceList();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(api.USBOpenDevice(again, 0, &other), 0u);
  EXPECT_EQ(api.USBOpenDevice(again, 1, &other), KRIUSB_ERROR_NO_SUCH_DEVICE);
  api.USBReleaseDeviceList(again);
  SetEnvironmentVariableA("KRIUSB_SIM", "1");
  EXPECT_EQ(api.USBGetDeviceList(), nullptr);
  // The variable belongs to the whole process, and SetUp of later tests lists devices through it.
  SetEnvironmentVariableA("KRIUSB_SIM", saved);
}

// Two acquires need two releases, and the closing call between them changes nothing in that count.
// The other thread can neither release the lock nor get it until the count is back to 0.
TEST_F(StandinTest, TheDeviceLockNestsAndChecksItsOwner) {
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_RELEASE), KRIUSB_ERROR_LOCK_NOT_HELD);
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_ACQUIRE), 0u);
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_ACQUIRE), 0u);
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_CLOSING), 0u);
  // 1 stands for "not returned yet" in the wait below.
  std::atomic<uint32_t> foreignRelease{1}, foreignAcquire{1};
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    foreignRelease = api.USBLockDevice(device, KRIUSB_LOCK_RELEASE);
    foreignAcquire = api.USBLockDevice(device, KRIUSB_LOCK_ACQUIRE);
    acquired = true;
    api.USBLockDevice(device, KRIUSB_LOCK_RELEASE);
  });
  // Once the foreign release has returned, the thread goes straight on to its acquire, so the
  // sleep that follows measures a blocked acquire and not a slow thread start.
  ASSERT_TRUE(WaitFor([&] { return foreignRelease != 1; }, kBlockedReadBoundMs));
  EXPECT_EQ(foreignRelease, KRIUSB_ERROR_LOCK_NOT_HELD);
  SleepMs(kStillBlockedMs);
  EXPECT_FALSE(acquired);
  // The first release takes the count from 2 to 1, so the other thread must go on waiting; the
  // second lets it in.
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_RELEASE), 0u);
  EXPECT_FALSE(acquired);
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_RELEASE), 0u);
  EXPECT_TRUE(WaitFor([&] { return acquired.load(); }, kBlockedReadBoundMs));
  // acquired is set before the thread gives the lock back, so only the join makes sure that its
  // release is done too.
  other.join();
  EXPECT_EQ(foreignAcquire, 0u);
  EXPECT_EQ(api.USBLockDevice(device, KRIUSB_LOCK_RELEASE), KRIUSB_ERROR_LOCK_NOT_HELD);
}

// A read with nothing to come blocks; closing the pipe (or the device)
// from another thread ends it at once.
TEST_F(StandinTest, ABlockedReadEndsWhenItsPipeOrDeviceCloses) {
  // The pipe round must come first: the device round closes the fixture's device, and no pipe
  // could be opened after it.
  for (bool closeDevice : {false, true}) {
    SCOPED_TRACE(closeDevice ? "device closed" : "pipe closed");
    KRIUSB_PIPE pipe = nullptr, twin = nullptr;
    ASSERT_EQ(api.USBOpenPipe(device, 0x81, &pipe), 0u);
    ASSERT_EQ(api.USBOpenPipe(device, 0x81, &twin), 0u);  // two pipes may share an endpoint
    // Keeps 1 for as long as the read has not returned.
    std::atomic<uint32_t> rc{1};
    std::thread reader([&] {
      uint8_t buffer[64];
      uint32_t length = sizeof buffer;
      rc = api.USBReadPipe(pipe, buffer, &length, 0);
    });
    SleepMs(kStillBlockedMs);
    EXPECT_EQ(rc, 1u);
    // Taken before the close, so the time of the closing call counts towards the bound as well.
    const uint32_t start = TickCount();
    if (closeDevice) {
      ASSERT_EQ(api.USBCloseDevice(&device), 0u);
    } else {
      // The close takes the handle's address, while the reader holds pipe by reference; a copy
      // keeps the two threads off the same variable.
      KRIUSB_PIPE closing = pipe;
      ASSERT_EQ(api.USBClosePipe(&closing), 0u);
    }
    EXPECT_TRUE(WaitFor([&] { return rc != 1; }, kBlockedReadBoundMs));
    reader.join();
    EXPECT_LT(TicksSince(start), kBlockedReadBoundMs);
    EXPECT_EQ(rc, KRIUSB_ERROR_CLOSED);
    // A pipe handle outlives its device: reading it fails, but it still has to be closed, and
    // closing twin below succeeds in both rounds.
    if (closeDevice) {
      uint32_t length = 1;
      uint8_t b;
      EXPECT_NE(api.USBReadPipe(twin, &b, &length, 0), 0u);
      api.USBClosePipe(&pipe);
    }
    EXPECT_EQ(api.USBClosePipe(&twin), 0u);
  }
}

TEST_F(StandinTest, TheDeviceRefusesAPipeItDoesNotHave) {
  KRIUSB_PIPE pipe = reinterpret_cast<KRIUSB_PIPE>(1);
  // The device has endpoints 0x81, 0x02 and 0x83 only. The pipe starts non-null so that the
  // cleared output shows.
  EXPECT_EQ(api.USBOpenPipe(device, 0x85, &pipe), KRIUSB_ERROR_REFUSED);
  EXPECT_EQ(pipe, nullptr);
}

}  // namespace
