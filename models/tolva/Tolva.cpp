#include "models/tolva/Tolva.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/UsbLibrary.h"
#include "platform/Time.h"

using namespace tolva;

namespace {

constexpr uint8_t kTextIn = 0x81;
constexpr uint8_t kTextOut = 0x02;
constexpr std::size_t kProductIndexOffset = 15;
constexpr uint32_t kStringBufferSize = 1024;
constexpr uint32_t kStringRequestLength = 255;
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kPumpStopWaitMs = 1000;
constexpr uint32_t kEchoPollMs = 20;
constexpr uint32_t kEchoPolls = 26;  // about 520 ms
constexpr uint32_t kClosedPollMs = 10;
constexpr uint32_t kReadFailureSleepMs = 10;
constexpr uint32_t kReadFailuresAllowed = 3;
constexpr uint32_t kAfterFailureCloseMs = 50;
constexpr const char* kCloseCommand = "ClosePipe";
constexpr const char* kCloseEcho = "_ClosePipe_";
constexpr const char* kDummyPacket = "dummypacket";
constexpr std::size_t kMaxPath = MAX_PATH;
constexpr const char* kMakerFolder = "Vantrel Medical";
constexpr const char* kModelFolder = "TOLVA";
constexpr const char* kTmpFolder = "Tmp";
constexpr const char* kTransferFolder = "Transfer";
constexpr const char* kSysInfoLocal = "sysinfo.dat";
constexpr const char* kSysInfoRemote = "SYSINFO.DAT";
constexpr std::size_t kMinLogBytes = 10;
constexpr const char* kScenarioPattern = "*.scn";
constexpr const char* kLogPattern = "*.ktl";
// What a path must leave free for a listed name and its terminator.
constexpr std::size_t kFileNameRoom = kFileNameLength + 1;

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// The first file matching pattern in folder (its name), or empty.
std::string FirstMatch(const std::string& folder, const char* pattern) {
  WIN32_FIND_DATAA found = {};
  HANDLE search = FindFirstFileA(Join(folder, pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::string();
  std::string name;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      name = found.cFileName;
      break;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return name;
}

bool ReadSmallFile(const std::string& path, std::vector<uint8_t>* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= static_cast<LONGLONG>(kMinLogBytes) &&
            size.QuadPart <= static_cast<LONGLONG>(kMaxTransferFile);
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) && got == bytes->size();
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

Tolva::Tolva(uint32_t deviceNumber) : _api(UsbLibrary::Shared()), _deviceNumber(deviceNumber) {}

Tolva::~Tolva() {
  Terminate();
  // The pump only ever sleeps between short steps: it ends.
  std::lock_guard<std::mutex> hold(_pumpLock);
  while (_pump && !_pump->Wait(kPumpStopWaitMs)) _stop = true;
}

bool Tolva::OpenDevice() {
  if (_api == nullptr || _parameters == nullptr) return false;
  if (_parameters->_usbDevice == nullptr) {
    // Opened again after a Terminate closed it: by the probe's number.
    KRIUSB_LIST list = _api->USBGetDeviceList();
    if (list == nullptr) return false;
    KRIUSB_DEVICE device = nullptr;
    const uint32_t rc = _api->USBOpenDevice(list, _deviceNumber, &device);
    _api->USBReleaseDeviceList(list);
    if (rc != 0) {
      gDebugDlg.TraceF("%s\n", _api->USBGetErrorText(rc));
      return false;
    }
    _parameters->_usbDevice = device;
  }
  _device = static_cast<KRIUSB_DEVICE>(_parameters->_usbDevice);
  return true;
}

bool Tolva::CheckProductString() {
  uint8_t text[kStringBufferSize] = {};
  uint32_t length = kStringRequestLength;
  if (_api->USBGetStringDesc(_device, _deviceDesc[kProductIndexOffset], KRIUSB_LANGUAGE_US_ENGLISH, text, &length,
                             0) != 0)
    return false;
  std::u16string units;
  if (!StringDescriptorText(text, length, &units)) return false;
  const std::wstring wide(units.begin(), units.end());
  const int chars = static_cast<int>(wide.size());
  char product[kStringBufferSize] = {};
  if (chars > 0 &&
      WideCharToMultiByte(CP_OEMCP, 0, wide.data(), chars, product, sizeof product - 1, nullptr, nullptr) == 0)
    return false;
  return std::strcmp(product, kProductString) == 0;
}

bool Tolva::Initialize(Params* params, int32_t, bool) {
  _parameters = params;
  if (!OpenDevice()) return false;
  if (_api->USBGetDeviceDesc(_device, _deviceDesc, 0) != 0) return false;
  if (!CheckProductString()) {
    gDebugDlg.Trace("Tolva: the device's product string is not TOLVA's\n");
    return false;
  }
  CreateWorkFolders();
  if (_api->USBResetDevice(_device, 0) != 0) return false;
  if (_uftp) UftpClose(_uftp.get());
  _uftp.reset(UftpOpen(_api, _device));
  if (!_uftp) {
    gDebugDlg.Trace("Tolva: no file-transfer interface on the device\n");
    return false;
  }
  // A text channel left running (a loop stopped without closing it, a host
  // that went away) would queue its lines ahead of the file list's data:
  // off, and what it queued dropped. One still open here is closed in order
  // by the list, echo and all.
  if (!_pipesOpen) {
    UftpSetStreamMode(_uftp.get(), 0);
    _api->USBResetDevice(_device, 0);
  }
  ReadFileList();
  _id = static_cast<int32_t>(_deviceNumber) + 1;
  SleepMs(kSettleMs);
  return true;
}

void Tolva::StopPump() {
  _stop = true;
  std::lock_guard<std::mutex> hold(_pumpLock);
  if (_pump && _pump->Wait(kPumpStopWaitMs)) _pump.reset();
}

void Tolva::WaitForPump() {
  std::lock_guard<std::mutex> hold(_pumpLock);
  if (_pump) _pump->Wait(kPumpStopWaitMs);
}

void Tolva::CloseDevice() {
  if (_uftp) {
    UftpClose(_uftp.get());
    _uftp.reset();
  }
  if (_device != nullptr && _api != nullptr) _api->USBCloseDevice(&_device);
  _device = nullptr;
  if (_parameters != nullptr) _parameters->_usbDevice = nullptr;
}

bool Tolva::Terminate() {
  ClosePipes();
  StopPump();
  // Freed only once the pump, which replays from it, has stopped.
  EndReplay();
  SleepMs(kSettleMs);
  CloseDevice();
  SleepMs(kSettleMs);
  if (_parameters == nullptr) return true;
  return Manikin::Terminate();
}

bool Tolva::SendCommand(const char* text, bool force) {
  if (text == nullptr || (!_pipesOpen && !force)) return false;
  const std::size_t n = std::strlen(text);
  if (n > kMaxCommandLength) return false;
  std::lock_guard<std::recursive_mutex> hold(_sendLock);
  KRIUSB_PIPE out = _outPipe;
  if (out == nullptr || _api == nullptr) return false;
  uint8_t packet[kPacketSize] = {};
  std::memcpy(packet, text, n);
  return _api->USBWritePipe(out, packet, kPacketSize, 0) == 0;
}

uint32_t tolva_pump_thread(Tolva* tolva) {
  while (!tolva->_stop) {
    tolva->PumpStep(TickCount());
    SleepMs(kPumpStepMs);
  }
  return 0;
}

bool Tolva::OpenPipes() {
  if (_pipesOpen) return true;
  if (_api == nullptr || _device == nullptr || !_uftp) return false;
  // One pump at a time: the one of the last opening ends first.
  StopPump();
  {
    std::lock_guard<std::mutex> hold(_pumpLock);
    if (_pump) return false;
  }
  _api->USBResetDevice(_device, 0);
  KRIUSB_PIPE in = nullptr, out = nullptr;
  const bool open = UftpSetStreamMode(_uftp.get(), 1) == 1;
  if (open && (_api->USBOpenPipe(_device, kTextIn, &in) != 0 || _api->USBOpenPipe(_device, kTextOut, &out) != 0)) {
    if (in != nullptr) _api->USBClosePipe(&in);
    if (out != nullptr) _api->USBClosePipe(&out);
    return false;
  }
  std::memset(_rx, 0, sizeof _rx);
  _readError = false;
  if (!open) return false;
  _closeTimeout = false;
  _stop = false;
  _outPipe = out;
  _pipesOpen = true;
  // Last: from here the loop reads into the receive buffer, and every line
  // it reads is parsed.
  _inPipe = in;
  std::lock_guard<std::mutex> hold(_pumpLock);
  _pump = Thread::Start([this] { return tolva_pump_thread(this); }, Thread::Priority::Lowest);
  return true;
}

void Tolva::CloseTextPipes() {
  KRIUSB_PIPE out = _outPipe.exchange(nullptr);
  KRIUSB_PIPE in = _inPipe.exchange(nullptr);
  if (_api == nullptr) return;
  // Both, also when the first fails: an IN pipe left open would take the
  // file data meant for the transfer.
  if (out != nullptr) _api->USBClosePipe(&out);
  if (in != nullptr) _api->USBClosePipe(&in);
}

void Tolva::ClosePipes() {
  if (!_pipesOpen) return;
  _stop = false;
  _pipesOpen = false;
  SendCommand(kCloseCommand, true);
  // The process loop sees the echo and sets the stop flag.
  if (!WaitUntil([this] { return _stop.load(); }, kEchoPollMs, kEchoPolls)) {
    _stop = true;
    _closeTimeout = true;
    WaitForPump();
    OnNoData();
    SleepMs(kSettleMs);
  }
  if (_uftp) UftpSetStreamMode(_uftp.get(), 0);
  SendCommand(kDummyPacket, true);
  CloseTextPipes();
}

void Tolva::StopLink() {
  _pipesOpen = false;
  CloseTextPipes();
  StopPump();
}

bool Tolva::PollLink() {
  if (_readError) {
    _readError = false;
    if (++_readFailures > kReadFailuresAllowed) {
      _stop = true;
      WaitForPump();
      ClosePipes();
      OnNoData();
      SleepMs(kAfterFailureCloseMs);
      _readFailures = 0;
      return false;
    }
  }
  for (;;) {
    // While a ClosePipes is under way the IN pipe is still there: its echo
    // is read whether or not a read was pending when the close began.
    KRIUSB_PIPE in = _inPipe;
    if (in == nullptr) {
      SleepMs(kClosedPollMs);
      return false;
    }
    uint32_t length = kPacketSize;
    const uint32_t rc = _api->USBReadPipe(in, _rx, &length, 0);
    if (rc != 0) {
      // A read that a closing channel ended is no failure of the link.
      if (_pipesOpen) _readError = true;
      SleepMs(kReadFailureSleepMs);
      return false;
    }
    _rx[std::min<std::size_t>(length, kPacketSize)] = 0;
    if (_pipesOpen) {
      ParseLine(_rx, length > 0 ? length - 1 : 0);
      _readFailures = 0;
      return true;
    }
    // A ClosePipes is under way: its echo ends the text channel.
    if (length >= std::strlen(kCloseEcho) && std::memcmp(_rx, kCloseEcho, std::strlen(kCloseEcho)) == 0) {
      _api->USBResetDevice(_device, 0);
      _stop = true;
      WaitForPump();
      return false;
    }
    if (_closeTimeout) {
      _closeTimeout = false;
      return false;
    }
    if (_parameters != nullptr && !_parameters->_continue) return false;
  }
}

bool Tolva::Ping() {
  OpenPipes();
  return SendCommand("?", false);
}

bool Tolva::PowerOff() {
  SendCommand("PowerOff", false);
  _pipesOpen = false;
  SleepMs(kSettleMs);
  // Pipes and file transfer first: they are the device's.
  CloseTextPipes();
  CloseDevice();
  return true;
}

bool Tolva::CreateWorkFolders() {
  char documents[kMaxPath] = {};
  _baseFolder.clear();
  _transferFolder.clear();
  _tmpFolder.clear();
  if (!SHGetSpecialFolderPathA(nullptr, documents, CSIDL_COMMON_DOCUMENTS, TRUE)) return false;
  const std::string maker = Join(documents, kMakerFolder);
  const std::string base = Join(maker, kModelFolder);
  const std::string transfer = Join(base, kTransferFolder);
  const std::string tmp = Join(base, kTmpFolder);
  if (transfer.size() >= kMaxPath || tmp.size() >= kMaxPath) return false;
  // Existing folders are fine.
  for (const std::string& folder : {maker, base, tmp, transfer}) CreateDirectoryA(folder.c_str(), nullptr);
  if (GetFileAttributesA(transfer.c_str()) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA(tmp.c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  _baseFolder = base;
  _transferFolder = transfer;
  _tmpFolder = tmp;
  return true;
}

template <typename Transfer>
bool Tolva::Framed(Transfer transfer) {
  ClosePipes();
  SleepMs(kSettleMs);
  const bool ok = _uftp && transfer(_uftp.get());
  if (!ok && _device != nullptr) _api->USBResetDevice(_device, 0);
  OpenPipes();
  return ok;
}

bool Tolva::GetFileFromManikin(const std::string& localPath, const std::string& remoteName) {
  return Framed([&](UftpHandle* h) { return UftpGetFile(h, localPath.c_str(), remoteName) == 1; });
}

bool Tolva::PutFileToManikin(const std::string& localPath) {
  return Framed([&](UftpHandle* h) { return UftpPutFile(h, localPath.c_str()); });
}

bool Tolva::DeleteFileOnManikin(const std::string& remoteName) {
  return Framed([&](UftpHandle* h) { return UftpDeleteFile(h, remoteName); });
}

bool Tolva::ReadFileList() {
  SetFileList({});
  ClosePipes();
  SleepMs(kSettleMs);
  std::vector<std::string> names;
  uint32_t count = 0;
  if (_uftp && UftpListFiles(_uftp.get(), &names, &count) != 1) names.clear();
  SetFileList(names);
  OpenPipes();
  return FileCount() > 0;
}

bool Tolva::GetLogFile(int32_t fileNo) {
  std::string stem, remote;
  if (_transferFolder.empty() || !LogFileNames(fileNo, &stem, &remote)) return false;
  const std::string local = Join(_transferFolder, stem + kLogMark);
  if (local.size() >= kMaxPath) return false;
  if (!GetFileFromManikin(local, remote)) return false;
  _lastDownload = local;
  return true;
}

bool Tolva::LogDownloadStart() {
  if (_transferFolder.empty()) return false;
  std::string path = _lastDownload;
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::string first = FirstMatch(_transferFolder, kLogPattern);
    if (first.empty()) return false;
    path = Join(_transferFolder, first);
  }
  std::vector<uint8_t> bytes;
  if (!ReadSmallFile(path, &bytes)) return false;
  // A live line being parsed holds the state lock: the replay starts after it.
  StartReplay(std::move(bytes));
  return true;
}

bool Tolva::PutScenarioFile() {
  _fileSystemStatus = kFsDone;
  if (_transferFolder.empty() || Join(_transferFolder, kScenarioPattern).size() + kFileNameRoom > kMaxPath) return false;
  const std::string name = FirstMatch(_transferFolder, kScenarioPattern);
  if (name.empty()) return false;
  const std::string source = Join(_transferFolder, name);
  const std::string target = Join(_transferFolder, ScenarioUploadName(name));
  // A long name is moved to its short form; a short one only has its
  // extension's case changed in the name sent.
  if (name.size() > kShortUploadName && !MoveFileA(source.c_str(), target.c_str())) return false;
  if (!PutFileToManikin(target)) return false;
  DeleteFileA(target.c_str());
  return true;
}

bool Tolva::DeleteScenarioFile(int32_t fileNo) {
  _fileSystemStatus = kFsDone;
  std::string remote;
  if (!ScenarioFileName(fileNo, &remote)) return false;
  return DeleteFileOnManikin(remote);
}

bool Tolva::RequestVersion() {
  if (_tmpFolder.empty()) return false;
  return GetFileFromManikin(Join(_tmpFolder, kSysInfoLocal), kSysInfoRemote);
}
