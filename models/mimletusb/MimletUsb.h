// The link side of the infant manikin on a USB virtual COM port: single
// bytes read and written on the port, and the start-up dialogue (locked
// mode, the command-mode handshake with the device information, streaming)
// that runs before the process loop takes over the port.
#pragma once

#include <cstdint>

#include "models/mimletusb/MimletUsbProtocol.h"

class MimletUsb final : public MimletUsbProtocol {
 public:
  MimletUsb() = default;
  ~MimletUsb() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  // Locked mode first, so the device stops streaming.
  bool Terminate() override;
  bool Send(const uint8_t* buf, uint32_t len) override;
  bool InitManikinComm(bool checkVersion) override;

 protected:
  void writeByte(uint8_t b) override;

 private:
  bool PortOpen() const;
  uint8_t readByte();
  uint16_t readWord();
  bool enterLockedMode();
  bool enterCommandMode();
  bool startStreaming();
};
