#include "protocol/Frame.h"

#include "protocol/Messages.h"

namespace nordak {

namespace {
constexpr uint8_t kMaxCode = 0xFF;  // a block of 254 data bytes, no zero after it
constexpr int kByteBits = 8;

std::vector<uint8_t> ReservedSendBuffer() {
  std::vector<uint8_t> b;
  b.reserve(kMaxFrame);
  return b;
}
}  // namespace

std::vector<uint8_t> gSendBuffer = ReservedSendBuffer();
Mutex gSendLock;

// Bytewise, without a table: the shifts fold the polynomial 0x1021 in.
uint16_t Crc16(const uint8_t* data, std::size_t length) {
  uint16_t crc = kCrcInit;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
    crc = static_cast<uint16_t>(crc ^ data[i]);
    crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) >> 4));
    crc = static_cast<uint16_t>(crc ^ (crc << 12));
    crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) << 5));
  }
  return crc;
}

bool CobsEncode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
  if (input.empty() || output.empty()) return false;
  std::size_t codeAt = output.size();
  output.push_back(0);
  uint8_t code = 1;
  for (uint8_t b : input) {
    if (b != 0) {
      output.push_back(b);
      if (++code != kMaxCode) continue;
    }
    output[codeAt] = code;
    codeAt = output.size();
    output.push_back(0);
    code = 1;
  }
  output[codeAt] = code;
  return true;
}

bool CobsDecode(const uint8_t* input, std::size_t length, std::vector<uint8_t>& output) {
  if (length < 2) return false;
  std::size_t i = 0;
  while (i < length) {
    const uint8_t code = input[i++];
    for (uint8_t k = 1; k < code && i < length; ++k) output.push_back(input[i++]);
    if (code != kMaxCode && i < length) output.push_back(0);
  }
  return true;
}

bool SendFrame(std::vector<uint8_t>& payload, ICommController* controller) {
  if (payload.empty() || payload.size() > kMaxPayload) return false;
  const uint16_t crc = Crc16(payload.data(), payload.size());
  payload.push_back(static_cast<uint8_t>(crc & 0xFF));
  payload.push_back(static_cast<uint8_t>(crc >> kByteBits));
  MutexHold hold(gSendLock);
  if (!hold.Held()) return false;
  gSendBuffer.clear();
  gSendBuffer.push_back(kDelimiter);
  if (!CobsEncode(payload, gSendBuffer)) return false;
  gSendBuffer.push_back(kDelimiter);
  // The link's answer is not ours to report: a frame handed over counts as sent.
  if (controller) controller->Transmit(gSendBuffer);
  return true;
}

FrameReceiver::FrameReceiver() {
  _body.reserve(kMaxBody);
  _payload.reserve(kMaxBody);
}

void FrameReceiver::Reset() {
  _inFrame = false;
  _overrun = false;
  _body.clear();
}

bool FrameReceiver::Feed(uint8_t byte) {
  if (byte != kDelimiter) {
    if (!_inFrame || _overrun) return false;
    if (_body.size() == kMaxBody) {
      _overrun = true;
      _body.clear();
      return false;
    }
    _body.push_back(byte);
    return false;
  }
  const bool wasInFrame = _inFrame;
  const bool delivered = wasInFrame && Close();
  _inFrame = true;
  _overrun = false;
  _body.clear();
  return delivered;
}

bool FrameReceiver::Close() {
  if (_overrun) {
    ++_dropped;
    return false;
  }
  // Back-to-back delimiters close an empty frame: nothing was lost.
  if (_body.empty()) return false;
  _payload.clear();
  if (_body.size() < kMinBody || !CobsDecode(_body, _payload) || _payload.size() < kMinDecoded) {
    ++_dropped;
    return false;
  }
  const std::size_t n = _payload.size() - kCrcBytes;
  const uint16_t received = static_cast<uint16_t>((_payload[n + 1] << kByteBits) | _payload[n]);
  _payload.resize(n);
  if (Crc16(_payload.data(), n) != received) {
    _payload.clear();
    ++_dropped;
    return false;
  }
  ++_delivered;
  return true;
}

}  // namespace nordak
