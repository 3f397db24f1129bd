// The wire bytes of one frame around a payload, as the manikin and the
// driver both send it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SerialFrameEncoder.h"

inline std::vector<uint8_t> Framed(const std::vector<uint8_t>& payload) {
  const int32_t len = static_cast<int32_t>(payload.size());
  std::vector<uint8_t> out(static_cast<std::size_t>(serial_frame::MaxFrameSize(len)));
  out.resize(static_cast<std::size_t>(EncodeSerialFrame(out.data(), payload.data(), len)));
  return out;
}
