// One open Win32 serial port in overlapped mode: configured once when
// opened, closed when closed or deleted. Reads come from one thread at a
// time; writes and line controls may come from other threads meanwhile, and
// Close may come from another thread while a read waits (the read then
// returns failed).
//
// The declaration includes no Windows header so that code built natively
// can name it; the implementation is Windows-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SerialIO {
 public:
  // mode "r" reads, "w" writes, anything else both. After construction test
  // _error; ErrorCode() then gives the system code of the failed step.
  SerialIO(uint32_t port, const char* mode, uint32_t baud, int32_t rtsControl, bool keepSettings);
  virtual ~SerialIO();
  SerialIO(const SerialIO&) = delete;
  SerialIO& operator=(const SerialIO&) = delete;

  // One byte: *ok 0 on error; *got 1 when a byte came (else timed out).
  uint8_t ReadByte(int32_t* ok, int32_t* got);
  // What the port holds, up to cap bytes, in arrival order: waits like
  // ReadByte for the first byte when nothing is queued. Returns the count;
  // *ok 0 on error (then nothing was read).
  uint32_t ReadAvailable(uint8_t* buf, uint32_t cap, int32_t* ok);
  bool Read(uint8_t* buf, uint32_t n);
  bool Write(const uint8_t* buf, uint32_t n);
  // Starts a write and returns; the bytes are copied, writes are serialised.
  bool WriteNoWait(const uint8_t* buf, uint32_t n);
  void Purge(int32_t* done);
  void ClearError(uint32_t* errors);
  void SetDTR(bool on);
  void SetBreak(bool on);
  void LogError(uint32_t code);
  void Close();

  bool IsOpen() const;
  uint32_t ErrorCode() const { return _errorCode; }
  // The open port's Win32 handle (null when closed), for reading back the
  // port's state in diagnostics and tests; never close it.
  void* NativeHandle() const;

  // The device name a port number opens under.
  static std::string DeviceName(uint32_t port);
  // Whether a failed open is tried again: attempts made so far, the
  // system code of the last one, and whether detection may go on.
  static bool RetryOpen(uint32_t code, uint32_t attempts, bool detectContinue);

  uint32_t _portNumber = 0;
  bool _error = false;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  uint32_t _errorCode = 0;
};
