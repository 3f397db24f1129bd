#include "protocol/FrameParser.h"

#include <algorithm>

#include "protocol/CommandSender.h"
#include "protocol/Ids.h"
#include "protocol/Messages.h"
#include "protocol/ProtocolContext.h"

namespace nordak {

namespace {
constexpr int kByteBits = 8;

// ---- Value messages: header, client status, meta flags, then the fields
// the flags announce, from bit 15 down. ----
constexpr std::size_t kClientStatusAt = 4;
constexpr std::size_t kMetaAt = 5;
constexpr std::size_t kFirstFieldAt = 7;

enum class Field { Skipped, Depth, Ventilation, HandPos, RelativeDepth };
struct ValueField {
  int bit;  // also the OnValue code of the field
  std::size_t size;
  Field field;
};
constexpr ValueField kValueFields[] = {
    {15, 2, Field::Skipped}, {14, 2, Field::Skipped}, {13, 2, Field::Depth},
    {12, 2, Field::Ventilation}, {11, 2, Field::Skipped}, {10, 1, Field::HandPos},
    {9, 2, Field::RelativeDepth},
};
constexpr int kDepthCode = 13, kVentilationCode = 12, kHandPosCode = 10, kRelativeDepthCode = 9;

int16_t Signed16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << kByteBits)); }

// ---- Commands: the length rule, the elements of the body, the error code
// when the rule fails. ----
enum class Body {
  None,
  WaveInfo,      // WaveInfo = byte 4
  Byte4,         // GN = byte 4
  Bytes4And5,    // GN = byte 4, GN = byte 5
  Byte5,         // GN = byte 5 (byte 4 is the guard byte)
  RmLifetime,    // RM = byte 4, lifetime item type = byte 5
  SerialNumber,  // bytes 4 to 13
  Guidelines,    // RM; RM 2: the identifier; RM 255: the block and the identifier
  Channels,      // RM; RM 255: channel mask = bytes 5 to 6
  RmTwoBytes,    // RM; RM 255: GN = byte 5, GN = byte 6
  RmByte,        // RM; RM 255: GN = byte 5
  WiFi,          // RM; RM 255: five GN, then network name, pass phrase and two addresses
  DeviceName,    // RM; RM 255: text from byte 5
  EventText,     // text from byte 4
  LogControl,    // RM; RM 255: GN = byte 5, GN = byte 6 or 0
  MfgTest,       // bytes 4, 5, 6
};
struct CommandRule {
  int id;
  bool exact;             // the length must equal minLength
  std::size_t minLength;
  std::size_t modifyMin;  // with RM 255 at least this long (0: no such rule)
  Body body;
  int error;
};
constexpr bool kExact = true, kAtLeast = false;
constexpr std::size_t kNoModifyRule = 0;
constexpr CommandRule kCommands[] = {
    {0, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {4, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {5, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {7, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {8, kExact, 5, kNoModifyRule, Body::WaveInfo, -9},
    {9, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {10, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {14, kExact, 5, kNoModifyRule, Body::Byte4, -22},
    {15, kExact, 5, kNoModifyRule, Body::Byte4, -23},
    {16, kAtLeast, 6, kNoModifyRule, Body::RmLifetime, -10},
    {17, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {18, kExact, 14, kNoModifyRule, Body::SerialNumber, -12},
    {21, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {22, kAtLeast, 6, 50, Body::Guidelines, -16},
    {24, kAtLeast, 5, 7, Body::Channels, -18},
    {39, kExact, 5, kNoModifyRule, Body::Byte4, -35},
    {40, kAtLeast, 5, 7, Body::RmTwoBytes, -36},
    {41, kAtLeast, 5, kNoModifyRule, Body::Byte4, -37},
    {42, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {43, kAtLeast, 5, kNoModifyRule, Body::Byte4, -39},
    {45, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {49, kAtLeast, 6, kNoModifyRule, Body::Bytes4And5, -40},
    {51, kAtLeast, 5, 7, Body::RmTwoBytes, -41},
    {53, kAtLeast, 5, 14, Body::WiFi, -42},
    {55, kAtLeast, 5, 6, Body::RmByte, -43},
    {58, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {59, kAtLeast, 5, kNoModifyRule, Body::Byte4, -44},
    {61, kAtLeast, 4, kNoModifyRule, Body::None, 0},
    {63, kAtLeast, 5, 6, Body::DeviceName, -45},
    {67, kAtLeast, 5, kNoModifyRule, Body::EventText, -46},
    {113, kExact, 6, kNoModifyRule, Body::Byte5, -28},
    {116, kExact, 6, kNoModifyRule, Body::Byte5, -29},
    {117, kAtLeast, 5, 6, Body::LogControl, -30},
    {120, kAtLeast, 5, 6, Body::RmByte, -33},
    {125, kExact, 7, kNoModifyRule, Body::MfgTest, -27},
};

// Guideline command: RM 2 carries the 25-byte identifier, RM 255 the block
// at bytes 6 to 55 and the identifier from byte 56.
constexpr std::size_t kGuidelineIdMin = 31;
constexpr std::size_t kGuidelineIdAt = 6, kGuidelineIdBytes = 25;
constexpr std::size_t kGuidelineBlockAt = 6;
constexpr std::size_t kGuidelineWriteIdAt = kGuidelineBlockAt + kGuidelineBlockBytes;
constexpr std::size_t kSerialNumberAt = 4, kSerialNumberBytes = 10;
constexpr std::size_t kRmAt = 4;
constexpr std::size_t kLogControlSecondMin = 7;
// Network settings: five numbers, then four texts of bounded length.
constexpr std::size_t kWiFiNumbers = 5;
constexpr std::size_t kSsidMax = 32, kPassPhraseMax = 64, kIpAddressMax = 15;
constexpr std::size_t kDeviceNameMax = 32, kEventTextMax = 64;

constexpr int kReplyIds[] = {32, 34, 38, 44, 46, 47, 48, 50, 52, 54, 56, 57, 60, 62, 64, 65, 66,
                             68, 70, 74, 75, 76, 77, 79, 80, 81, 84, 87, 88, 89, 92, 93, 96, 97,
                             98, 101, 103, 104, 105, 106, 107, 108, 109, 110, 111, 122, 123, 124, 127};

// Error codes answered with status 2 (malformed); -2 gets status 0.
constexpr int kMalformedCodes[] = {-36, -35, -34, -33, -30, -29, -28, -23, -18, -16, -15, -14,
                                   -13, -12, -11, -10, -9, -8, -7, -6, -3, -1};

const CommandRule* FindCommand(int id) {
  for (const CommandRule& r : kCommands) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Reads one text: up to max characters, ending early at a 0 byte (which is
// consumed) or at the end of the payload.
void ReadText(const uint8_t* p, std::size_t length, std::size_t* at, std::size_t max, std::string* text) {
  std::size_t taken = 0;
  while (*at < length && taken < max) {
    const uint8_t c = p[(*at)++];
    if (c == 0) return;
    text->push_back(static_cast<char>(c));
    ++taken;
  }
}

void AddByte(ProtocolContext* c, CMessage& m, uint8_t b) {
  if (GenericNumericElement* e = c->AcquireInto<GenericNumericElement>(m)) e->SetByte(b);
}
template <typename T>
void AddText(ProtocolContext* c, CMessage& m, const uint8_t* p, std::size_t length, std::size_t* at,
             std::size_t max) {
  std::string dropped;
  T* e = c->AcquireInto<T>(m);
  ReadText(p, length, at, max, e ? &e->text : &dropped);
}
template <typename T>
void AddBytesAsText(ProtocolContext* c, CMessage& m, const uint8_t* p, std::size_t n) {
  if (T* e = c->AcquireInto<T>(m)) e->text.assign(reinterpret_cast<const char*>(p), n);
}
constexpr bool StartsWithReadModify(Body b) {
  switch (b) {
    case Body::RmLifetime:
    case Body::Guidelines:
    case Body::Channels:
    case Body::RmTwoBytes:
    case Body::RmByte:
    case Body::WiFi:
    case Body::DeviceName:
    case Body::LogControl:
      return true;
    default:
      return false;
  }
}

// Five numbers from byte 5, then the four texts from byte 10; false when
// the network name is empty.
bool ParseWiFi(ProtocolContext* c, CMessage& m, const uint8_t* p, std::size_t length) {
  std::size_t at = 5;
  for (std::size_t i = 0; i < kWiFiNumbers; ++i) AddByte(c, m, p[at++]);
  const bool named = at < length && p[at] != 0;
  AddText<WiFiSSIDElement>(c, m, p, length, &at, kSsidMax);
  AddText<WiFiPassPhraseElement>(c, m, p, length, &at, kPassPhraseMax);
  AddText<WiFiIPAddressElement>(c, m, p, length, &at, kIpAddressMax);
  AddText<WiFiIPAddressElement>(c, m, p, length, &at, kIpAddressMax);
  return named;
}

template <typename T>
void AddValue(ProtocolContext* c, VMessage& values, int32_t v) {
  if (T* e = c->Acquire<T>()) {
    e->Set(static_cast<typename T::Value>(v));
    values.AddOptional(e);
  }
}
}  // namespace

int ErrorReplyStatus(int code) {
  if (code == PARSE_UNKNOWN_ID) return STATUS_UNKNOWN_ID;
  return std::find(std::begin(kMalformedCodes), std::end(kMalformedCodes), code) != std::end(kMalformedCodes)
             ? STATUS_MALFORMED
             : -1;
}

bool IsReplyId(int id) { return std::find(std::begin(kReplyIds), std::end(kReplyIds), id) != std::end(kReplyIds); }
bool IsCommandId(int id) { return FindCommand(id) != nullptr; }

int FrameParser::Parse(const uint8_t* payload, std::size_t length) {
  if (length < kHeaderBytes) return PARSE_SHORT;
  HeaderElement& probe = _context->HeaderProbe();
  probe.Load(payload);
  if (!probe.HasIdFlag()) {
    const int r = ParseValueMessage(payload, length);
    if (r != PARSED_VALUES) {
      // Fields taken before the failure go home now, not with the next message.
      _context->InboundValues().Reset();
      ReportError(r, payload, length);
    }
    return r;
  }
  const int r = ParseCommandOrReply(payload, length);
  if (r == PARSED_COMMAND) return r;
  // The inbound command's lock goes before the error reply takes the
  // outbound reply's: one message lock at a time.
  _context->InboundCommand().Unlock();
  if (r != PARSED_REPLY) ReportError(r, payload, length);
  return r;
}

int FrameParser::ParseValueMessage(const uint8_t* payload, std::size_t length) {
  if (length < kFirstFieldAt) return PARSE_SHORT;
  _context->InboundValueHeader().Load(payload);
  _context->InboundClientStatus().Set(payload[kClientStatusAt]);
  const uint16_t flags = static_cast<uint16_t>(payload[kMetaAt] | (payload[kMetaAt + 1] << kByteBits));
  _context->InboundMeta().Set(flags);
  VMessage& values = _context->InboundValues();
  std::size_t at = kFirstFieldAt;
  for (const ValueField& f : kValueFields) {
    if ((flags & (1u << f.bit)) == 0) continue;
    if (length - at < f.size) return PARSE_SHORT;
    const uint8_t* p = payload + at;
    at += f.size;
    switch (f.field) {
      case Field::Skipped:
        break;
      case Field::Depth:
        AddValue<DepthElement>(_context, values, Signed16(p));
        break;
      case Field::Ventilation:
        AddValue<VentilationElement>(_context, values, Signed16(p));
        break;
      case Field::HandPos:
        AddValue<HandPosElement>(_context, values, p[0]);
        break;
      case Field::RelativeDepth:
        AddValue<RelativeDepthElement>(_context, values, Signed16(p));
        break;
    }
  }
  return PARSED_VALUES;
}

int FrameParser::ParseCommandOrReply(const uint8_t* payload, std::size_t length) {
  RMessage& reply = _context->InboundReply();
  reply.Clear();
  CMessage& command = _context->InboundCommand();
  command.Lock();
  command.Clear();
  command.Header().Reset();
  HeaderElement& probe = _context->HeaderProbe();
  probe.Load(payload);
  const int id = probe.GetMessageId();
  if (IsReplyId(id)) {
    reply.id = id;
    reply.headerValue = probe.HeaderValue();
    reply.Header().Load(payload);
    reply.Append(payload + kHeaderBytes, length - kHeaderBytes);
    return PARSED_REPLY;
  }
  if (IsCommandId(id)) return ParseCommand(id, payload, length);
  command.id = kNoCommandId;
  return PARSE_UNKNOWN_ID;
}

int FrameParser::ParseCommand(int id, const uint8_t* p, std::size_t length) {
  const CommandRule& rule = *FindCommand(id);
  if (rule.exact ? length != rule.minLength : length < rule.minLength) return rule.error;
  ProtocolContext* c = _context;
  CMessage& m = c->InboundCommand();
  bool modify = false;
  if (StartsWithReadModify(rule.body)) {
    const uint8_t rm = p[kRmAt];
    if (ReadModifyElement* e = c->AcquireInto<ReadModifyElement>(m)) e->value = rm;
    modify = rm == RM_MODIFY;
    if (modify && rule.modifyMin != kNoModifyRule && length < rule.modifyMin) return rule.error;
    if (rule.body == Body::Guidelines && rm == RM_GUIDELINE_ID) {
      if (length < kGuidelineIdMin) return rule.error;
      AddBytesAsText<GuidelinesIdElement>(c, m, p + kGuidelineIdAt, kGuidelineIdBytes);
    }
  }
  switch (rule.body) {
    case Body::None:
      break;
    case Body::WaveInfo:
      if (WaveInfoElement* e = c->AcquireInto<WaveInfoElement>(m)) e->value = p[4];
      break;
    case Body::Byte4:
      AddByte(c, m, p[4]);
      break;
    case Body::Bytes4And5:
      AddByte(c, m, p[4]);
      AddByte(c, m, p[5]);
      break;
    case Body::Byte5:
      AddByte(c, m, p[5]);
      break;
    case Body::RmLifetime:
      if (LifetimeItemTypeElement* e = c->AcquireInto<LifetimeItemTypeElement>(m)) e->value = p[5];
      break;
    case Body::SerialNumber:
      AddBytesAsText<SerialNumberElement>(c, m, p + kSerialNumberAt, kSerialNumberBytes);
      break;
    case Body::Guidelines:
      if (modify) {
        if (GuidelinesElement* e = c->AcquireInto<GuidelinesElement>(m)) e->Load(p + kGuidelineBlockAt);
        // The identifier is empty when the payload ends before it.
        const std::size_t idAt = std::min(length, kGuidelineWriteIdAt);
        AddBytesAsText<GuidelinesIdElement>(c, m, p + idAt, length - idAt);
      }
      break;
    case Body::Channels:
      if (modify) {
        if (ChannelsElement* e = c->AcquireInto<ChannelsElement>(m)) e->SetMask(static_cast<uint32_t>(p[5] | (p[6] << kByteBits)));
      }
      break;
    case Body::RmByte:
      if (modify) AddByte(c, m, p[5]);
      break;
    case Body::RmTwoBytes:
      if (modify) {
        AddByte(c, m, p[5]);
        AddByte(c, m, p[6]);
      }
      break;
    case Body::LogControl:
      if (modify) {
        AddByte(c, m, p[5]);
        AddByte(c, m, length >= kLogControlSecondMin ? p[6] : 0);
      }
      break;
    case Body::WiFi:
      if (modify && !ParseWiFi(c, m, p, length)) {
        m.Reset();
        return rule.error;
      }
      break;
    case Body::DeviceName:
      if (modify) {
        std::size_t at = 5;
        AddText<DeviceNameElement>(c, m, p, length, &at, kDeviceNameMax);
      }
      break;
    case Body::EventText: {
      std::size_t at = 4;
      AddText<EventTextElement>(c, m, p, length, &at, kEventTextMax);
      break;
    }
    case Body::MfgTest:
      if (MfgTestElement* e = c->AcquireInto<MfgTestElement>(m)) std::copy(p + 4, p + 4 + MfgTestElement::kBytes, e->bytes);
      break;
  }
  m.id = id;
  return PARSED_COMMAND;
}

void FrameParser::ReportError(int code, const uint8_t* payload, std::size_t length) {
  const int status = ErrorReplyStatus(code);
  CommandSender* sender = _context->Sender();
  if (status < 0 || !sender) return;
  sender->SendErrorReply(static_cast<uint8_t>(status), ERROR_KIND, payload, length);
}

int DispatchValues(ProtocolContext* context, VMessage& values) {
  ICommController* controller = context->Controller();
  for (const std::vector<MessageElement*>* list : {&values.Fixed(), &values.Optional()}) {
    for (const MessageElement* e : *list) {
      const int check = e->Check();
      if (check != 0) return check;
      if (!controller) continue;
      switch (e->GetId()) {
        case kHeaderId:
          controller->OnValue24(static_cast<int>(static_cast<uint32_t>(e->GetValue()) & kHeaderValueMask));
          break;
        case kClientStatusId:
          controller->OnClientStatus();
          break;
        case kDepthId:
          controller->OnValue(kDepthCode, e->GetValue());
          break;
        case kVentilationId:
          controller->OnValue(kVentilationCode, e->GetValue());
          break;
        case kHandPosId:
          controller->OnValue(kHandPosCode, e->GetValue());
          break;
        case kRelativeDepthId:
          controller->OnValue(kRelativeDepthCode, e->GetValue());
          break;
        default:
          break;
      }
    }
  }
  return 0;
}

int ProcessFrame(ProtocolContext* context, const uint8_t* payload, std::size_t length) {
  FrameParser* parser = context ? context->Parser() : nullptr;
  if (!parser) return PARSE_SHORT;
  const int r = parser->Parse(payload, length);
  if (r < 0) return r;
  ICommController* controller = context->Controller();
  switch (r) {
    case PARSED_COMMAND:
      if (controller) controller->OnCommand(context->InboundCommand());
      context->InboundCommand().Unlock();
      return r;
    case PARSED_VALUES: {
      int result = r;
      if (!context->ValuesSuppressed() && DispatchValues(context, context->InboundValues()) != 0) result = PARSE_SHORT;
      context->InboundValues().Reset();
      return result;
    }
    default:
      if (controller) controller->OnReply(context->InboundReply());
      return r;
  }
}

}  // namespace nordak
