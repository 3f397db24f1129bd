#include "links/SerialIO.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/DetectContinue.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"

namespace {
constexpr DWORD kQueueSize = 4096;  // driver queues, in and out
constexpr DWORD kReadTimeoutMs = 1000;
constexpr DWORD kWriteTimeoutMs = 1000;
// A wait for an operation allows this much beyond the port's own time-out
// before it cancels the operation; a driver that ignores time-outs must not
// hold the caller for ever.
constexpr DWORD kIoWaitMarginMs = 1000;
constexpr DWORD kCancelWaitMs = 500;
constexpr DWORD kPurgeSettleMs = 50;
constexpr DWORD kLineSettleMs = 50;
constexpr uint32_t kMaxOpenAttempts = 5;
constexpr DWORD kOpenRetryDelayMs = 2000;
constexpr uint32_t kLastPlainNamePort = 9;  // higher ports need the device namespace

constexpr WORD kXonLim = 2048;
constexpr WORD kXoffLim = 512;
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
constexpr char kErrorChar = 0x0E;
constexpr char kEofChar = static_cast<char>(0xFF);
constexpr char kEvtChar = 0;
constexpr uint32_t kRtsControlBits = 0x3;

constexpr DWORD kPurgeClear = PURGE_RXCLEAR | PURGE_TXCLEAR;
constexpr DWORD kPurgeAbort = PURGE_RXABORT | PURGE_TXABORT;

// An overlapped operation and the buffer it reads into or writes from. Both
// stay reserved while the operation is in flight, whoever asked for it.
struct Operation {
  OVERLAPPED overlapped{};
  std::vector<uint8_t> buffer;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it was started on
  bool inFlight = false;

  bool Completed() const { return HasOverlappedIoCompleted(&overlapped); }
};

// Wine ends a silent read with ERROR_TIMEOUT where Windows reports success
// with nothing read: both mean "ok, nothing read".
bool Outcome(Operation& op, DWORD* transferred) {
  *transferred = 0;
  // The operation has completed, so this looks at the OVERLAPPED only; the
  // handle may have been closed meanwhile.
  if (GetOverlappedResult(op.handle, &op.overlapped, transferred, FALSE)) return true;
  return GetLastError() == ERROR_TIMEOUT;
}
}  // namespace

struct SerialIO::Impl {
  mutable std::mutex handleLock;  // held while an operation starts or the port closes
  HANDLE handle = INVALID_HANDLE_VALUE;
  COMMTIMEOUTS timeouts{};
  DCB dcb{};
  Operation write;
  Operation read;
  std::mutex writeLock;  // one write at a time; guards `write`

  ~Impl() {
    if (write.overlapped.hEvent) CloseHandle(write.overlapped.hEvent);
    if (read.overlapped.hEvent) CloseHandle(read.overlapped.hEvent);
  }

  // Runs f on the open handle under the lock; false when the port is closed.
  template <typename F>
  bool WithHandle(F f) {
    std::lock_guard<std::mutex> hold(handleLock);
    if (handle == INVALID_HANDLE_VALUE) return false;
    return f(handle);
  }

  // Waits for op to complete, at most waitMs, then cancels it and waits a
  // little more. False while it is still in flight.
  bool Settle(Operation& op, DWORD waitMs) {
    if (!op.inFlight) return true;
    if (!op.Completed() && WaitForSingleObject(op.overlapped.hEvent, waitMs) != WAIT_OBJECT_0 &&
        !op.Completed()) {
      WithHandle([&op](HANDLE h) { return CancelIoEx(h, &op.overlapped) != FALSE; });
      WaitForSingleObject(op.overlapped.hEvent, kCancelWaitMs);
    }
    if (!op.Completed()) return false;
    op.inFlight = false;
    return true;
  }

  // Starts an operation on op's buffer (n bytes). False when the port is
  // closed or the operation could not be started.
  template <typename Start>
  bool Begin(Operation& op, DWORD n, Start start) {
    return WithHandle([&](HANDLE h) {
      if (!op.overlapped.hEvent) return false;
      HANDLE event = op.overlapped.hEvent;
      op.overlapped = OVERLAPPED{};
      op.overlapped.hEvent = event;
      op.handle = h;
      if (!start(h, op.buffer.data(), n, &op.overlapped) && GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      op.inFlight = true;
      return true;
    });
  }

  // One read of n bytes into read.buffer, waiting for it. False on a port
  // error; *got is what arrived (0 after the read time-out).
  bool ReadInto(DWORD n, DWORD* got) {
    *got = 0;
    if (!Settle(read, 0)) return false;  // an abandoned read still holds the buffer
    if (read.buffer.size() < n) read.buffer.resize(n);
    auto start = [](HANDLE h, uint8_t* b, DWORD count, OVERLAPPED* ov) {
      return ReadFile(h, b, count, nullptr, ov) != FALSE;
    };
    if (!Begin(read, n, start)) return false;
    if (!Settle(read, kReadTimeoutMs + kIoWaitMarginMs)) return false;
    return Outcome(read, got);
  }

  // Bytes waiting in the driver's input queue (0 when it cannot tell).
  DWORD Queued() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!WithHandle([&](HANDLE h) { return ClearCommError(h, &errors, &status) != FALSE; })) return 0;
    return status.cbInQue;
  }

  // Starts a write of a copy of buf; called under writeLock.
  bool StartWrite(const uint8_t* buf, DWORD n) {
    if (!Settle(write, kWriteTimeoutMs + kIoWaitMarginMs)) return false;
    write.buffer.assign(buf, buf + n);
    auto start = [](HANDLE h, uint8_t* b, DWORD count, OVERLAPPED* ov) {
      return WriteFile(h, b, count, nullptr, ov) != FALSE;
    };
    return Begin(write, n, start);
  }

  void DiscardAndAbort(HANDLE h) {
    PurgeComm(h, kPurgeClear);
    Sleep(kPurgeSettleMs);
    PurgeComm(h, kPurgeAbort);
  }
};

std::string SerialIO::DeviceName(uint32_t port) {
  char name[32];
  std::snprintf(name, sizeof name, port <= kLastPlainNamePort ? "COM%u" : "\\\\.\\COM%u", port);
  return name;
}

bool SerialIO::RetryOpen(uint32_t code, uint32_t attempts, bool detectContinue) {
  return code == ERROR_SEM_TIMEOUT && attempts < kMaxOpenAttempts && detectContinue;
}

SerialIO::SerialIO(uint32_t port, const char* mode, uint32_t baud, int32_t rtsControl, bool keepSettings)
    : _portNumber(port), _error(false), _impl(std::make_unique<Impl>()) {
  const int com = static_cast<int>(port);
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  if (mode && std::strcmp(mode, "r") == 0) access = GENERIC_READ;
  if (mode && std::strcmp(mode, "w") == 0) access = GENERIC_WRITE;
  const std::string name = DeviceName(port);

  HANDLE handle = INVALID_HANDLE_VALUE;
  for (uint32_t attempt = 1;; ++attempt) {
    gDebugDlg.TraceF("Serial IO(COM%d) try#%d: CreateFile\n", com, static_cast<int>(attempt));
    const uint32_t started = TickCount();
    handle = CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    const DWORD code = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    gDebugDlg.TraceF("Serial IO(COM%d): CreateFile time took %d ms\n", com, static_cast<int>(TicksSince(started)));
    if (handle != INVALID_HANDLE_VALUE) break;
    if (code != ERROR_ACCESS_DENIED && code != ERROR_FILE_NOT_FOUND) {
      gDebugDlg.TraceF("Serial IO(COM%d): Error(0): %d\n", com, static_cast<int>(code));
      LogError(code);
    }
    if (!RetryOpen(code, attempt, gDetectContinue)) {
      _error = true;
      _errorCode = code;
      return;
    }
    SleepMs(kOpenRetryDelayMs);
  }
  _impl->handle = handle;

  SetCommMask(handle, EV_RXCHAR);
  SetupComm(handle, kQueueSize, kQueueSize);
  _impl->DiscardAndAbort(handle);

  COMMTIMEOUTS& t = _impl->timeouts;
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = kReadTimeoutMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  SetCommTimeouts(handle, &t);

  if (!keepSettings) {
    DCB& d = _impl->dcb;
    d.DCBlength = sizeof d;
    GetCommState(handle, &d);
    d.BaudRate = baud;
    d.fBinary = TRUE;
    d.fParity = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = static_cast<DWORD>(rtsControl) & kRtsControlBits;
    d.fAbortOnError = FALSE;
    d.XonLim = kXonLim;
    d.XoffLim = kXoffLim;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = kXonChar;
    d.XoffChar = kXoffChar;
    d.ErrorChar = kErrorChar;
    d.EofChar = kEofChar;
    d.EvtChar = kEvtChar;
    if (!SetCommState(handle, &d)) {
      const DWORD code = GetLastError();
      _error = true;
      _errorCode = code;
      gDebugDlg.TraceF("Serial IO(COM%d): Error(2): SetCommState failed:\n", com);
      LogError(code);
    }
    SleepMs(kLineSettleMs);
  }

  _impl->write.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD writeEventError = GetLastError();
  _impl->read.overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const DWORD readEventError = GetLastError();
  if (!_impl->write.overlapped.hEvent || !_impl->read.overlapped.hEvent) {
    if (!_error) _errorCode = !_impl->write.overlapped.hEvent ? writeEventError : readEventError;
    _error = true;
    gDebugDlg.TraceF("Serial IO(COM%d): Error(3)\n", com);
  }
}

SerialIO::~SerialIO() {
  Close();
  // Closing the handle ends every operation on it; their buffers and events
  // are freed only once they have.
  bool settled = _impl->Settle(_impl->read, kCancelWaitMs);
  {
    std::lock_guard<std::mutex> hold(_impl->writeLock);
    settled = _impl->Settle(_impl->write, kCancelWaitMs) && settled;
  }
  if (!settled) {
    // Memory the system may still write into is never freed.
    static_cast<void>(_impl.release());
  }
}

uint8_t SerialIO::ReadByte(int32_t* ok, int32_t* got) {
  *got = 0;
  DWORD n = 0;
  if (!_impl->ReadInto(1, &n)) {
    *ok = 0;
    return 0;
  }
  *ok = 1;
  if (n == 0) return 0;
  *got = 1;
  return _impl->read.buffer[0];
}

uint32_t SerialIO::ReadAvailable(uint8_t* buf, uint32_t cap, int32_t* ok) {
  *ok = 0;
  if (cap == 0) {
    *ok = 1;
    return 0;
  }
  uint32_t total = 0;
  DWORD queued = _impl->Queued();
  DWORD n = 0;
  if (queued == 0) {
    if (!_impl->ReadInto(1, &n)) return 0;
    *ok = 1;
    if (n == 0) return 0;
    buf[total++] = _impl->read.buffer[0];
    queued = _impl->Queued();
  }
  const DWORD take = std::min<DWORD>(queued, cap - total);
  if (take > 0 && _impl->ReadInto(take, &n)) {
    std::memcpy(buf + total, _impl->read.buffer.data(), n);
    total += n;
  } else if (total == 0) {
    return 0;  // the queued bytes could not be read: a port error
  }
  *ok = 1;
  return total;
}

bool SerialIO::Read(uint8_t* buf, uint32_t n) {
  DWORD got = 0;
  if (!_impl->ReadInto(n, &got) || got != n) return false;
  std::memcpy(buf, _impl->read.buffer.data(), n);
  return true;
}

bool SerialIO::Write(const uint8_t* buf, uint32_t n) {
  std::lock_guard<std::mutex> hold(_impl->writeLock);
  if (!_impl->StartWrite(buf, n)) return false;
  if (!_impl->Settle(_impl->write, kWriteTimeoutMs + kIoWaitMarginMs)) return false;
  DWORD written = 0;
  return Outcome(_impl->write, &written) && written == n;
}

bool SerialIO::WriteNoWait(const uint8_t* buf, uint32_t n) {
  std::lock_guard<std::mutex> hold(_impl->writeLock);
  return _impl->StartWrite(buf, n);
}

void SerialIO::Purge(int32_t* done) {
  _impl->WithHandle([](HANDLE h) { return PurgeComm(h, kPurgeClear) != FALSE; });
  SleepMs(kPurgeSettleMs);
  *done = 1;
}

void SerialIO::ClearError(uint32_t* errors) {
  DWORD bits = 0;
  COMSTAT status{};
  _impl->WithHandle([&](HANDLE h) { return ClearCommError(h, &bits, &status) != FALSE; });
  *errors = bits;
}

void SerialIO::SetDTR(bool on) {
  _impl->WithHandle([on](HANDLE h) { return EscapeCommFunction(h, on ? SETDTR : CLRDTR) != FALSE; });
}

void SerialIO::SetBreak(bool on) {
  _impl->WithHandle([on](HANDLE h) { return (on ? SetCommBreak(h) : ClearCommBreak(h)) != FALSE; });
}

void SerialIO::LogError(uint32_t code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // The system's text ends in its own line break; the trace line has one.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
  gDebugDlg.TraceF("SerialIO(COM%d): %s\n", static_cast<int>(_portNumber), text);
}

void SerialIO::Close() {
  {
    std::lock_guard<std::mutex> hold(_impl->handleLock);
    if (_impl->handle != INVALID_HANDLE_VALUE) {
      _impl->DiscardAndAbort(_impl->handle);
      CloseHandle(_impl->handle);
      _impl->handle = INVALID_HANDLE_VALUE;
    }
  }
  // The events stay until the object is deleted: a read may still be
  // waiting on its event on another thread.
  SetLastError(ERROR_SUCCESS);
}

bool SerialIO::IsOpen() const {
  std::lock_guard<std::mutex> hold(_impl->handleLock);
  return _impl->handle != INVALID_HANDLE_VALUE;
}

void* SerialIO::NativeHandle() const {
  std::lock_guard<std::mutex> hold(_impl->handleLock);
  return _impl->handle == INVALID_HANDLE_VALUE ? nullptr : _impl->handle;
}
