// The two seams of the skill-trainer family: its serial link (what the
// handshake, the reboot and Send do to the port) and its clock (every tick
// and sleep of the start-up and of the dispatch timers). The Win32 build
// gives each model a link over its Params' SerialIO; native tests give a
// scripted one and a clock they advance themselves.
#pragma once

#include <cstdint>
#include <memory>

class Manikin;

class FaldricLink {
 public:
  enum class Read { Byte, Nothing, Failed };

  virtual ~FaldricLink() = default;
  // The manikin's Params holds an open port.
  virtual bool IsOpen() const = 0;
  // One byte, waiting up to the port's read time-out (about a second).
  virtual Read ReadByte(uint8_t* byte) = 0;
  // Drops what both buffers of the port hold.
  virtual void Purge() = 0;
  virtual void SetBreak(bool on) = 0;
  // Starts a write and returns whether it started; the bytes are copied and
  // writes go out whole, one after the other, whichever thread writes.
  virtual bool Write(const uint8_t* bytes, uint32_t n) = 0;
};

class FaldricClock {
 public:
  virtual ~FaldricClock() = default;
  virtual uint32_t Ticks() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  uint32_t Since(uint32_t start) { return Ticks() - start; }
};

// The link over owner's Params and its SerialIO (read anew at each call, so
// it follows the port being opened and closed). Natively there is no serial
// port: the link is never open.
std::unique_ptr<FaldricLink> MakeSerialFaldricLink(const Manikin& owner);
// The system's tick count and sleep.
FaldricClock& SystemFaldricClock();
