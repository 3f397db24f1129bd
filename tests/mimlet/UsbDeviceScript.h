// The USB infant manikin's side of its start-up dialogue, for a scripted
// device end, with one way to get it wrong.
#pragma once

#include <cstdint>

#include "models/mimletusb/MimletUsbWire.h"
#include "tests/mimlet/ScriptedEnd.h"

enum class Fault { None, WrongAnswer, BadSync, Silent, ShortBlock };

class UsbDevice {
 public:
  explicit UsbDevice(Fault fault) : _fault(fault) {}
  ScriptedEnd::Bytes operator()(uint8_t b) {
    if (_fault == Fault::Silent) return {};
    // After the answer any byte is the response, 0x11 included.
    if (b == mimletusb::CMD_LOCK && _step != Step::Challenged) {
      _step = Step::Locked;
      return {};
    }
    switch (_step) {
      case Step::Locked: {
        uint8_t answer = mimletusb::ExpectedAnswer(b);
        _response = mimletusb::Response(answer);
        if (_fault == Fault::WrongAnswer) answer ^= 0x01;
        _step = Step::Challenged;
        return {answer};
      }
      case Step::Challenged: {
        _step = Step::Idle;
        if (b != _response) return {};
        ScriptedEnd::Bytes block = {_fault == Fault::BadSync ? uint8_t{0xFE} : mimletusb::SYNC};
        for (uint16_t w : kWords) {
          block.push_back(static_cast<uint8_t>(w >> 8));
          block.push_back(static_cast<uint8_t>(w & 0xFF));
        }
        if (_fault == Fault::ShortBlock) block.resize(7);
        return block;
      }
      default:
        return {};
    }
  }
  static constexpr uint16_t kWords[mimletusb::kInfoWords] = {0x0100, 600, 600, 700, 700, 473, 473, 573, 0};

 private:
  enum class Step { Idle, Locked, Challenged };
  Fault _fault;
  Step _step = Step::Idle;
  uint8_t _response = 0;
};

