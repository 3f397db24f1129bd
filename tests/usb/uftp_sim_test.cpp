// UFTP through our KRIUSB.dll against simulated devices: a round trip of
// files, and the device's faults (one per simulator, in the order of
// KRIUSB_SIM: plain, hang-up, reset-and-retry, short reads, huge list).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "links/Uftp.h"
#include "standins/kriusb/KriUsbErrors.h"
#include "tests/support/Files.h"
#include "tests/usb/UsbTestLibrary.h"

namespace {

// Runs file operations against one simulated device per test, picked by using the enumerator's
// value as the index into the device list, so the order here must match the simulators' order.
// Opened holds the device and its UFTP handle for a scope and closes both at its end. The tests
// compare what comes back with generated contents, with the last error and with the local files
// left on disk.
enum Device : uint32_t { kPlain, kHangUp, kFailFirst, kShortReads, kHugeList };

// Byte i is (i * 31 + seed) mod 256, so seed 1 starts 1, 32, 63. As 31 is odd, a run of 256 bytes
// holds each value once, zeros and line ends included, which a text mode transfer would damage.
std::string Pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}
void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Opened {
  // A missing list or a failed open leaves uftp null instead of throwing, so a test must assert on
  // uftp before using it.
  explicit Opened(uint32_t index) {
    const KriUsbApi& a = TestUsbApi();
    KRIUSB_LIST list = a.USBGetDeviceList();
    if (list == nullptr) return;
    a.USBOpenDevice(list, index, &device);
    a.USBReleaseDeviceList(list);
    if (device != nullptr) uftp.reset(UftpOpen(&a, device));
  }
  // The handle's pipes are closed before the device they belong to. The reset of uftp's memory
  // follows after this body, when the members are destroyed.
  ~Opened() {
    if (uftp) UftpClose(uftp.get());
    if (device != nullptr) TestUsbApi().USBCloseDevice(&device);
  }
  KRIUSB_DEVICE device = nullptr;
  std::unique_ptr<UftpHandle> uftp;
};

std::vector<std::string> List(UftpHandle* h) {
  std::vector<std::string> names;
  uint32_t count = 0;
  EXPECT_EQ(UftpListFiles(h, &names, &count), 1);
  EXPECT_EQ(count, names.size());
  return names;
}

TEST(UftpSimTest, ListPutGetDeleteRoundTrip) {
  ScopedScratchDir scratch;
  Opened d(kPlain);
  ASSERT_NE(d.uftp, nullptr);
  EXPECT_TRUE(List(d.uftp.get()).empty());
  // 300000 bytes take more than one block: with the default of 0x20000 that is 131072, 131072 and
  // 37856.
  const std::string body = Pattern(300000, 1);
  WriteText("Scene.scn", body);
  WriteText("Empty.scn", "");
  // Put by full path here and by bare name below; the listing must show the file name alone in
  // both cases.
  ASSERT_TRUE(UftpPutFile(d.uftp.get(), (scratch.Path() + "\\Scene.scn").c_str()));
  ASSERT_TRUE(UftpPutFile(d.uftp.get(), "Empty.scn"));
  EXPECT_EQ(List(d.uftp.get()), (std::vector<std::string>{"Scene.scn", "Empty.scn"}));
  uint32_t size = 0;
  ASSERT_TRUE(UftpGetFileSize(d.uftp.get(), "Scene.scn", &size));
  EXPECT_EQ(size, body.size());
  ASSERT_EQ(UftpGetFile(d.uftp.get(), "got.scn", "Scene.scn"), 1);
  EXPECT_EQ(ReadWholeFile("got.scn"), body);
  ASSERT_EQ(UftpGetFile(d.uftp.get(), "empty.got", "Empty.scn"), 1);
  EXPECT_TRUE(FileExists("empty.got"));
  EXPECT_EQ(ReadWholeFile("empty.got"), "");
  ASSERT_TRUE(UftpDeleteFile(d.uftp.get(), "Scene.scn"));
  EXPECT_EQ(List(d.uftp.get()), (std::vector<std::string>{"Empty.scn"}));
  EXPECT_FALSE(UftpDeleteFile(d.uftp.get(), "Scene.scn"));
  EXPECT_EQ(UftpGetLastError(d.uftp.get()), UFTP_ERROR_FILE_NOT_FOUND);
  // A failed get leaves the old local file as it was.
  WriteText("keep.KTL", "old");
  EXPECT_EQ(UftpGetFile(d.uftp.get(), "keep.KTL", "Scene.scn"), 0);
  EXPECT_EQ(ReadWholeFile("keep.KTL"), "old");
  EXPECT_FALSE(FileExists("keep.KTL.part"));
  EXPECT_EQ(UftpSetStreamMode(d.uftp.get(), 1), 1);
  EXPECT_EQ(UftpSetStreamMode(d.uftp.get(), 0), 1);
}

// The device drops every connection in the middle of a download: the get
// ends with false, the old file stays and no partial one is left.
TEST(UftpSimTest, AHangUpEndsATransferWithFalse) {
  ScopedScratchDir scratch;
  Opened d(kHangUp);
  ASSERT_NE(d.uftp, nullptr);
  const std::string body = Pattern(64 * 1024, 2);
  WriteText("Big.KTL", body);
  ASSERT_TRUE(UftpPutFile(d.uftp.get(), "Big.KTL"));
  // Splits the 65536 bytes into 64 blocks for the get, so that the connection can drop between
  // blocks. The put before it still runs with the default size.
  ASSERT_TRUE(UftpSetBlockSize(d.uftp.get(), 1024));
  WriteText("local.KTL", "old");
  EXPECT_EQ(UftpGetFile(d.uftp.get(), "local.KTL", "Big.KTL"), 0);
  EXPECT_EQ(UftpGetLastError(d.uftp.get()), KRIUSB_ERROR_CONNECTION_LOST);
  EXPECT_EQ(ReadWholeFile("local.KTL"), "old");
  EXPECT_FALSE(FileExists("local.KTL.part"));
}

TEST(UftpSimTest, ARequestTheDeviceWantsResetIsRetriedOnce) {
  Opened d(kFailFirst);
  ASSERT_NE(d.uftp, nullptr);
  EXPECT_EQ(UftpSetStreamMode(d.uftp.get(), 0), 1);
  // A retry that succeeds must leave no trace of the first failure in the handle.
  EXPECT_EQ(UftpGetLastError(d.uftp.get()), 0u);
  EXPECT_FALSE(List(d.uftp.get()).empty());  // the built-in files
}

TEST(UftpSimTest, HostileDevicesFailWithTheModulesErrors) {
  {
    // The inner scope closes this device before the next one is opened.
    Opened d(kShortReads);
    ASSERT_NE(d.uftp, nullptr);
    std::vector<std::string> names;
    uint32_t count = 0;
    EXPECT_EQ(UftpListFiles(d.uftp.get(), &names, &count), 0);
    EXPECT_EQ(UftpGetLastError(d.uftp.get()), UFTP_ERROR_SHORT_READ);
  }
  {
    Opened d(kHugeList);
    ASSERT_NE(d.uftp, nullptr);
    std::vector<std::string> names;
    uint32_t count = 0;
    EXPECT_EQ(UftpListFiles(d.uftp.get(), &names, &count), 0);
    EXPECT_EQ(UftpGetLastError(d.uftp.get()), UFTP_ERROR_LIST_TOO_LARGE);
    EXPECT_TRUE(names.empty());
  }
}

}  // namespace
