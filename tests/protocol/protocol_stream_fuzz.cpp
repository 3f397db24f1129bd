// Arbitrary bytes from the link through the frame receiver into the engine,
// as the driver feeds them. The first byte says whether the engine is
// started (values dispatched). Replies must be valid frames, and once the
// inbound messages are cleared every pool must be full again.
#include <cstddef>
#include <cstdint>

#include "protocol/FrameParser.h"
#include "protocol/ProtocolContext.h"
#include "tests/protocol/FuzzController.h"

using nordak_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  nordak_fuzz::FuzzController controller;
  nordak::ProtocolHandle handle;
  handle.Init(&controller);
  nordak::ProtocolContext* context = handle.GetContext();
  if (data[0] & 1) context->Start();
  nordak::FrameReceiver rx;
  for (size_t i = 1; i < size; ++i) {
    if (!rx.Feed(data[i])) continue;
    Require(rx.Payload().size() >= 1 && rx.Payload().size() <= nordak::kMaxPayload);
    nordak::ProcessFrame(context, rx.Payload());
    Require(context->InboundValues().Optional().empty());
  }
  context->InboundCommand().Clear();
  context->InboundReply().Clear();
  Require(context->PoolsFull());
  return 0;
}
