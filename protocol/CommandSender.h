// The outbound side of the engine: every command this system sends, and
// the error replies of the parser. Each command fills the context's one
// outbound command under that message's lock with elements from the pools,
// sends it and gives the elements back; results are 0 when the frame was
// built and handed to the controller, -1 when it was not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/GuidelineSettings.h"

namespace nordak {

class ProtocolContext;
class CMessage;
class RMessage;

class CommandSender {
 public:
  explicit CommandSender(ProtocolContext* context) : _context(context) {}

  // The outbound command, locked, cleared and headed; null when its lock
  // is unavailable.
  CMessage* PrepareCommand(int id);
  // Sends, gives the elements back and unlocks.
  int SendCommand(CMessage& command);
  RMessage* PrepareReply(int id);
  int SendReply(RMessage& reply);
  void AddReadModify(CMessage& command, uint32_t value);
  // Reply 34: status, kind, the count n, then the first n bytes of the
  // offending payload (n at most 121, so the reply still fits a frame).
  void SendErrorReply(uint8_t status, uint8_t kind, const uint8_t* payload, std::size_t length);

  int SendCommand4();
  int SendWaveInfo(uint32_t code);
  int RequestVersion();
  int SetTrainingMode(uint8_t mode);
  int SendCommand21();
  // Only the selectors 0 and 1 read; anything else: -1, nothing sent.
  int ReadGuidelines(uint32_t readModify);
  int WriteGuidelines(const GuidelineSettings& settings);
  int SetStreamMask(uint16_t mask);
  int SendCommand39(uint8_t value);
  int Ping();
  int RequestDeviceName();
  int SendLogControl(uint8_t first, bool second);
  int SetCprProtocolType(uint8_t type);

 private:
  void AddByte(CMessage& command, uint8_t b);
  ProtocolContext* _context;
};

// The driver's view of the commands: each forwards to the sender.
class CommandApi {
 public:
  explicit CommandApi(CommandSender* sender) : _sender(sender) {}
  int SendCommand4() { return _sender->SendCommand4(); }
  int SendWaveInfo(uint32_t code) { return _sender->SendWaveInfo(code); }
  int RequestVersion() { return _sender->RequestVersion(); }
  int SetTrainingMode(uint8_t mode) { return _sender->SetTrainingMode(mode); }
  int SendCommand21() { return _sender->SendCommand21(); }
  int ReadGuidelines();
  int WriteGuidelines(const GuidelineSettings& s) { return _sender->WriteGuidelines(s); }
  int SetStreamMask(uint16_t mask) { return _sender->SetStreamMask(mask); }
  int SendCommand39(uint8_t value) { return _sender->SendCommand39(value); }
  int Ping() { return _sender->Ping(); }
  int RequestDeviceName() { return _sender->RequestDeviceName(); }
  int SendLogControl(uint8_t first, bool second) { return _sender->SendLogControl(first, second); }
  int SetCprProtocolType(uint8_t type) { return _sender->SetCprProtocolType(type); }

 private:
  CommandSender* _sender;
};

}  // namespace nordak
