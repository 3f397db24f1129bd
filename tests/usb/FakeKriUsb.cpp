/*
 * Replaces the KRIUSB library inside the process: the constructor fills the function table with
 * local functions that find the one live FakeKriUsb through a global pointer. Reads are answered
 * from two queues, chosen by the endpoint in the pipe handle, while writes and requests are
 * recorded for the test to inspect. An accepted request is handed to onRequest, which can queue
 * the status and data that the next reads return, and ServeFiles installs such a handler backed by
 * a list of files. The fake must exist before a table function is called and outlive the last
 * call, and there is no locking.
 */
#include "tests/usb/FakeKriUsb.h"

#include <algorithm>
#include <cstring>

namespace {

// The table holds plain function pointers without a context argument, so they reach the object
// through this. It is not owned; a second fake would take the calls over, and the end of either
// one clears it.
FakeKriUsb* gFake = nullptr;
// One value for the whole process, shared by all threads.
uint32_t gThreadLastError = 0;

// Handles are only compared as numbers and never dereferenced, so no memory needs to lie behind
// this value.
constexpr uintptr_t kDeviceHandle = 0x1000;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint32_t kNotFound = 0xE0000009u;
constexpr uint32_t kBadHandle = 0xE0000001u;
constexpr uint32_t kNotHeld = 0xE0000007u;

// Notes the result for threadLastError and returns it. A success overwrites an earlier error with
// 0; GetDeviceList and GetErrorText do not pass through here and leave the value alone.
uint32_t Done(uint32_t rc) {
  gThreadLastError = rc;
  return rc;
}
// Counts a library call and gives access to the fake. Use it once per call, or the count is too
// high; that is why OpenDevice goes through gFake the second time.
FakeKriUsb& F() {
  ++gFake->calls;
  return *gFake;
}
bool IsDevice(KRIUSB_DEVICE d) { return reinterpret_cast<uintptr_t>(d) == kDeviceHandle; }

// Lowest byte first: 300 becomes 2C 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The n-th descriptor of a type (interface) or the n-th endpoint of an interface.
const uint8_t* FindDescriptor(const std::vector<uint8_t>& d, uint8_t interfaceIndex, int endpointIndex) {
  // Starts at -1 so that the first interface descriptor counts as index 0.
  int interfaces = -1, endpoints = 0;
  bool inside = false;
  // Steps from one descriptor to the next by its length byte. A length below 2 ends the walk, as a
  // 0 would otherwise never advance. In the standard configuration, endpoint 1 of interface 0 is
  // found by going 0, 9, 18, 25.
  for (std::size_t pos = 0; pos + 2 <= d.size() && d[pos] >= 2; pos += d[pos]) {
    if (d[pos + 1] == kDescriptorInterface) {
      inside = ++interfaces == interfaceIndex;
      endpoints = 0;
      // A negative endpoint index asks for the interface descriptor itself.
      if (inside && endpointIndex < 0) return &d[pos];
    } else if (d[pos + 1] == kDescriptorEndpoint && inside && endpoints++ == endpointIndex) {
      return &d[pos];
    }
  }
  return nullptr;
}

KRIUSB_LIST KRIUSB_CALL GetDeviceList() { return F(), nullptr; }
// Ignores the list and the index and always hands out the same device.
uint32_t KRIUSB_CALL OpenDevice(KRIUSB_LIST, uint32_t, KRIUSB_DEVICE* d) {
  F();
  *d = gFake->Device();
  return Done(0);
}
uint32_t KRIUSB_CALL ReleaseDeviceList(KRIUSB_LIST) { return F(), Done(0); }
const char* KRIUSB_CALL GetErrorText(uint32_t) { return F(), "fake library error"; }
uint32_t KRIUSB_CALL GetDeviceDesc(KRIUSB_DEVICE, void*, uint32_t) { return F(), Done(0); }
uint32_t KRIUSB_CALL GetStringDesc(KRIUSB_DEVICE, uint8_t, uint16_t, void*, uint32_t* len, uint32_t) {
  F();
  *len = 0;
  return Done(0);
}
uint32_t KRIUSB_CALL ResetDevice(KRIUSB_DEVICE d, uint32_t) {
  FakeKriUsb& f = F();
  if (!IsDevice(d)) return Done(kBadHandle);
  ++f.resets;
  return Done(0);
}
uint32_t KRIUSB_CALL CloseDevice(KRIUSB_DEVICE* d) {
  F();
  *d = nullptr;
  return Done(0);
}
uint32_t KRIUSB_CALL GetConfiguration(KRIUSB_DEVICE, uint8_t* v, uint32_t) {
  *v = F().configuration;
  return Done(0);
}
uint32_t KRIUSB_CALL SetConfiguration(KRIUSB_DEVICE, uint32_t, uint8_t v, const void*, uint32_t) {
  FakeKriUsb& f = F();
  ++f.setConfigurations;
  f.configuration = v;
  return Done(0);
}
uint32_t KRIUSB_CALL GetConfigDesc(KRIUSB_DEVICE, uint8_t, void* buf, uint32_t* len, uint32_t) {
  FakeKriUsb& f = F();
  // The length is the buffer's size on the way in and the bytes copied on the way out. A caller
  // may ask for the first 9 bytes, learn the total from them and ask again.
  const uint32_t n = std::min<uint32_t>(*len, static_cast<uint32_t>(f.configDescriptor.size()));
  std::memcpy(buf, f.configDescriptor.data(), n);
  *len = n;
  return Done(0);
}
uint32_t KRIUSB_CALL GetInterfaceDesc(KRIUSB_DEVICE, uint8_t, uint8_t i, uint8_t, void* buf, uint32_t) {
  const uint8_t* d = FindDescriptor(F().configDescriptor, i, -1);
  if (d == nullptr) return Done(kNotFound);
  // Copies a fixed size whatever the descriptor's own length byte says, so a test's own
  // configuration must hold that many bytes from here on.
  std::memcpy(buf, d, KRIUSB_INTERFACE_DESC_SIZE);
  return Done(0);
}
uint32_t KRIUSB_CALL GetEndpointDesc(KRIUSB_DEVICE, uint8_t, uint8_t i, uint8_t, uint8_t e, void* buf, uint32_t) {
  const uint8_t* d = FindDescriptor(F().configDescriptor, i, e);
  if (d == nullptr) return Done(kNotFound);
  std::memcpy(buf, d, KRIUSB_ENDPOINT_DESC_SIZE);
  return Done(0);
}
// The pipe handle is the endpoint address itself, which is how reads and writes later know their
// direction. Any address can be opened.
uint32_t KRIUSB_CALL OpenPipe(KRIUSB_DEVICE, uint8_t endpoint, KRIUSB_PIPE* p) {
  FakeKriUsb& f = F();
  ++f.openPipes;
  *p = reinterpret_cast<KRIUSB_PIPE>(static_cast<uintptr_t>(endpoint));
  return Done(0);
}
uint32_t KRIUSB_CALL ClosePipe(KRIUSB_PIPE* p) {
  FakeKriUsb& f = F();
  ++f.closedPipes;
  *p = nullptr;
  return Done(0);
}
uint32_t KRIUSB_CALL ReadPipe(KRIUSB_PIPE p, void* buf, uint32_t* len, uint32_t) {
  return Done(F().Read(p, buf, len));
}
uint32_t KRIUSB_CALL WritePipe(KRIUSB_PIPE p, const void* buf, uint32_t len, uint32_t) {
  FakeKriUsb& f = F();
  // A write to another pipe is refused before anything is recorded.
  if (reinterpret_cast<uintptr_t>(p) != kFakeOutEndpoint) return Done(kBadHandle);
  // Keeps the size of each write, while written joins all the bytes; together they show how a
  // transfer was split.
  f.outWrites.push_back(len);
  const auto* b = static_cast<const uint8_t*>(buf);
  f.written.insert(f.written.end(), b, b + len);
  return Done(0);
}
uint32_t KRIUSB_CALL ClassOrVendorRequest(KRIUSB_DEVICE d, const void* record, const void* data, uint32_t len,
                                          uint32_t) {
  FakeKriUsb& f = F();
  if (!IsDevice(d)) return Done(kBadHandle);
  return Done(f.Request(record, data, len));
}
// Never blocks. Holds are counted, so a lock may be taken several times and needs as many
// releases; lockResult makes an acquire fail without taking a hold.
uint32_t KRIUSB_CALL LockDevice(KRIUSB_DEVICE, uint32_t mode) {
  FakeKriUsb& f = F();
  if (mode == KRIUSB_LOCK_ACQUIRE) {
    if (f.lockResult != 0) return Done(f.lockResult);
    ++f.lockDepth;
  } else if (mode == KRIUSB_LOCK_RELEASE) {
    // Counted and refused, so that the depth cannot fall below 0 and a test can check that holds
    // and releases match.
    if (f.lockDepth == 0) {
      ++f.releasesWithoutHold;
      return Done(kNotHeld);
    }
    --f.lockDepth;
  } else if (mode == KRIUSB_LOCK_CLOSING) {
    ++f.closingLocks;
  }
  return Done(0);
}
uint32_t ThreadLastError() { return gThreadLastError; }

}  // namespace

FakeKriUsb::FakeKriUsb() {
  gFake = this;
  configDescriptor = FakeStandardConfiguration();
  _api.USBGetDeviceList = GetDeviceList;
  _api.USBOpenDevice = OpenDevice;
  _api.USBReleaseDeviceList = ReleaseDeviceList;
  _api.USBGetErrorText = GetErrorText;
  _api.USBGetDeviceDesc = GetDeviceDesc;
  _api.USBGetStringDesc = GetStringDesc;
  _api.USBResetDevice = ResetDevice;
  _api.USBCloseDevice = CloseDevice;
  _api.USBGetConfiguration = GetConfiguration;
  _api.USBSetConfiguration = SetConfiguration;
  _api.USBGetConfigDesc = GetConfigDesc;
  _api.USBGetInterfaceDesc = GetInterfaceDesc;
  _api.USBGetEndpointDesc = GetEndpointDesc;
  _api.USBOpenPipe = OpenPipe;
  _api.USBClosePipe = ClosePipe;
  _api.USBReadPipe = ReadPipe;
  _api.USBWritePipe = WritePipe;
  _api.USBClassOrVendorRequest = ClassOrVendorRequest;
  _api.USBLockDevice = LockDevice;
  _api.threadLastError = ThreadLastError;
  // Keeps an error of the previous test out of this one.
  gThreadLastError = 0;
}

FakeKriUsb::~FakeKriUsb() { gFake = nullptr; }

KRIUSB_DEVICE FakeKriUsb::Device() const { return reinterpret_cast<KRIUSB_DEVICE>(kDeviceHandle); }

// The status travels as two bytes, low byte first: 0x1100 is queued as 00 11.
void FakeKriUsb::QueueStatus(uint16_t status) {
  QueueInterrupt({static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8)});
}
// With a result other than 0 the entry makes one read fail, and its bytes are never delivered.
void FakeKriUsb::QueueIn(std::vector<uint8_t> bytes, uint32_t result) { in.push_back({result, std::move(bytes)}); }
void FakeKriUsb::QueueInterrupt(std::vector<uint8_t> bytes, uint32_t result) {
  interrupt.push_back({result, std::move(bytes)});
}

// One read serves at most one queued entry and never joins two. An entry longer than the buffer
// stays at the head with its rest: 10 bytes read 4 at a time arrive as 4, 4 and 2.
uint32_t FakeKriUsb::Read(KRIUSB_PIPE pipe, void* buffer, uint32_t* length) {
  const auto endpoint = reinterpret_cast<uintptr_t>(pipe);
  std::deque<FakeTransfer>* queue = endpoint == kFakeInEndpoint          ? &in
                                    : endpoint == kFakeInterruptEndpoint ? &interrupt
                                                                         : nullptr;
  if (queue == nullptr) return kBadHandle;
  // Noted before the outcome is known, so the sizes asked for by failing reads are listed too.
  if (endpoint == kFakeInEndpoint) inReads.push_back(*length);
  // A device with nothing more to say: the read fails rather than hangs.
  if (queue->empty()) {
    *length = 0;
    return 0xE0000005u;
  }
  FakeTransfer& head = queue->front();
  if (head.result != 0) {
    const uint32_t rc = head.result;
    queue->pop_front();
    *length = 0;
    return rc;
  }
  const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(head.bytes.size()));
  if (n > 0) std::memcpy(buffer, head.bytes.data(), n);
  head.bytes.erase(head.bytes.begin(), head.bytes.begin() + n);
  // An entry without bytes also ends here, after giving one successful read of length 0.
  if (head.bytes.empty()) queue->pop_front();
  *length = n;
  return 0;
}

uint32_t FakeKriUsb::Request(const void* record, const void* data, uint32_t length) {
  const auto* r = static_cast<const uint8_t*>(record);
  const auto* b = static_cast<const uint8_t*>(data);
  // Recorded before the result is chosen, so refused requests can be inspected as well.
  records.emplace_back(r, r + KRIUSB_REQUEST_RECORD_SIZE);
  requests.emplace_back(b, b + length);
  // Results are used up one per request. A queued 0 lets its request through to the handler, and
  // so does an empty queue.
  if (!requestResults.empty()) {
    const uint32_t rc = requestResults.front();
    requestResults.pop_front();
    if (rc != 0) return rc;
  }
  if (onRequest) onRequest(*this, requests.back());
  return 0;
}

// Replaces any handler set before. The handler works on f.files at the time of each request, so a
// test may change the files in between.
void FakeKriUsb::ServeFiles() {
  onRequest = [](FakeKriUsb& f, const std::vector<uint8_t>& r) {
    // Reads a name stored as a length byte and its characters: 3, 'a', 'b', 'c' gives "abc". The
    // request must really hold that many bytes.
    auto named = [&](std::size_t at) { return std::string(r.begin() + at + 1, r.begin() + at + 1 + r[at]); };
    auto find = [&](const std::string& name) {
      return std::find_if(f.files.begin(), f.files.end(), [&](const auto& e) { return e.first == name; });
    };
    switch (r[0]) {
      case 1: {
        auto it = find(named(1));
        // For a missing file only the status is queued and no data, so the caller must read the
        // status first.
        if (it == f.files.end()) return f.QueueStatus(0x1100);
        f.QueueStatus(0);
        f.QueueIn(it->second);
        return;
      }
      // The file is not added to f.files, so a later listing does not show it.
      case 2: {
        // The data follow on the OUT pipe; the test reads them from written.
        f.QueueStatus(0);
        return;
      }
      case 3: {
        auto it = find(named(1));
        if (it == f.files.end()) return f.QueueStatus(0x1100);
        f.QueueStatus(0);
        std::vector<uint8_t> size;
        PutU32(size, static_cast<uint32_t>(it->second.size()));
        // The size goes out as 4 bytes, low byte first.
        f.QueueIn(size);
        return;
      }
      case 4: {
        std::vector<uint8_t> entries;
        for (const auto& e : f.files) {
          // The length takes one byte, so names may have at most 255 characters.
          entries.push_back(static_cast<uint8_t>(e.first.size()));
          entries.insert(entries.end(), e.first.begin(), e.first.end());
        }
        std::vector<uint8_t> header;
        // The header is 8 bytes: the size of all entries, then their number. For "A.scn" and
        // "B.KTL" that is 12 and 2.
        PutU32(header, static_cast<uint32_t>(entries.size()));
        PutU32(header, static_cast<uint32_t>(f.files.size()));
        f.QueueStatus(0);
        f.QueueIn(header);
        // With no files the header says 0, and an empty entry would leave a stray zero-length read
        // for the next transfer.
        if (!entries.empty()) f.QueueIn(entries);
        return;
      }
      case 6: {
        auto it = find(named(1));
        if (it == f.files.end()) return f.QueueStatus(0x1100);
        f.files.erase(it);
        f.QueueStatus(0);
        return;
      }
      // Any other command is simply reported as done.
      default:
        f.QueueStatus(0);
        return;
    }
  };
}

// The total of 39 is 9 + 9 + 3 * 7. Whoever adds or removes a descriptor has to adjust it and the
// endpoint count in the interface descriptor.
std::vector<uint8_t> FakeStandardConfiguration() {
  return {
      // configuration: 9 bytes, total 39, one interface, value 1
      0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
      // interface 0: class 8, subclass 0xFF, protocol 0, three endpoints
      0x09, 0x04, 0x00, 0x00, 0x03, 0x08, 0xFF, 0x00, 0x00,
      // endpoints: 0x81 bulk IN, 0x02 bulk OUT, 0x83 interrupt
      0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
      0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,
      0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0x0A,
  };
}
