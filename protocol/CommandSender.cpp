#include "protocol/CommandSender.h"

#include <algorithm>

#include "protocol/Ids.h"
#include "protocol/Messages.h"
#include "protocol/ProtocolContext.h"

namespace nordak {

namespace {
// Locks, clears and heads an outbound message.
template <typename M>
M* Prepare(ProtocolContext* c, M& m, int id) {
  if (!m.Lock()) return nullptr;
  m.Clear();
  m.Header().SetIdFlag();
  m.Header().SetMessageId(id);
  m.Header().SetHeaderValue(c->HeaderValue());
  m.id = id;
  return &m;
}

// Sends, gives the elements back and unlocks.
template <typename M>
int Finish(ProtocolContext* c, M& m) {
  const int r = m.Send(c->Controller());
  m.Reset();
  m.Unlock();
  return r;
}
}  // namespace

CMessage* CommandSender::PrepareCommand(int id) { return Prepare(_context, _context->OutboundCommand(), id); }
int CommandSender::SendCommand(CMessage& command) { return Finish(_context, command); }
RMessage* CommandSender::PrepareReply(int id) { return Prepare(_context, _context->OutboundReply(), id); }
int CommandSender::SendReply(RMessage& reply) { return Finish(_context, reply); }

void CommandSender::AddReadModify(CMessage& command, uint32_t value) {
  if (ReadModifyElement* e = _context->AcquireInto<ReadModifyElement>(command)) e->value = value;
}

void CommandSender::AddByte(CMessage& command, uint8_t b) {
  if (GenericNumericElement* e = _context->AcquireInto<GenericNumericElement>(command)) e->SetByte(b);
}

void CommandSender::SendErrorReply(uint8_t status, uint8_t kind, const uint8_t* payload, std::size_t length) {
  RMessage* r = PrepareReply(RPL_ERROR);
  if (!r) return;
  const std::size_t n = std::min<std::size_t>(length, kMaxErrorEcho);
  r->AppendByte(status);
  r->AppendByte(kind);
  r->AppendByte(static_cast<uint8_t>(n));
  r->Append(payload, n);
  SendReply(*r);
}

int CommandSender::SendCommand4() {
  CMessage* m = PrepareCommand(CMD_4);
  return m ? SendCommand(*m) : -1;
}

int CommandSender::SendWaveInfo(uint32_t code) {
  CMessage* m = PrepareCommand(CMD_WAVE_INFO);
  if (!m) return -1;
  if (WaveInfoElement* e = _context->AcquireInto<WaveInfoElement>(*m)) e->value = code;
  return SendCommand(*m);
}

int CommandSender::RequestVersion() {
  CMessage* m = PrepareCommand(CMD_REQUEST_VERSION);
  return m ? SendCommand(*m) : -1;
}

int CommandSender::SetTrainingMode(uint8_t mode) {
  CMessage* m = PrepareCommand(CMD_TRAINING_MODE);
  if (!m) return -1;
  AddByte(*m, mode);
  return SendCommand(*m);
}

int CommandSender::SendCommand21() {
  CMessage* m = PrepareCommand(CMD_21);
  return m ? SendCommand(*m) : -1;
}

int CommandSender::ReadGuidelines(uint32_t readModify) {
  if (readModify != RM_READ_0 && readModify != RM_READ) return -1;
  CMessage* m = PrepareCommand(CMD_GUIDELINES);
  if (!m) return -1;
  AddReadModify(*m, readModify);
  AddByte(*m, kAllGuidelines);
  return SendCommand(*m);
}

int CommandSender::WriteGuidelines(const GuidelineSettings& settings) {
  CMessage* m = PrepareCommand(CMD_GUIDELINES);
  if (!m) return -1;
  AddReadModify(*m, RM_MODIFY);
  AddByte(*m, kAllGuidelines);
  if (GuidelinesElement* e = _context->AcquireInto<GuidelinesElement>(*m)) e->SetSettings(settings);
  if (GuidelinesIdElement* e = _context->AcquireInto<GuidelinesIdElement>(*m)) e->text = settings.guidelineID;
  return SendCommand(*m);
}

int CommandSender::SetStreamMask(uint16_t mask) {
  CMessage* m = PrepareCommand(CMD_STREAM_MASK);
  if (!m) return -1;
  AddReadModify(*m, RM_MODIFY);
  if (ChannelsElement* e = _context->AcquireInto<ChannelsElement>(*m)) e->SetMask(mask);
  return SendCommand(*m);
}

int CommandSender::SendCommand39(uint8_t value) {
  CMessage* m = PrepareCommand(CMD_39);
  if (!m) return -1;
  AddByte(*m, value);
  return SendCommand(*m);
}

int CommandSender::Ping() {
  CMessage* m = PrepareCommand(CMD_PING);
  return m ? SendCommand(*m) : -1;
}

int CommandSender::RequestDeviceName() {
  CMessage* m = PrepareCommand(CMD_DEVICE_NAME);
  if (!m) return -1;
  AddReadModify(*m, RM_READ_0);
  return SendCommand(*m);
}

int CommandSender::SendLogControl(uint8_t first, bool second) {
  CMessage* m = PrepareCommand(CMD_LOG_CONTROL);
  if (!m) return -1;
  AddReadModify(*m, RM_MODIFY);
  AddByte(*m, first);
  AddByte(*m, second ? 1 : 0);
  return SendCommand(*m);
}

int CommandSender::SetCprProtocolType(uint8_t type) {
  CMessage* m = PrepareCommand(CMD_CPR_PROTOCOL_TYPE);
  if (!m) return -1;
  AddReadModify(*m, RM_MODIFY);
  AddByte(*m, type);
  return SendCommand(*m);
}

int CommandApi::ReadGuidelines() { return _sender->ReadGuidelines(RM_READ); }

}  // namespace nordak
