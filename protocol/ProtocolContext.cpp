#include "protocol/ProtocolContext.h"

#include "protocol/CommandSender.h"
#include "protocol/FrameParser.h"

namespace nordak {

namespace {
// Two of each kind cover the largest message of each kind; a command that
// sets network addresses carries up to four of them.
constexpr std::size_t kPoolCapacity = 2;
constexpr std::size_t kSerialNumberCapacity = 1;
constexpr std::size_t kIpAddressCapacity = 4;

template <typename T, typename E>
int GiveBack(ProtocolContext& c, E* e) {
  c.Pool<T>().Release(static_cast<T*>(e));
  return 0;
}

template <typename... T>
bool AllFull(const std::tuple<ElementPool<T>...>& pools) {
  return ((std::get<ElementPool<T>>(pools).Free() == std::get<ElementPool<T>>(pools).Capacity()) && ...);
}

template <typename... T>
void ResizeAll(std::tuple<ElementPool<T>...>& pools) {
  (std::get<ElementPool<T>>(pools).Resize(kPoolCapacity, true), ...);
}
}  // namespace

ProtocolContext::ProtocolContext(ICommController* controller)
    : _pools(_valuePoolLock, _valuePoolLock, _valuePoolLock, _valuePoolLock, _commandPoolLock, _commandPoolLock,
             _commandPoolLock, _commandPoolLock, _commandPoolLock, _commandPoolLock, _commandPoolLock,
             _commandPoolLock, _commandPoolLock, _commandPoolLock, _commandPoolLock, _commandPoolLock,
             _commandPoolLock, _commandPoolLock),
      _controller(controller) {}

// Every lent element goes home before anything is destroyed.
ProtocolContext::~ProtocolContext() { ResetMessages(); }

void ProtocolContext::ResetMessages() {
  for (Message* m : {static_cast<Message*>(_outboundValues.get()), static_cast<Message*>(_inboundValues.get()),
                     static_cast<Message*>(_outboundReply.get()), static_cast<Message*>(_outboundCommand.get()),
                     static_cast<Message*>(_inboundCommand.get()), static_cast<Message*>(_inboundReply.get())}) {
    if (m) m->Reset();
  }
}

void ProtocolContext::Build() {
  _outboundValues.reset(new VMessage(this));
  _outboundValues->AddFixed(new HeaderElement());
  _outboundValues->AddFixed(new DeviceStatusElement());
  _outboundValues->AddFixed(new MetaElement());
  _inboundValues.reset(new VMessage(this));
  _inboundValueHeader = new HeaderElement();
  _inboundValues->AddFixed(_inboundValueHeader);
  _inboundClientStatus = new ClientStatusElement();
  _inboundValues->AddFixed(_inboundClientStatus);
  _inboundMeta = new MetaElement();
  _inboundValues->AddFixed(_inboundMeta);
  _outboundReply.reset(new RMessage(this));
  _outboundCommand.reset(new CMessage(this));
  _inboundCommand.reset(new CMessage(this));
  _inboundReply.reset(new RMessage(this));
  ResizeAll(_pools);
  Pool<SerialNumberElement>().Resize(kSerialNumberCapacity, true);
  Pool<WiFiIPAddressElement>().Resize(kIpAddressCapacity, true);
  _parser.reset(new FrameParser(this));
  _sender.reset(new CommandSender(this));
}

void ProtocolContext::Start() {
  _valuesSuppressed = false;
  _headerValue = 0;
}

int ProtocolContext::ReleaseValueElement(MessageElement* e) {
  switch (e->GetId()) {
    case kDepthId:
      return GiveBack<DepthElement>(*this, e);
    case kVentilationId:
      return GiveBack<VentilationElement>(*this, e);
    case kHandPosId:
      return GiveBack<HandPosElement>(*this, e);
    case kRelativeDepthId:
      return GiveBack<RelativeDepthElement>(*this, e);
    default:
      return -1;
  }
}

int ProtocolContext::ReleaseCommandElement(CommandElement* e) {
  switch (e->GetId()) {
    case kReadModifyId:
      return GiveBack<ReadModifyElement>(*this, e);
    case kWaveInfoId:
      return GiveBack<WaveInfoElement>(*this, e);
    case kLifetimeItemTypeId:
      return GiveBack<LifetimeItemTypeElement>(*this, e);
    case kSerialNumberId:
      return GiveBack<SerialNumberElement>(*this, e);
    case kGuidelinesId:
      return GiveBack<GuidelinesElement>(*this, e);
    case kChannelsId:
      return GiveBack<ChannelsElement>(*this, e);
    case kGenericNumericId:
      return GiveBack<GenericNumericElement>(*this, e);
    case kMfgTestId:
      return GiveBack<MfgTestElement>(*this, e);
    case kGuidelinesIdTextId:
      return GiveBack<GuidelinesIdElement>(*this, e);
    case kWiFiSsidId:
      return GiveBack<WiFiSSIDElement>(*this, e);
    case kWiFiPassPhraseId:
      return GiveBack<WiFiPassPhraseElement>(*this, e);
    case kWiFiIpAddressId:
      return GiveBack<WiFiIPAddressElement>(*this, e);
    case kDeviceNameId:
      return GiveBack<DeviceNameElement>(*this, e);
    case kEventTextId:
      return GiveBack<EventTextElement>(*this, e);
    default:
      return -1;
  }
}

bool ProtocolContext::PoolsFull() const { return AllFull(_pools); }

ProtocolHandle::ProtocolHandle() = default;

ProtocolHandle::~ProtocolHandle() {
  _commandApi.reset();
  _context.reset();
}

int ProtocolHandle::Init(ICommController* controller) {
  if (_initialized) return -1;
  _context.reset(new ProtocolContext(controller));
  _context->Build();
  _initialized = true;
  return 0;
}

CommandApi* ProtocolHandle::GetCommandApi() {
  if (!_initialized) return nullptr;
  if (!_commandApi) _commandApi.reset(new CommandApi(_context->Sender()));
  return _commandApi.get();
}

}  // namespace nordak
