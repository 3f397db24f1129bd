// UFTP: file transfer with a USB device through the USB access library.
// Every operation is one request: a request record sent as a class or
// vendor request, a two-byte status word read from the interrupt pipe, and
// for some kinds a data phase on the bulk pipes.
//
// Results: the bool operations report success as true; the int ones give 1
// on success, 0 on failure and -1 when no transaction could be made (only 1
// is success). A failure leaves its error in the handle (UftpGetLastError).
//
// This header and Uftp.cpp include no Windows header: the requests, status,
// block split and list parsing run natively against a scripted fake. Local
// files (download target, upload source) are each platform's, in
// UftpFiles*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/KriUsb.h"

constexpr uint32_t kUftpTag = 108;
constexpr uint32_t kUftpDefaultBlockSize = 0x20000;
constexpr std::size_t kUftpMaxNameLength = 255;  // the name's length travels in one byte
// Bounds on what a device may make us allocate or write: tens of hours of
// log fit in a file of 16 MiB; a list of thousands of names in 1 MiB.
constexpr uint32_t kUftpMaxFileSize = 16u * 1024u * 1024u;
constexpr uint32_t kUftpMaxListBytes = 1024u * 1024u;
// The block UftpGetErrorText gives, terminator included.
constexpr std::size_t kUftpErrorTextSize = 256;

// Errors of this module: a device status s is 0xEF000000 + s; the codes
// from 0xEF010000 on are the module's own checks.
constexpr uint32_t UFTP_ERROR_STATUS_BASE = 0xEF000000u;
constexpr uint32_t UFTP_ERROR_FILE_NOT_FOUND = 0xEF001100u;
constexpr uint32_t UFTP_ERROR_DEVICE_MEMORY = 0xEF002100u;
constexpr uint32_t UFTP_ERROR_FILE_COUNT = 0xEF003100u;
constexpr uint32_t UFTP_ERROR_NO_SPACE = 0xEF004100u;
constexpr uint32_t UFTP_ERROR_SHORT_READ = 0xEF010001u;
constexpr uint32_t UFTP_ERROR_FILE_TOO_LARGE = 0xEF010002u;
constexpr uint32_t UFTP_ERROR_LIST_TOO_LARGE = 0xEF010003u;
constexpr uint32_t UFTP_ERROR_BAD_LIST = 0xEF010004u;
constexpr uint32_t UFTP_ERROR_INVALID_ARGUMENT = 0xEF010005u;
constexpr uint32_t UFTP_ERROR_LOCAL_FILE = 0xEF010006u;
constexpr uint32_t UFTP_ERROR_INVALID_HANDLE = 0xFFFFFFFFu;

enum class UftpKind : uint32_t {
  None = 0,
  Get = 1,
  Put = 2,
  Size = 3,
  List = 4,
  DeviceBlockSize = 5,
  Delete = 6,
  Unused = 7,
  StreamMode = 8,
};
constexpr uint32_t kUftpKindCount = 9;

struct UftpTransaction;

// One open device. Made by UftpOpen; its owner deletes it after UftpClose.
struct UftpHandle {
  uint32_t tag = 0;
  const KriUsbApi* api = nullptr;
  KRIUSB_PIPE inPipe = nullptr;
  KRIUSB_PIPE outPipe = nullptr;
  KRIUSB_PIPE interruptPipe = nullptr;
  KRIUSB_DEVICE device = nullptr;  // not owned
  std::mutex lock;                 // guards transactions
  std::list<UftpTransaction*> transactions;
  uint32_t lastError = 0;
  uint32_t blockSize = kUftpDefaultBlockSize;
};

// The local end of a download: a temporary file that replaces the target
// only when the whole file has come.
class UftpDownloadTarget {
 public:
  virtual ~UftpDownloadTarget() = default;
  virtual bool Create() = 0;
  virtual bool Write(const uint8_t* data, uint32_t size) = 0;
  virtual bool Commit() = 0;
  virtual void Discard() = 0;
};

UftpHandle* UftpOpen(const KriUsbApi* api, KRIUSB_DEVICE device);
void UftpClose(UftpHandle* handle);
bool UftpIsValid(const UftpHandle* handle);

// size is 0xFFFFFFFF unless the device answered.
bool UftpGetFileSize(UftpHandle* handle, const std::string& name, uint32_t* size);
// Downloads remoteName into localPath.
int UftpGetFile(UftpHandle* handle, const char* localPath, const std::string& remoteName);
// Uploads localPath under its file name and extension.
bool UftpPutFile(UftpHandle* handle, const char* localPath);
// names and count are cleared first; count is the number of names parsed.
int UftpListFiles(UftpHandle* handle, std::vector<std::string>* names, uint32_t* count);
bool UftpDeleteFile(UftpHandle* handle, const std::string& name);
int UftpSetStreamMode(UftpHandle* handle, uint8_t on);
int UftpSetDeviceBlockSize(UftpHandle* handle, uint32_t size);
bool UftpSetBlockSize(UftpHandle* handle, uint32_t size);
uint32_t UftpGetLastError(const UftpHandle* handle);

// The text of an error in a new block the caller frees with UftpFreeText
// (a LocalAlloc block on Windows). Errors outside the module's range are
// the library's: api gives their text (null api: a generic text).
char* UftpGetErrorText(const KriUsbApi* api, uint32_t error);
void UftpFreeText(char* text);

// ---- The portable steps the files layer and the tests build on. ----
// The module's own text of error, or null when error is not the module's.
const char* UftpModuleErrorText(uint32_t error);
// The module's text, else the library's (never null).
const char* UftpErrorTextOf(const KriUsbApi* api, uint32_t error);
// Downloads remoteName into target: size first, then the blocks as they come.
int UftpGetFileTo(UftpHandle* handle, const std::string& remoteName, UftpDownloadTarget& target);
// Uploads size bytes of data under name.
bool UftpPutData(UftpHandle* handle, const std::string& name, const uint8_t* data, uint32_t size);
// The file name and extension of a local path (after its last '\', '/' or ':').
std::string UftpFileNameOf(const std::string& path);
// The temporary file a download of path writes before it replaces path.
std::string UftpPartialPathOf(const std::string& path);
// The request record of a kind (empty when the kind has none or an argument is refused).
std::vector<uint8_t> UftpBuildRequest(UftpKind kind, const std::string& name, uint32_t value);

// ---- The files layer, one per platform (UftpFiles*.cpp). ----
// The download target of localPath (see UftpDownloadTarget).
std::unique_ptr<UftpDownloadTarget> UftpLocalDownload(const std::string& localPath);
// Uploads the bytes of the file at localPath under name; a file it cannot
// read fails with UFTP_ERROR_LOCAL_FILE.
bool UftpPutLocalFile(UftpHandle* handle, const std::string& localPath, const std::string& name);
