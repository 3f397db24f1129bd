/*
 * Exchanges files with a USB device. Each operation builds a request, sends it to the device,
 * reads a two-byte status from the interrupt pipe and, for the kinds that have one, runs a data
 * phase on the bulk pipes. UftpOpen finds the interface, opens its pipes and returns the handle
 * that the other operations share. A UftpTransaction carries one request through UftpExecute,
 * which holds the device lock meanwhile and leaves a failure in the handle's lastError. Downloads
 * ask for the size first, then fill a target that is committed only when complete.
 */
#include "links/Uftp.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint8_t kInterfaceClassMassStorage = 8;
constexpr uint8_t kInterfaceSubclassVendor = 0xFF;
constexpr uint8_t kInterfaceProtocol = 0;
constexpr uint8_t kEndpointCount = 3;
constexpr uint8_t kEndpointDirectionIn = 0x80;
constexpr uint8_t kEndpointTypeMask = 0x03;
constexpr uint8_t kEndpointTypeBulk = 2;
constexpr uint8_t kEndpointTypeInterrupt = 3;
// Offsets in the standard descriptors.
constexpr std::size_t kConfigInterfaceCount = 4;
constexpr std::size_t kInterfaceEndpointCount = 4;
constexpr std::size_t kInterfaceClass = 5;
constexpr std::size_t kInterfaceSubclass = 6;
constexpr std::size_t kInterfaceProtocolOffset = 7;
constexpr std::size_t kEndpointAddress = 2;
constexpr std::size_t kEndpointAttributes = 3;

constexpr uint8_t kConfigurationOne = 1;
constexpr uint8_t kConfigRecord[KRIUSB_CONFIG_RECORD_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
constexpr uint8_t kRequestRecord[KRIUSB_REQUEST_RECORD_SIZE] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

constexpr uint32_t kStatusSize = 2;
constexpr uint32_t kSizeReplySize = 4;
constexpr uint32_t kListHeaderSize = 8;
// Stands for "no size received": a transaction starts with it, and UftpGetFileTo treats a reply of
// this value the same way.
constexpr uint32_t kNoSize = 0xFFFFFFFFu;
// Highest kind UftpNewTransaction accepts, which keeps the kind a valid index into kDataPhases;
// change the two together.
constexpr uint8_t kMaxKind = 8;
constexpr const char* kPartialSuffix = ".part";

struct ModuleError {
  uint32_t code;
  const char* text;
};
constexpr ModuleError kModuleErrors[] = {
    {UFTP_ERROR_FILE_NOT_FOUND, "Specified file doesn't exist"},
    {UFTP_ERROR_DEVICE_MEMORY, "Device memory allocation failure"},
    {UFTP_ERROR_FILE_COUNT, "File count restriction error"},
    {UFTP_ERROR_NO_SPACE, "No enought free space"},
    {UFTP_ERROR_INVALID_HANDLE, "Invalid UFTP handle"},
    {UFTP_ERROR_SHORT_READ, "The device sent fewer bytes than expected"},
    {UFTP_ERROR_FILE_TOO_LARGE, "The file is larger than the transfer bound"},
    {UFTP_ERROR_LIST_TOO_LARGE, "The file list is larger than the transfer bound"},
    {UFTP_ERROR_BAD_LIST, "The device sent a malformed file list"},
    {UFTP_ERROR_INVALID_ARGUMENT, "Invalid file name or size"},
    {UFTP_ERROR_LOCAL_FILE, "The local file could not be read or written"},
};
constexpr const char* kUnknownModuleError = "Unknown UFTP error";
constexpr const char* kUnknownLibraryError = "Unknown USB error";
constexpr uint32_t kModuleRangeMask = 0xEF000000u;

// Least significant byte first, whatever the host's own order: 0x00010203 goes out as 03 02 01 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Each byte is widened before its shift; a bare uint8_t would promote to signed int, which cannot
// hold a top byte of 0x80 or more shifted by 24.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
bool NameFits(const std::string& name) { return !name.empty() && name.size() <= kUftpMaxNameLength; }
// The length is narrowed to one byte, so callers check NameFits first. No terminator follows the
// name.
void PutName(std::vector<uint8_t>& out, const std::string& name) {
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

// One request on a handle, with what its data phase needs.
struct UftpTransaction {
  UftpKind kind = UftpKind::None;
  std::vector<uint8_t> request;
  // Not owned, but it must outlive the transaction: freeing one locks the owner and unlinks itself
  // from the owner's list.
  UftpHandle* owner = nullptr;
  // Get: where the blocks go and how many bytes come.
  UftpDownloadTarget* target = nullptr;
  uint32_t expectedSize = 0;
  // Put: the bytes to send.
  const uint8_t* putData = nullptr;
  uint32_t putSize = 0;
  // Size: the value received.
  uint32_t size = kNoSize;
  // List: the header's counts and the entries parsed.
  uint32_t listBytes = 0;
  uint32_t listCount = 0;
  std::vector<std::string> entries;
};

namespace {

// Unlinks before deleting, under the mutex that also guards insertion, so the handle's list never
// keeps a freed pointer. A TransactionPtr must not be dropped by code that already holds
// owner->lock, since this function takes it.
void UftpFreeTransaction(UftpTransaction* t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(t->owner->lock);
    t->owner->transactions.remove(t);
  }
  delete t;
}
struct TransactionFree {
  void operator()(UftpTransaction* t) const { UftpFreeTransaction(t); }
};
using TransactionPtr = std::unique_ptr<UftpTransaction, TransactionFree>;

// Null for a kind above kMaxKind. The list in the handle holds a plain pointer only; the returned
// TransactionPtr owns the transaction and takes it off the list when it goes out of scope.
TransactionPtr UftpNewTransaction(UftpHandle* h, UftpKind kind) {
  if (static_cast<uint32_t>(kind) > kMaxKind) return nullptr;
  auto* t = new UftpTransaction;
  t->kind = kind;
  t->owner = h;
  std::lock_guard<std::mutex> hold(h->lock);
  h->transactions.push_back(t);
  return TransactionPtr(t);
}

// Every bulk transfer call moves one block; a block that comes short fails
// the transfer (the device lost bytes, or a hostile one lies about sizes).
uint32_t UftpBulkRead(UftpHandle* h, uint8_t* data, uint32_t size, uint32_t block) {
  uint32_t done = 0;
  while (done < size) {
    // The last block shrinks to the remainder: 10 bytes in blocks of 4 are read as 4, 4 and 2. A
    // block of 0 would leave done where it is and the loop would not end.
    const uint32_t want = std::min(block, size - done);
    // Goes in as the room at data + done and is compared afterwards as the count received.
    uint32_t got = want;
    const uint32_t rc = h->api->USBReadPipe(h->inPipe, data + done, &got, 0);
    if (rc != 0) return rc;
    if (got != want) return UFTP_ERROR_SHORT_READ;
    done += want;
  }
  return 0;
}

// Progress rests on the return code alone: a call that returns 0 counts as having sent its whole
// chunk.
uint32_t UftpBulkWrite(UftpHandle* h, const uint8_t* data, uint32_t size, uint32_t block) {
  uint32_t done = 0;
  while (done < size) {
    const uint32_t chunk = std::min(block, size - done);
    const uint32_t rc = h->api->USBWritePipe(h->outPipe, data + done, chunk, 0);
    if (rc != 0) return rc;
    done += chunk;
  }
  return 0;
}

// ---- Data phases, by kind. Each returns 0 or the error. ----
uint32_t UftpReceiveFileData(UftpTransaction& t) {
  if (t.expectedSize == 0) return 0;
  UftpHandle* h = t.owner;
  // One block in memory at a time; each goes to the file as it arrives.
  std::vector<uint8_t> block(std::min(h->blockSize, t.expectedSize));
  uint32_t done = 0;
  while (done < t.expectedSize) {
    const uint32_t want = std::min(h->blockSize, t.expectedSize - done);
    // Passing want as the block too makes this one pipe call per block: with a blockSize of 4096,
    // 10000 bytes arrive as 4096, 4096 and 1808.
    const uint32_t rc = UftpBulkRead(h, block.data(), want, want);
    if (rc != 0) return rc;
    // Blocks written before a failure stay in the target; UftpGetFileTo discards it when this
    // phase returns an error.
    if (!t.target->Write(block.data(), want)) return UFTP_ERROR_LOCAL_FILE;
    done += want;
  }
  return 0;
}

uint32_t UftpSendFileData(UftpTransaction& t) {
  if (t.putSize == 0) return 0;
  return UftpBulkWrite(t.owner, t.putData, t.putSize, t.owner->blockSize);
}

uint32_t UftpReceiveSize(UftpTransaction& t) {
  uint8_t reply[kSizeReplySize] = {};
  const uint32_t rc = UftpBulkRead(t.owner, reply, kSizeReplySize, kSizeReplySize);
  if (rc == 0) t.size = GetU32(reply);
  return rc;
}

uint32_t UftpReceiveList(UftpTransaction& t) {
  UftpHandle* h = t.owner;
  uint8_t header[kListHeaderSize] = {};
  uint32_t rc = UftpBulkRead(h, header, kListHeaderSize, kListHeaderSize);
  if (rc != 0) return rc;
  t.listBytes = GetU32(header);
  t.listCount = GetU32(header + 4);
  // With no bytes announced there is no second read, and a nonzero entry count then contradicts
  // the header.
  if (t.listBytes == 0) return t.listCount == 0 ? 0 : UFTP_ERROR_BAD_LIST;
  // Checked before the buffer is allocated, because the device chooses this number.
  if (t.listBytes > kUftpMaxListBytes) return UFTP_ERROR_LIST_TOO_LARGE;
  std::vector<uint8_t> bytes(t.listBytes);
  rc = UftpBulkRead(h, bytes.data(), t.listBytes, t.listBytes);
  if (rc != 0) return rc;
  // Entries are taken only within the bytes received, and no more than
  // the device counted.
  std::size_t pos = 0;
  while (pos < bytes.size() && t.entries.size() < t.listCount) {
    const std::size_t len = bytes[pos];
    // Each entry is a length byte and that many characters. The subtraction cannot wrap, as pos is
    // below the size. For 03 'a' 'b' 'c' 05 'x', the first entry fits (3 of 5 bytes left) and
    // moves pos to 4; the second claims 5 with 1 left, so parsing stops and the list keeps "abc".
    if (len > bytes.size() - pos - 1) break;
    t.entries.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 1), len);
    pos += 1 + len;
  }
  return 0;
}

using DataPhase = uint32_t (*)(UftpTransaction&);
// Indexed by the numeric value of UftpKind, so the order must follow the enumerators. A null entry
// means that the request is finished once its status word is read.
constexpr DataPhase kDataPhases[kUftpKindCount] = {
    nullptr, UftpReceiveFileData, UftpSendFileData, UftpReceiveSize, UftpReceiveList,
    nullptr, nullptr,             nullptr,          nullptr,
};

// The device lock, taken with the guarantee that only what was taken is
// released.
class DeviceLock {
 public:
  explicit DeviceLock(UftpHandle* h) : _h(h) {
    // The result is kept because the destructor releases only after a successful acquire.
    _error = h->api->USBLockDevice(h->device, KRIUSB_LOCK_ACQUIRE);
  }
  ~DeviceLock() {
    if (_error == 0) _h->api->USBLockDevice(_h->device, KRIUSB_LOCK_RELEASE);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  uint32_t Error() const { return _error; }

 private:
  UftpHandle* _h;
  uint32_t _error;
};

// Runs step under the device lock; a lock that fails leaves its error in
// the handle and runs nothing.
template <class Step>
bool UnderDeviceLock(UftpHandle* h, Step step) {
  DeviceLock lock(h);
  if (lock.Error() != 0) {
    h->lastError = lock.Error();
    return false;
  }
  // The result is computed before lock goes out of scope, so the release comes after everything
  // step did.
  return step();
}

uint32_t UftpSendRequest(UftpHandle* h, const UftpTransaction& t) {
  return h->api->USBClassOrVendorRequest(h->device, kRequestRecord, t.request.data(),
                                         static_cast<uint32_t>(t.request.size()), 0);
}

// The word comes on the interrupt pipe, low byte first: 02 01 reads as 0x0102. *status is written
// only when both bytes arrived.
uint32_t UftpReadStatus(UftpHandle* h, uint16_t* status) {
  uint8_t word[kStatusSize] = {};
  uint32_t got = kStatusSize;
  const uint32_t rc = h->api->USBReadPipe(h->interruptPipe, word, &got, 0);
  if (rc != 0) return rc;
  if (got != kStatusSize) return UFTP_ERROR_SHORT_READ;
  *status = static_cast<uint16_t>(word[0] | word[1] << 8);
  return 0;
}

// Under the device lock: the request (one reset and retry on the library's
// request), the status word, the data phase.
bool UftpExecuteLocked(UftpTransaction& t) {
  UftpHandle* h = t.owner;
  uint32_t rc = UftpSendRequest(h, t);
  // Only one retry is made. A failed reset replaces rc with its own error, and a second
  // reset-and-retry answer is reported like any other failure.
  if (rc == KRIUSB_ERROR_RESET_AND_RETRY) {
    rc = h->api->USBResetDevice(h->device, 0);
    if (rc == 0) rc = UftpSendRequest(h, t);
  }
  if (rc != 0) {
    h->lastError = rc;
    return false;
  }
  uint16_t status = 0;
  rc = UftpReadStatus(h, &status);
  if (rc != 0) {
    h->lastError = rc;
    return false;
  }
  // A nonzero status ends the request before its data phase, so no bulk transfer is started. The
  // code is offset by UFTP_ERROR_STATUS_BASE to tell it from library errors; status 3 is stored as
  // the base plus 3.
  if (status != 0) {
    h->lastError = UFTP_ERROR_STATUS_BASE + status;
    return false;
  }
  const DataPhase phase = kDataPhases[static_cast<uint32_t>(t.kind)];
  if (phase != nullptr) {
    rc = phase(t);
    if (rc != 0) {
      h->lastError = rc;
      return false;
    }
  }
  return true;
}

// One request. The error stays in the handle, never only in the thread's
// last error, which the lock's release would overwrite.
bool UftpExecute(UftpTransaction& t) {
  // Cleared for each request, so that an error left by an earlier one is not taken for this one's.
  t.owner->lastError = 0;
  return UnderDeviceLock(t.owner, [&] { return UftpExecuteLocked(t); });
}

// A request with no data phase beyond its status: 1, 0, or -1.
int UftpSimpleRequest(UftpHandle* h, UftpKind kind, const std::string& name, uint32_t value) {
  // -1 means that no transaction could be made; 0 means that the arguments were refused or the
  // request failed, with the reason in lastError.
  if (!UftpIsValid(h)) return -1;
  TransactionPtr t = UftpNewTransaction(h, kind);
  if (!t) return -1;
  t->request = UftpBuildRequest(kind, name, value);
  if (t->request.empty()) {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return 0;
  }
  return UftpExecute(*t) ? 1 : 0;
}

// Clears the caller's variable as well, so closing the same pipe twice, or one that was never
// opened, does nothing.
void ClosePipe(const KriUsbApi* api, KRIUSB_PIPE* pipe) {
  if (*pipe != nullptr) api->USBClosePipe(pipe);
  *pipe = nullptr;
}

struct Pipes {
  KRIUSB_PIPE in = nullptr, out = nullptr, interrupt = nullptr;
};

// The first interface of class 8, protocol 0 with exactly one bulk IN, one
// bulk OUT and one interrupt endpoint, its pipes opened.
bool UftpFindInterface(const KriUsbApi* api, KRIUSB_DEVICE device, uint8_t interfaces, uint8_t* found, Pipes* pipes) {
  for (uint8_t i = 0; i < interfaces; ++i) {
    uint8_t desc[KRIUSB_INTERFACE_DESC_SIZE] = {};
    if (api->USBGetInterfaceDesc(device, 0, i, 0, desc, 0) != 0) return false;
    // The first interface that passes this test settles the search: if its endpoints do not fit or
    // a pipe does not open, the function returns false without trying later interfaces.
    if (desc[kInterfaceClass] != kInterfaceClassMassStorage || desc[kInterfaceProtocolOffset] != kInterfaceProtocol ||
        desc[kInterfaceEndpointCount] != kEndpointCount)
      continue;
    // Kept as int so that -1 can mean "not seen yet", a value no 8-bit endpoint address can take.
    int inAddress = -1, outAddress = -1, interruptAddress = -1;
    for (uint8_t e = 0; e < kEndpointCount; ++e) {
      uint8_t ep[KRIUSB_ENDPOINT_DESC_SIZE] = {};
      if (api->USBGetEndpointDesc(device, 0, i, 0, e, ep, 0) != 0) return false;
      const uint8_t type = ep[kEndpointAttributes] & kEndpointTypeMask;
      const uint8_t address = ep[kEndpointAddress];
      int* slot = nullptr;
      if (type == kEndpointTypeBulk) {
        // The top bit of the address gives the direction: 0x81 fills the IN slot, 0x02 the OUT
        // slot.
        slot = (address & kEndpointDirectionIn) ? &inAddress : &outAddress;
      } else if (type == kEndpointTypeInterrupt) {
        slot = &interruptAddress;
      } else {
        return false;
      }
      // A second endpoint of the same sort is refused. As there are just three endpoints, this
      // also means one of the slots would stay empty.
      if (*slot != -1) return false;
      *slot = address;
    }
    if (inAddress < 0 || outAddress < 0 || interruptAddress < 0) return false;
    if (api->USBOpenPipe(device, static_cast<uint8_t>(inAddress), &pipes->in) == 0 &&
        api->USBOpenPipe(device, static_cast<uint8_t>(outAddress), &pipes->out) == 0 &&
        api->USBOpenPipe(device, static_cast<uint8_t>(interruptAddress), &pipes->interrupt) == 0) {
      *found = i;
      return true;
    }
    // Some of the three may have opened before the failure; ClosePipe skips those still null.
    ClosePipe(api, &pipes->interrupt);
    ClosePipe(api, &pipes->out);
    ClosePipe(api, &pipes->in);
    return false;
  }
  return false;
}

}  // namespace

// Lays out a request as the kind byte followed by its arguments. An empty result means a name that
// does not fit or a kind that has no request, and callers test for it. Put places the size before
// the name: "ab" with 5 bytes gives the kind, 05 00 00 00, 02, 'a', 'b'. List ignores both name
// and value.
std::vector<uint8_t> UftpBuildRequest(UftpKind kind, const std::string& name, uint32_t value) {
  std::vector<uint8_t> r;
  switch (kind) {
    case UftpKind::Get:
    case UftpKind::Size:
    case UftpKind::Delete:
      if (!NameFits(name)) return r;
      r.push_back(static_cast<uint8_t>(kind));
      PutName(r, name);
      break;
    case UftpKind::Put:
      if (!NameFits(name)) return r;
      r.push_back(static_cast<uint8_t>(kind));
      PutU32(r, value);
      PutName(r, name);
      break;
    case UftpKind::List:
      r.push_back(static_cast<uint8_t>(kind));
      break;
    case UftpKind::DeviceBlockSize:
      r.push_back(static_cast<uint8_t>(kind));
      PutU32(r, value);
      break;
    case UftpKind::StreamMode:
      r.push_back(static_cast<uint8_t>(kind));
      r.push_back(value != 0 ? 1 : 0);
      break;
    case UftpKind::None:
    case UftpKind::Unused:
      break;
  }
  return r;
}

// Null on any failure, with no handle to hold a reason. On success the handle keeps api and device
// as plain pointers, so both must stay valid while it is in use.
UftpHandle* UftpOpen(const KriUsbApi* api, KRIUSB_DEVICE device) {
  if (api == nullptr || device == nullptr) return nullptr;
  uint8_t configuration = 0;
  if (api->USBGetConfiguration(device, &configuration, 0) != 0) return nullptr;
  // Configuration 0 means that the device is not configured yet; one already configured is left as
  // it is.
  if (configuration == 0 && api->USBSetConfiguration(device, 0, kConfigurationOne, kConfigRecord, 0) != 0)
    return nullptr;
  uint8_t config[KRIUSB_CONFIG_DESC_HEADER_SIZE] = {};
  uint32_t length = sizeof config;
  if (api->USBGetConfigDesc(device, 0, config, &length, 0) != 0 || length < sizeof config) return nullptr;
  uint8_t found = 0;
  Pipes pipes;
  if (!UftpFindInterface(api, device, config[kConfigInterfaceCount], &found, &pipes)) return nullptr;
  uint8_t desc[KRIUSB_INTERFACE_DESC_SIZE] = {};
  // The subclass is tested only after UftpFindInterface has opened the pipes, so a mismatch has to
  // close them here.
  if (api->USBGetInterfaceDesc(device, 0, found, 0, desc, 0) != 0 || desc[kInterfaceSubclass] != kInterfaceSubclassVendor) {
    ClosePipe(api, &pipes.interrupt);
    ClosePipe(api, &pipes.out);
    ClosePipe(api, &pipes.in);
    return nullptr;
  }
  auto* h = new UftpHandle;
  h->tag = kUftpTag;
  h->api = api;
  h->inPipe = pipes.in;
  h->outPipe = pipes.out;
  h->interruptPipe = pipes.interrupt;
  h->device = device;
  return h;
}

// The UftpHandle object is not freed: later calls still read its tag to refuse it. A second close
// therefore returns at the first test.
void UftpClose(UftpHandle* h) {
  if (!UftpIsValid(h)) return;
  h->api->USBLockDevice(h->device, KRIUSB_LOCK_CLOSING);
  ClosePipe(h->api, &h->inPipe);
  ClosePipe(h->api, &h->outPipe);
  ClosePipe(h->api, &h->interruptPipe);
  // A closed handle is refused like any invalid one.
  h->tag = 0;
}

// Reads the tag through h, so a non-null pointer must still point to a UftpHandle object, open or
// closed.
bool UftpIsValid(const UftpHandle* h) { return h != nullptr && h->tag == kUftpTag; }

bool UftpGetFileSize(UftpHandle* h, const std::string& name, uint32_t* size) {
  // Set before the other checks, so that after a failure the caller finds kNoSize and not an old
  // value.
  if (size != nullptr) *size = kNoSize;
  if (!UftpIsValid(h) || size == nullptr) return false;
  TransactionPtr t = UftpNewTransaction(h, UftpKind::Size);
  if (!t) return false;
  t->request = UftpBuildRequest(UftpKind::Size, name, 0);
  if (t->request.empty()) {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return false;
  }
  if (!UftpExecute(*t)) return false;
  *size = t->size;
  return true;
}

// Asks for the size and checks its bound before target.Create(), so a missing or oversized remote
// file leaves the local side untouched. Returns 1 on success, 0 on failure and -1 when no
// transaction could be made.
int UftpGetFileTo(UftpHandle* h, const std::string& remoteName, UftpDownloadTarget& target) {
  if (!UftpIsValid(h)) return 0;
  uint32_t size = kNoSize;
  if (!UftpGetFileSize(h, remoteName, &size)) return 0;
  if (size == kNoSize) return 0;
  if (size > kUftpMaxFileSize) {
    h->lastError = UFTP_ERROR_FILE_TOO_LARGE;
    return 0;
  }
  TransactionPtr t = UftpNewTransaction(h, UftpKind::Get);
  if (!t) return -1;
  if (!target.Create()) {
    h->lastError = UFTP_ERROR_LOCAL_FILE;
    return 0;
  }
  // An empty file needs no Get request: the target just created is committed as it is.
  if (size == 0) {
    if (target.Commit()) return 1;
    h->lastError = UFTP_ERROR_LOCAL_FILE;
    return 0;
  }
  t->request = UftpBuildRequest(UftpKind::Get, remoteName, 0);
  t->target = &target;
  t->expectedSize = size;
  // The outer lock keeps the block-size request and the transfer together, so that the device cuts
  // its blocks as this side expects. Each of the two requests takes the lock again inside, so the
  // acquire and release calls nest.
  bool ok = UnderDeviceLock(h, [&] { return UftpSetDeviceBlockSize(h, h->blockSize) == 1 && UftpExecute(*t); });
  // Commit comes last, after all the bytes were received and written; if it fails, the target is
  // discarded like an incomplete download.
  if (ok && !target.Commit()) {
    h->lastError = UFTP_ERROR_LOCAL_FILE;
    ok = false;
  }
  if (!ok) target.Discard();
  return ok ? 1 : 0;
}

int UftpGetFile(UftpHandle* h, const char* localPath, const std::string& remoteName) {
  if (!UftpIsValid(h)) return 0;
  if (localPath == nullptr || *localPath == '\0') {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return 0;
  }
  const std::unique_ptr<UftpDownloadTarget> target = UftpLocalDownload(localPath);
  return UftpGetFileTo(h, remoteName, *target);
}

bool UftpPutFile(UftpHandle* h, const char* localPath) {
  if (!UftpIsValid(h)) return false;
  if (localPath == nullptr) {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return false;
  }
  // The directory part stays on this side; the device sees only the last component of the path.
  return UftpPutLocalFile(h, localPath, UftpFileNameOf(localPath));
}

bool UftpPutData(UftpHandle* h, const std::string& name, const uint8_t* data, uint32_t size) {
  if (!UftpIsValid(h)) return false;
  TransactionPtr t = UftpNewTransaction(h, UftpKind::Put);
  if (!t) return false;
  t->request = UftpBuildRequest(UftpKind::Put, name, size);
  if (t->request.empty()) {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return false;
  }
  // The bytes are borrowed, not copied, and are sent before this function returns. With size 0 the
  // pointer is never read, and the request goes out without a data phase.
  t->putData = data;
  t->putSize = size;
  return UnderDeviceLock(h, [&] { return UftpSetDeviceBlockSize(h, h->blockSize) == 1 && UftpExecute(*t); });
}

// Both outputs are emptied first, so a failure leaves no old names. The count is that of the
// entries parsed, which can be lower than the number in the device's header.
int UftpListFiles(UftpHandle* h, std::vector<std::string>* names, uint32_t* count) {
  if (names != nullptr) names->clear();
  if (count != nullptr) *count = 0;
  if (!UftpIsValid(h) || names == nullptr || count == nullptr) return 0;
  TransactionPtr t = UftpNewTransaction(h, UftpKind::List);
  if (!t) return -1;
  t->request = UftpBuildRequest(UftpKind::List, std::string(), 0);
  if (!UnderDeviceLock(h, [&] { return UftpExecute(*t); })) return 0;
  *names = std::move(t->entries);
  *count = static_cast<uint32_t>(names->size());
  return 1;
}

bool UftpDeleteFile(UftpHandle* h, const std::string& name) {
  // Folds "could not be asked" (-1) and "failed" (0) into false; UftpGetLastError tells them
  // apart.
  return UftpSimpleRequest(h, UftpKind::Delete, name, 0) == 1;
}

// Any nonzero value is sent as 1. The result is that of UftpSimpleRequest: 1, 0 or -1.
int UftpSetStreamMode(UftpHandle* h, uint8_t on) { return UftpSimpleRequest(h, UftpKind::StreamMode, "", on); }

// Tells the device only and leaves h->blockSize alone; the transfers call it with that value
// before each Get or Put.
int UftpSetDeviceBlockSize(UftpHandle* h, uint32_t size) {
  return UftpSimpleRequest(h, UftpKind::DeviceBlockSize, "", size);
}

// Changes this side only; the device learns the value at the next transfer. Zero is refused
// because the transfer loops advance by at most one block per turn and would never finish.
bool UftpSetBlockSize(UftpHandle* h, uint32_t size) {
  if (!UftpIsValid(h)) return false;
  if (size == 0) {
    h->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return false;
  }
  h->blockSize = size;
  return true;
}

uint32_t UftpGetLastError(const UftpHandle* h) {
  if (!UftpIsValid(h)) return UFTP_ERROR_INVALID_HANDLE;
  // The handle's own error comes first. The library's per-thread error is used only when the
  // handle has none, and it may stem from another call on this thread.
  if (h->lastError != 0) return h->lastError;
  return h->api->threadLastError != nullptr ? h->api->threadLastError() : 0;
}

const char* UftpModuleErrorText(uint32_t error) {
  // An error belongs to this module when it has every bit of the mask set: 0xEF000005 does, 5 does
  // not. Null for the others lets UftpErrorTextOf ask the library.
  if ((error & kModuleRangeMask) != kModuleRangeMask) return nullptr;
  for (const ModuleError& e : kModuleErrors)
    if (e.code == error) return e.text;
  return kUnknownModuleError;
}

// Tries the module's table, then the library, then a fixed text, so the result is never null; api
// may be null.
const char* UftpErrorTextOf(const KriUsbApi* api, uint32_t error) {
  const char* text = UftpModuleErrorText(error);
  if (text == nullptr && api != nullptr && api->USBGetErrorText != nullptr) text = api->USBGetErrorText(error);
  return text != nullptr ? text : kUnknownLibraryError;
}

std::string UftpFileNameOf(const std::string& path) {
  // Cuts after the last separator or drive colon: "C:\data\a.txt" and "C:a.txt" both give "a.txt".
  // A path that ends in a separator gives an empty name, which NameFits refuses.
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The suffix goes after the whole path, extension included, so the partial file lies in the same
// directory: "a.bin" becomes "a.bin.part".
std::string UftpPartialPathOf(const std::string& path) { return path + kPartialSuffix; }
