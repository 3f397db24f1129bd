// The message-protocol manikin on its link: a serial port at 115200 baud
// (written without waiting, frames serialised by the engine's send lock),
// with the version check that tells the adult from the infant. What the
// frames mean is NordakProtocol's.
#pragma once

#include <cstdint>

#include "models/nordak/NordakProtocol.h"

class NordakManikin : public NordakProtocol {
 public:
  explicit NordakManikin(int32_t expectedDeviceType);
  ~NordakManikin() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool InitManikinComm(bool checkVersion) override;
  bool Terminate() override;
  bool Send(const uint8_t* buf, uint32_t len) override;

 protected:
  bool CheckVersion();

 private:
  bool SerialOpen() const;
};
