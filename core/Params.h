// The connection record of one manikin: it owns the Manikin and describes
// its link (serial port and speed, network endpoint or USB device), and
// carries the flags by which the manikin's process loop is run and stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NetworkedManikinInfo.h"

class Manikin;
class SerialIO;

// The RTS control value the link opens serial ports with (enabled).
constexpr int32_t kRtsControlEnable = 1;

class Params {
 public:
  Params() = default;
  // The network form: no serial port; the endpoint is copied.
  Params(const NetworkedManikinInfo& info, Manikin* manikin);
  ~Params();
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  // Opens the record's serial port (one more attempt after access denied).
  bool Initialize();
  // Stops the process loop and closes the serial port.
  void Terminate();
  void setContinue() { _continue = true; }
  bool getContinue() const { return _continue; }

  uint32_t _port = 0;
  uint32_t _speed = 0;
  bool _keepSettings = false;
  std::atomic<bool> _continue{false};
  std::atomic<bool> _threadActive{false};
  std::atomic<bool> _lost{false};
  SerialIO* _sio = nullptr;  // owned
  NetworkedManikinInfo _endpoint;
  Manikin* _manikin = nullptr;  // owned
  void* _usbDevice = nullptr;   // the USB device of a USB-bulk manikin
  // System error code of the last failed open, kept for the caller.
  uint32_t _lastError = 0;
};

// The thread procedure that feeds a manikin with what its link delivers.
uint32_t manikin_process_loop(Params* params);
