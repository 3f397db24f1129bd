// A controller that keeps what the engine hands it: every frame (and the
// payload it carries), every value and every reply or command seen.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Messages.h"

namespace nordak_test {

using Bytes = std::vector<uint8_t>;

// The payload of one whole frame as the wire carries it; empty when the
// bytes are not exactly one good frame.
inline Bytes PayloadOf(const Bytes& frame) {
  nordak::FrameReceiver rx;
  Bytes payload;
  int frames = 0;
  for (uint8_t b : frame) {
    if (rx.Feed(b)) {
      payload = rx.Payload();
      ++frames;
    }
  }
  return frames == 1 ? payload : Bytes();
}

// The wire bytes of a frame around a payload, built here from the rules
// (not through SendFrame), so that the two can be compared.
inline Bytes FrameOf(const Bytes& payload) {
  Bytes withCrc = payload;
  const uint16_t crc = nordak::Crc16(payload.data(), payload.size());
  withCrc.push_back(static_cast<uint8_t>(crc & 0xFF));
  withCrc.push_back(static_cast<uint8_t>(crc >> 8));
  Bytes frame = {0x00};
  nordak::CobsEncode(withCrc, frame);
  frame.push_back(0x00);
  return frame;
}

struct Call {
  std::string what;  // "value24", "status", "value", "reply", "command"
  int a = 0, b = 0;
  bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.what << "(" << c.a << ", " << c.b << ")";
}

class RecordingController : public nordak::ICommController {
 public:
  bool Transmit(const Bytes& frame) override {
    std::lock_guard<std::mutex> hold(_lock);
    frames.push_back(frame);
    return transmitResult;
  }
  void OnValue(int code, int value) override { calls.push_back({"value", code, value}); }
  void OnValue24(int value) override { calls.push_back({"value24", value, 0}); }
  void OnClientStatus() override { calls.push_back({"status", 0, 0}); }
  void OnReply(const nordak::RMessage& reply) override {
    calls.push_back({"reply", reply.id, static_cast<int>(reply.Payload().size())});
    lastReplyPayload = reply.Payload();
  }
  void OnCommand(const nordak::CMessage& command) override {
    calls.push_back({"command", command.id, static_cast<int>(command.Elements().size())});
  }

  // Payloads of the frames transmitted so far.
  std::vector<Bytes> Payloads() {
    std::lock_guard<std::mutex> hold(_lock);
    std::vector<Bytes> out;
    for (const Bytes& f : frames) out.push_back(PayloadOf(f));
    return out;
  }

  std::vector<Bytes> frames;
  std::vector<Call> calls;
  Bytes lastReplyPayload;
  bool transmitResult = true;

 private:
  std::mutex _lock;
};

}  // namespace nordak_test
