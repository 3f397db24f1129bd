// Figures of file transfer through our KRIUSB.dll and the loopback link:
// get and put of 1 MiB, and one request with its status word. Printed,
// never failed for being slow.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "links/Uftp.h"
#include "tests/support/Files.h"
#include "tests/support/PreciseClock.h"
#include "tests/usb/UsbTestLibrary.h"

namespace {

// Sends one 1 MiB file to the device and reads it back over a single open handle, five times, and
// keeps the fastest round of either direction. It then times 200 stream mode requests one by one
// for a median and a worst case. The timed calls also check their results, so a failed transfer
// fails the test.
constexpr uint32_t kFileSize = 1024 * 1024;
constexpr int kRounds = 5;
constexpr int kRequests = 200;

template <typename F>
double TimedMs(F f) {
  const double start = NowMs();
  f();
  return NowMs() - start;
}

// Counts in decimal megabytes although the file is 1 MiB: 1048576 bytes in 100 ms give 10.5 MB/s.
// A time of zero gives 0 instead of a division by zero.
double MegabytesPerSecond(uint32_t bytes, double ms) { return ms > 0 ? bytes / 1e6 / (ms / 1000.0) : 0; }

TEST(UftpBench, GetPutAndRequestFigures) {
  ScopedScratchDir scratch;
  const KriUsbApi& api = TestUsbApi();
  KRIUSB_LIST list = api.USBGetDeviceList();
  ASSERT_NE(list, nullptr);
  KRIUSB_DEVICE device = nullptr;
  ASSERT_EQ(api.USBOpenDevice(list, 0, &device), 0u);
  api.USBReleaseDeviceList(list);
  std::unique_ptr<UftpHandle> h(UftpOpen(&api, device));
  ASSERT_NE(h, nullptr);
  std::ofstream("Bench.KTL", std::ios::binary) << std::string(kFileSize, 'x');

  double bestPut = 1e9, bestGet = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    // The put comes first because the get reads back the file it stored.
    bestPut = std::min(bestPut, TimedMs([&] { EXPECT_TRUE(UftpPutFile(h.get(), "Bench.KTL")); }));
    bestGet = std::min(bestGet, TimedMs([&] { EXPECT_EQ(UftpGetFile(h.get(), "got.KTL", "Bench.KTL"), 1); }));
  }
  std::vector<double> requestMs;
  for (int i = 0; i < kRequests; ++i)
    requestMs.push_back(TimedMs([&] { EXPECT_EQ(UftpSetStreamMode(h.get(), 0), 1); }));
  std::sort(requestMs.begin(), requestMs.end());
  std::printf("UFTP put of 1 MiB: %.1f MB/s (best of %d, %.1f ms)\n", MegabytesPerSecond(kFileSize, bestPut), kRounds,
              bestPut);
  std::printf("UFTP get of 1 MiB: %.1f MB/s (best of %d, %.1f ms)\n", MegabytesPerSecond(kFileSize, bestGet), kRounds,
              bestGet);
  std::printf("UFTP request with its status word: median %.2f ms, worst %.2f ms (%d requests)\n",
              requestMs[requestMs.size() / 2], requestMs.back(), kRequests);
  // Pipes are closed while the device is still open; the unique_ptr frees the handle's memory
  // afterwards.
  UftpClose(h.get());
  api.USBCloseDevice(&device);
}

}  // namespace
