// A scripted USB device behind the USB library's table, in-process: its
// endpoints are queues of transfers that a test fills (or that a request
// handler fills as the requests come), and every call is recorded, so the
// file-transfer layer's requests, block split and lock use can be checked
// byte by byte. One fake at a time (the table's functions reach it through
// a global).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "links/KriUsb.h"

constexpr uint8_t kFakeInEndpoint = 0x81;
constexpr uint8_t kFakeOutEndpoint = 0x02;
constexpr uint8_t kFakeInterruptEndpoint = 0x83;

struct FakeTransfer {
  uint32_t result = 0;  // a read of it fails with this code when not 0
  std::vector<uint8_t> bytes;
};

class FakeKriUsb {
 public:
  FakeKriUsb();
  ~FakeKriUsb();
  FakeKriUsb(const FakeKriUsb&) = delete;
  FakeKriUsb& operator=(const FakeKriUsb&) = delete;

  const KriUsbApi* Api() const { return &_api; }
  KRIUSB_DEVICE Device() const;

  // Queues the status word (and, for the kinds with data, the IN
  // transfers) that the device answers the next request with.
  void QueueStatus(uint16_t status);
  void QueueIn(std::vector<uint8_t> bytes, uint32_t result = 0);
  void QueueInterrupt(std::vector<uint8_t> bytes, uint32_t result = 0);
  // A file store answering UFTP requests like a device would.
  void ServeFiles();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;

  // Scripted behaviour.
  std::function<void(FakeKriUsb&, const std::vector<uint8_t>&)> onRequest;
  std::deque<uint32_t> requestResults;  // results of the next requests (0 when empty)
  uint32_t lockResult = 0;              // result of a lock acquire
  uint8_t configuration = 1;
  std::vector<uint8_t> configDescriptor;  // the whole configuration
  uint32_t readPipeResultOverride = 0;

  // What happened.
  std::vector<std::vector<uint8_t>> requests;  // request bytes of each class/vendor request
  std::vector<std::vector<uint8_t>> records;   // their 7-byte records
  std::vector<uint32_t> inReads;               // sizes asked on the bulk IN pipe
  std::vector<uint32_t> outWrites;             // sizes written on the bulk OUT pipe
  std::vector<uint8_t> written;                // all bytes written
  uint32_t calls = 0;                          // every call into the table
  uint32_t resets = 0;
  uint32_t setConfigurations = 0;
  int lockDepth = 0;
  uint32_t releasesWithoutHold = 0;
  uint32_t openPipes = 0;
  uint32_t closedPipes = 0;
  uint32_t closingLocks = 0;

  // Internal: the calls' behaviour.
  uint32_t Read(KRIUSB_PIPE pipe, void* buffer, uint32_t* length);
  uint32_t Request(const void* record, const void* data, uint32_t length);
  std::deque<FakeTransfer> in, interrupt;

 private:
  KriUsbApi _api;
};

// The standard descriptors of the simulated device (configuration with
// one vendor interface of class 8 and its three endpoints).
std::vector<uint8_t> FakeStandardConfiguration();
