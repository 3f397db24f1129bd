// One engine with a recording controller, started as the driver starts it,
// and a readable form of a parsed command's elements.
#pragma once

#include <cstdio>
#include <string>

#include "protocol/CommandSender.h"
#include "protocol/FrameParser.h"
#include "protocol/ProtocolContext.h"
#include "tests/protocol/RecordingController.h"

namespace nordak_test {

// Wires a recording controller to a protocol handle, so that a test can drive the engine without a
// link. Commands go in through Api() and received payloads through Process(); what the engine
// transmits collects in the controller until TakeSent() takes it. Describe() then turns the
// elements of a parsed command into one string that a test can compare.
struct Engine {
  explicit Engine(bool start = true) {
    handle.Init(&controller);
    if (start) Context()->Start();
  }
  nordak::ProtocolContext* Context() { return handle.GetContext(); }
  nordak::CommandApi* Api() { return handle.GetCommandApi(); }
  int Process(const Bytes& payload) { return nordak::ProcessFrame(Context(), payload); }
  // The payloads sent so far, and forgets them.
  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> p = controller.Payloads();
    // This runs outside the controller's lock, so call it only while no other thread transmits.
    // The recorded calls stay.
    controller.frames.clear();
    return p;
  }

  // The handle is given this object's address. Members are destroyed in reverse order, so the
  // controller must stay declared before the handle to outlive it.
  RecordingController controller;
  nordak::ProtocolHandle handle;
};

// "RM=255 GN=0 CH=0x3000 ID='abc' ..." for the elements of a command.
inline std::string Describe(const nordak::CMessage& m) {
  using namespace nordak;
  std::string out;
  char buf[64];
  for (const CommandElement* e : m.Elements()) {
    if (!out.empty()) out += ' ';
    switch (e->GetId()) {
      case kReadModifyId:
        std::snprintf(buf, sizeof buf, "RM=%u", static_cast<unsigned>(static_cast<const ReadModifyElement*>(e)->value));
        break;
      case kWaveInfoId:
        std::snprintf(buf, sizeof buf, "WI=%u", static_cast<unsigned>(static_cast<const WaveInfoElement*>(e)->value));
        break;
      case kLifetimeItemTypeId:
        std::snprintf(buf, sizeof buf, "LT=%u", static_cast<unsigned>(static_cast<const LifetimeItemTypeElement*>(e)->value));
        break;
      case kGenericNumericId:
        std::snprintf(buf, sizeof buf, "GN=%u", static_cast<unsigned>(static_cast<const GenericNumericElement*>(e)->byteValue));
        break;
      case kChannelsId:
        std::snprintf(buf, sizeof buf, "CH=0x%04X", static_cast<unsigned>(static_cast<const ChannelsElement*>(e)->mask));
        break;
      case kGuidelinesId:
        std::snprintf(buf, sizeof buf, "GL");
        break;
      case kMfgTestId: {
        const auto* t = static_cast<const MfgTestElement*>(e);
        std::snprintf(buf, sizeof buf, "MT=%u,%u,%u", t->bytes[0], t->bytes[1], t->bytes[2]);
        break;
      }
      // Any id without a case of its own is cast to a string element, so a new element of another
      // type needs a case here. The text is appended directly because it may not fit in buf, and
      // the continue keeps buf from being added twice.
      default: {
        const auto* t = static_cast<const StringElement*>(e);
        std::snprintf(buf, sizeof buf, "T%d='", e->GetId());
        out += buf;
        out += t->text;
        out += "'";
        continue;
      }
    }
    out += buf;
  }
  return out;
}

}  // namespace nordak_test
