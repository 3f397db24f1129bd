// Arbitrary bytes as one checked payload into the engine. Besides the
// invariants of the stream target: an error reply echoes the payload's
// first bytes (at most 121) behind status, kind and count, and a parsed
// command's elements all go back to their pools.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "protocol/FrameParser.h"
#include "protocol/Ids.h"
#include "protocol/ProtocolContext.h"
#include "tests/protocol/FuzzController.h"

using nordak_fuzz::Require;

namespace {
constexpr std::size_t kEchoAt = 7;  // header, status, kind, count
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > nordak::kMaxPayload) return 0;  // no frame carries more
  nordak_fuzz::FuzzController controller;
  nordak::ProtocolHandle handle;
  handle.Init(&controller);
  nordak::ProtocolContext* context = handle.GetContext();
  context->Start();
  const int result = nordak::ProcessFrame(context, data, size);
  Require(controller.sent <= 1);
  if (controller.sent == 1) {
    const std::vector<uint8_t>& r = controller.last;
    Require(result < 0);
    Require(r.size() >= kEchoAt && r[0] == (0x80 | nordak::RPL_ERROR) && r[5] == nordak::ERROR_KIND);
    const std::size_t n = std::min<std::size_t>(size, nordak::kMaxErrorEcho);
    Require(r[6] == n && r.size() == kEchoAt + n && std::equal(r.begin() + kEchoAt, r.end(), data));
  }
  if (result == nordak::PARSED_COMMAND) Require(context->InboundCommand().id == (data[0] & 0x7F));
  context->InboundCommand().Clear();
  context->InboundReply().Clear();
  Require(context->PoolsFull());
  return 0;
}
