// The CPR manikin with a built-in AED trainer on one serial port at 19200
// baud: the link side of its framed protocol. Send frames every payload and
// writes it without waiting (serialised between the caller's thread and the
// process loop, paced for firmware 1.3); start-up powers the manikin with a
// raw wake-up burst and checks its version reply. What the frames mean is
// VormProtocol's.
#pragma once

#include <cstdint>
#include <mutex>

#include "models/vorm/VormProtocol.h"
#include "models/vorm/VormWire.h"

class Vorm : public VormProtocol {
 public:
  Vorm();
  ~Vorm() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Terminate() override;
  bool Send(const uint8_t* buf, uint32_t len) override;
  bool InitManikinComm(bool checkVersion) override;
  bool PowerOn() override;
  bool PowerOff() override;

  // The manikin needs its frames paced (firmware 1.3).
  bool SlowSend() const;

 protected:
  bool CheckVersion();

 private:
  bool LinkOpen() const;
  // Collects the six bytes a manikin on COM1 or COM2 sends after power-on.
  enum class WakeWait { Done, TimedOut, Failed };
  WakeWait WaitForWakeBytes();

  // Held for one frame, pacing included, so that frames go out whole and one
  // after the other whichever thread sends them.
  mutable std::mutex _sendLock;
  uint8_t _txFrame[vorm::kMaxFrameBytes] = {};
  vorm::SendPacer _pacer;
};
