#include "protocol/Messages.h"

#include "protocol/Frame.h"
#include "protocol/ProtocolContext.h"

namespace nordak {

namespace {
constexpr int kGuardedCommands[] = {0, 4, 5, 17, 113, 116};
}  // namespace

bool HasGuardByte(int commandId) {
  for (int id : kGuardedCommands) {
    if (id == commandId) return true;
  }
  return false;
}

int Message::SerializeAndFrame(Bytes& wire, ICommController* controller, bool framedCounts) {
  if (Serialize(wire) != 0) return -1;
  if (controller) controller->OnSending(*this);
  const bool framed = SendFrame(wire, controller);
  return framed || !framedCounts ? 0 : -1;
}

CMessage::CMessage(ProtocolContext* context) : Message(context) {
  _wire.reserve(kWireRoom);
  _elements.reserve(kCommandElementRoom);
}

CMessage::~CMessage() { Reset(); }

int CMessage::Serialize(Bytes& out) {
  out.clear();
  _header.Serialize(out);
  if (HasGuardByte(id)) out.push_back(GuardByte(id));
  // An element with nothing to send simply adds nothing.
  for (const CommandElement* e : _elements) e->Serialize(out);
  return 0;
}

int CMessage::Send(ICommController* controller) { return SerializeAndFrame(_wire, controller, true); }

int CMessage::Reset() {
  id = kNoCommandId;
  _header.Reset();
  for (CommandElement* e : _elements) {
    if (!_context || _context->ReleaseCommandElement(e) != 0) delete e;
  }
  _elements.clear();
  _wire.clear();
  return 0;
}

RMessage::RMessage(ProtocolContext* context) : Message(context) {
  _payload.reserve(kWireRoom);
  _wire.reserve(kWireRoom);
}

int RMessage::Serialize(Bytes& out) {
  _header.Serialize(out);
  out.insert(out.end(), _payload.begin(), _payload.end());
  return 0;
}

// A reply counts as sent once serialised.
int RMessage::Send(ICommController* controller) { return SerializeAndFrame(_wire, controller, false); }

int RMessage::Reset() {
  id = kNoReplyId;
  headerValue = 0;
  _payload.clear();
  _wire.clear();
  _header.Reset();
  return 0;
}

uint8_t RMessage::GetByte(std::size_t position, bool* found) const {
  *found = position >= 1 && position <= _payload.size();
  return *found ? _payload[position - 1] : 0;
}

std::string RMessage::GetString(std::size_t start, bool* found, std::size_t stop) const {
  *found = start >= 1 && start <= _payload.size();
  std::string text;
  if (!*found) return text;
  for (std::size_t p = start; p <= _payload.size(); ++p) {
    if (stop != 0 && p >= stop) break;
    const uint8_t c = _payload[p - 1];
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

VMessage::VMessage(ProtocolContext* context) : Message(context) {
  _fixed.reserve(kFixedElementRoom);
  _optional.reserve(kOptionalElementRoom);
  _wire.reserve(kWireRoom);
}

VMessage::~VMessage() {
  Reset();
  for (MessageElement* e : _fixed) delete e;
}

int VMessage::Serialize(Bytes& out) {
  out.clear();
  if (_optional.empty()) return 0;
  for (const MessageElement* e : _fixed) e->Serialize(out);
  for (const MessageElement* e : _optional) e->Serialize(out);
  return 0;
}

int VMessage::Send(ICommController* controller) { return SerializeAndFrame(_wire, controller, true); }

int VMessage::Reset() {
  for (MessageElement* e : _fixed) e->Reset();
  for (MessageElement* e : _optional) {
    if (!_context || _context->ReleaseValueElement(e) != 0) delete e;
  }
  _optional.clear();
  return 0;
}

std::size_t VMessage::AddFixed(MessageElement* e) {
  _fixed.push_back(e);
  return _fixed.size() + _optional.size();
}

std::size_t VMessage::AddOptional(MessageElement* e) {
  _optional.push_back(e);
  return _fixed.size() + _optional.size();
}

}  // namespace nordak
