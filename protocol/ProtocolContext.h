// One instance of the engine, serving one manikin: its fixed inbound and
// outbound messages, a header probe, a pool of ready-made elements per
// kind, the parser and the command sender. Only the send buffer and the
// send lock are shared by all engines (Frame.h).
//
// Lock order: a message lock, then a pool lock or the send lock; a pool
// lock is never held while another lock is taken.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>

#include "links/Mutex.h"
#include "protocol/ElementPool.h"
#include "protocol/Elements.h"
#include "protocol/Messages.h"

namespace nordak {

class FrameParser;
class CommandSender;
class CommandApi;

class ProtocolContext {
 public:
  explicit ProtocolContext(ICommController* controller);
  ~ProtocolContext();
  ProtocolContext(const ProtocolContext&) = delete;
  ProtocolContext& operator=(const ProtocolContext&) = delete;

  // Makes the messages, fills the pools, makes the parser and the sender.
  void Build();
  // Value messages are dispatched from now on; outbound headers carry 0.
  void Start();

  // One element of a kind from its pool, Reset; null when memory runs out.
  template <typename T>
  T* Acquire() {
    return std::get<ElementPool<T>>(_pools).Acquire();
  }
  // One element of a kind appended to m; null (m lacks it) when memory
  // runs out.
  template <typename T>
  T* AcquireInto(CMessage& m) {
    T* e = Acquire<T>();
    if (e) m.Append(e);
    return e;
  }
  template <typename T>
  ElementPool<T>& Pool() {
    return std::get<ElementPool<T>>(_pools);
  }
  // Back to the pool of the element's kind, by element id; -1 (element
  // left alone) for an id of the other family.
  int ReleaseValueElement(MessageElement* e);
  int ReleaseCommandElement(CommandElement* e);
  // Whether every pool holds its capacity (nothing lent, nothing missing).
  bool PoolsFull() const;

  VMessage& OutboundValues() { return *_outboundValues; }
  VMessage& InboundValues() { return *_inboundValues; }
  RMessage& OutboundReply() { return *_outboundReply; }
  CMessage& OutboundCommand() { return *_outboundCommand; }
  CMessage& InboundCommand() { return *_inboundCommand; }
  RMessage& InboundReply() { return *_inboundReply; }
  HeaderElement& HeaderProbe() { return _headerProbe; }
  // The inbound value message's fixed elements, typed.
  HeaderElement& InboundValueHeader() { return *_inboundValueHeader; }
  ClientStatusElement& InboundClientStatus() { return *_inboundClientStatus; }
  MetaElement& InboundMeta() { return *_inboundMeta; }
  FrameParser* Parser() { return _parser.get(); }
  CommandSender* Sender() { return _sender.get(); }
  ICommController* Controller() { return _controller; }
  uint32_t HeaderValue() const { return _headerValue; }
  bool ValuesSuppressed() const { return _valuesSuppressed; }

 private:
  using Pools = std::tuple<ElementPool<DepthElement>, ElementPool<VentilationElement>, ElementPool<HandPosElement>,
                           ElementPool<RelativeDepthElement>, ElementPool<WaveInfoElement>,
                           ElementPool<ChannelsElement>, ElementPool<GuidelinesElement>,
                           ElementPool<LifetimeItemTypeElement>, ElementPool<ReadModifyElement>,
                           ElementPool<SerialNumberElement>, ElementPool<GenericNumericElement>,
                           ElementPool<MfgTestElement>, ElementPool<GuidelinesIdElement>,
                           ElementPool<WiFiSSIDElement>, ElementPool<WiFiIPAddressElement>,
                           ElementPool<WiFiPassPhraseElement>, ElementPool<DeviceNameElement>,
                           ElementPool<EventTextElement>>;
  void ResetMessages();

  // Created with the context, never on first use.
  Mutex _valuePoolLock;
  Mutex _commandPoolLock;
  Pools _pools;
  std::unique_ptr<VMessage> _outboundValues;
  std::unique_ptr<VMessage> _inboundValues;
  std::unique_ptr<RMessage> _outboundReply;
  std::unique_ptr<CMessage> _outboundCommand;
  std::unique_ptr<CMessage> _inboundCommand;
  HeaderElement _headerProbe;
  std::unique_ptr<RMessage> _inboundReply;
  std::unique_ptr<FrameParser> _parser;
  std::unique_ptr<CommandSender> _sender;
  // Owned by the inbound value message.
  HeaderElement* _inboundValueHeader = nullptr;
  ClientStatusElement* _inboundClientStatus = nullptr;
  MetaElement* _inboundMeta = nullptr;
  uint32_t _headerValue = 0;
  bool _valuesSuppressed = true;
  ICommController* _controller;
};

// The driver's handle on its engine.
class ProtocolHandle {
 public:
  ProtocolHandle();
  ~ProtocolHandle();
  ProtocolHandle(const ProtocolHandle&) = delete;
  ProtocolHandle& operator=(const ProtocolHandle&) = delete;

  // -1 when already initialised.
  int Init(ICommController* controller);
  ProtocolContext* GetContext() { return _context.get(); }
  // Null before Init; afterwards the same object on every call.
  CommandApi* GetCommandApi();

 private:
  bool _initialized = false;
  std::unique_ptr<ProtocolContext> _context;
  std::unique_ptr<CommandApi> _commandApi;
};

}  // namespace nordak
