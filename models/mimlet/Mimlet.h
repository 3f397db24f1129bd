// The link side of the infant manikin and the airway head on a serial port
// at 9600 baud: the identification handshake that tells the two apart by
// the nibble of their answer, the start-up burst, and Send. What the
// streamed messages mean is MimletProtocol's.
#pragma once

#include <cstdint>

#include "models/mimlet/MimletProtocol.h"

// Decoding is MimletProtocol or GarvelProtocol; nibble names the model in
// the handshake's answer.
template <class Decoding, uint8_t nibble>
class HandshakeLink : public Decoding {
 public:
  ~HandshakeLink() override;
  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Send(const uint8_t* buf, uint32_t len) override;
  // The handshake runs whatever checkVersion says.
  bool InitManikinComm(bool checkVersion) override;
  bool RequestVersion() override;

 private:
  bool SendByte(uint8_t b) { return Send(&b, 1); }
  void SendStartupBurst();
};

class Mimlet final : public HandshakeLink<MimletProtocol, mimlet::kMimletNibble> {};
class Garvel final : public HandshakeLink<GarvelProtocol, mimlet::kGarvelNibble> {};
