// Messages of the protocol: a 4-byte header and a body. Commands carry a
// list of command elements, replies raw bytes read by reply id, value
// messages a fixed part and the optional fields their meta flags announce.
// Messages are made once by their context and reused for every frame; the
// elements they carry are lent by the context's pools and given back on
// Reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/Mutex.h"
#include "protocol/Elements.h"

namespace nordak {

class ProtocolContext;
class Message;
class CMessage;
class RMessage;

// What the engine calls on its owner (the driver).
class ICommController {
 public:
  virtual ~ICommController() = default;
  // The finished frame, delimiters included; true when the link took it
  // (the engine does not look).
  virtual bool Transmit(const std::vector<uint8_t>& frame) = 0;
  virtual void OnSending(const Message& /*message*/) {}
  // code: the meta flag bit of the field (13 depth, 12 ventilation, ...).
  virtual void OnValue(int code, int value) = 0;
  virtual void OnValue24(int /*value*/) {}
  virtual void OnClientStatus() {}
  virtual void OnReply(const RMessage& reply) = 0;
  virtual void OnCommand(const CMessage& command) = 0;
};

constexpr int kNoCommandId = -10;
constexpr int kNoReplyId = -20;
// Room the byte vectors keep, so that steady traffic does not allocate.
constexpr std::size_t kWireRoom = 130;  // a full payload and its CRC
constexpr std::size_t kCommandElementRoom = 4;
constexpr std::size_t kFixedElementRoom = 3;
constexpr std::size_t kOptionalElementRoom = 5;

class Message {
 public:
  explicit Message(ProtocolContext* context) : _context(context) {}
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  virtual int Clear() { return Reset(); }
  virtual int Serialize(Bytes& /*out*/) { return -1; }
  virtual int Send(ICommController* /*controller*/) { return -1; }
  virtual int Reset() { return -1; }

  bool Lock() { return _lock.TryLock(); }
  void Unlock() { _lock.Unlock(); }

 protected:
  // Serialises into wire and frames it: -1 when serialising failed, else
  // 0, or (framedCounts) 0 only when SendFrame took the frame.
  int SerializeAndFrame(Bytes& wire, ICommController* controller, bool framedCounts);

  ProtocolContext* _context;

 private:
  Mutex _lock;
};

// The guard byte that follows the header of a few commands: fixed per id,
// the complement of the id.
bool HasGuardByte(int commandId);
constexpr uint8_t GuardByte(int commandId) { return static_cast<uint8_t>(~static_cast<unsigned>(commandId)); }

class CMessage : public Message {
 public:
  explicit CMessage(ProtocolContext* context);
  ~CMessage() override;

  int Serialize(Bytes& out) override;
  int Send(ICommController* controller) override;
  int Reset() override;

  void Append(CommandElement* e) { _elements.push_back(e); }
  const std::vector<CommandElement*>& Elements() const { return _elements; }
  HeaderElement& Header() { return _header; }
  const Bytes& Wire() const { return _wire; }

  int id = kNoCommandId;

 private:
  HeaderElement _header;
  Bytes _wire;
  std::vector<CommandElement*> _elements;
};

class RMessage : public Message {
 public:
  explicit RMessage(ProtocolContext* context);

  int Serialize(Bytes& out) override;
  int Send(ICommController* controller) override;
  int Reset() override;

  // Payload positions count from 1; 0 or past the end: not found, 0.
  uint8_t GetByte(std::size_t position, bool* found) const;
  // The text from start up to the first 0 byte, the end of the payload, or
  // (stop not 0) before position stop. Positions count from 1 as in
  // GetByte; a start of 0 or past the end: not found, empty.
  std::string GetString(std::size_t start, bool* found, std::size_t stop = 0) const;
  void AppendByte(uint8_t b) { _payload.push_back(b); }
  void Append(const uint8_t* bytes, std::size_t n) { _payload.insert(_payload.end(), bytes, bytes + n); }

  const Bytes& Payload() const { return _payload; }
  HeaderElement& Header() { return _header; }
  const HeaderElement& Header() const { return _header; }
  const Bytes& Wire() const { return _wire; }

  int id = kNoReplyId;
  uint32_t headerValue = 0;

 private:
  HeaderElement _header;
  Bytes _payload;
  Bytes _wire;
};

class VMessage : public Message {
 public:
  explicit VMessage(ProtocolContext* context);
  ~VMessage() override;

  int Serialize(Bytes& out) override;
  int Send(ICommController* controller) override;
  int Reset() override;

  // Both return the number of elements in both lists together.
  std::size_t AddFixed(MessageElement* e);
  std::size_t AddOptional(MessageElement* e);
  const std::vector<MessageElement*>& Fixed() const { return _fixed; }
  const std::vector<MessageElement*>& Optional() const { return _optional; }

 private:
  std::vector<MessageElement*> _fixed;  // owned
  std::vector<MessageElement*> _optional;  // lent
  Bytes _wire;
};

}  // namespace nordak
