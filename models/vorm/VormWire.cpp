/*
 * Translates rhythm ids to device codes and back through one table, and paces slow sends.
 */
#include "models/vorm/VormWire.h"

namespace vorm {

bool RhythmCode(uint8_t rhythm, uint8_t* code) {
  for (const RhythmRange& r : kRhythms) {
    if (rhythm >= r.first && rhythm <= r.last) {
      *code = r.code;
      return true;
    }
  }
  *code = 0;
  return false;
}

// Not an exact inverse: id 135 is sent as 0x2E, which reads back as 136.
uint8_t RhythmOfCode(uint8_t code) {
  for (const RhythmRange& r : kRhythms) {
    if (r.code == code) return r.posted;
  }
  return 0;
}

uint32_t SendPacer::AfterWrite(uint32_t now, const uint8_t* payload, uint32_t len) {
  if (!_slowSend) return 0;
  bool blockRequest = len >= 2 && payload[0] == CMD_LOG_DOWNLOAD && payload[1] == LOG_DOWNLOAD_NEXT;
  // Unsigned subtraction survives tick wrap-around; a 5 ms gap still holds the full 20.
  uint32_t hold = (now - _lastSendTick < kSlowSendGapMs && !blockRequest) ? kSlowSendGapMs : 0;
  _lastSendTick = now;
  return hold;
}

}  // namespace vorm
