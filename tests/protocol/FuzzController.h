// The controller of the engine's fuzz targets: it checks every frame the
// engine hands it (one whole frame, at most 133 bytes, a payload of at most
// 128) and reads every reply at and past its ends. A violation traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Messages.h"

namespace nordak_fuzz {

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}

class FuzzController : public nordak::ICommController {
 public:
  bool Transmit(const std::vector<uint8_t>& frame) override {
    Require(frame.size() <= nordak::kMaxFrame);
    nordak::FrameReceiver rx;
    int frames = 0;
    for (uint8_t b : frame) {
      if (rx.Feed(b)) {
        ++frames;
        last = rx.Payload();
      }
    }
    Require(frames == 1 && !last.empty() && last.size() <= nordak::kMaxPayload);
    ++sent;
    return true;
  }
  void OnValue(int, int) override {}
  void OnReply(const nordak::RMessage& reply) override {
    const std::size_t n = reply.Payload().size();
    bool found = false;
    for (std::size_t p = 0; p <= n + 1; ++p) {
      reply.GetByte(p, &found);
      Require(found == (p >= 1 && p <= n));
      reply.GetString(p, &found);
      reply.GetString(p, &found, p + 2);
    }
  }
  void OnCommand(const nordak::CMessage&) override {}

  std::vector<uint8_t> last;  // the payload of the last frame sent
  int sent = 0;
};

}  // namespace nordak_fuzz
