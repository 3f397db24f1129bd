// The typed pieces messages are built from. Value elements carry the header
// and the fields of a value message; command elements the body of a
// command. Element ids name the classes inside the engine (dispatch, pool
// selection) and never travel on the wire. Numbers on the wire are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/GuidelineSettings.h"

namespace nordak {

using Bytes = std::vector<uint8_t>;

// ---- Value elements ----

enum ValueElementId : int {
  kHeaderId = 0,
  kClientStatusId = 1,
  kDeviceStatusId = 2,
  kMetaId = 3,
  kDepthId = 6,
  kVentilationId = 7,
  kHandPosId = 9,
  kRelativeDepthId = 10,
};

class MessageElement {
 public:
  virtual ~MessageElement() = default;
  virtual int GetId() const = 0;
  virtual int Serialize(Bytes& out) const = 0;
  // 0 lets the value dispatch go on.
  virtual int Check() const = 0;
  virtual void Reset() = 0;
  virtual int32_t GetValue() const = 0;
};

// Header byte 0: the id flag (commands and replies) and a 7-bit id; bytes
// 1 to 3: a 24-bit value.
constexpr uint8_t kIdFlag = 0x80;
constexpr uint8_t kIdMask = 0x7F;
constexpr uint32_t kHeaderValueMask = 0xFFFFFF;
constexpr std::size_t kHeaderBytes = 4;

class HeaderElement : public MessageElement {
 public:
  HeaderElement() = default;
  HeaderElement(bool idFlag, int id, uint32_t value);
  int GetId() const override { return kHeaderId; }
  int Serialize(Bytes& out) const override;
  int Check() const override { return 0; }
  void Reset() override { _flags = 0, _value = 0; }
  int32_t GetValue() const override;

  // Flags from bits 24 to 31, value from bits 0 to 23.
  void SetWord(uint32_t word);
  // Loads the first four bytes of a payload.
  void Load(const uint8_t* bytes);
  bool HasIdFlag() const { return (_flags & kIdFlag) != 0; }
  void SetIdFlag() { _flags |= kIdFlag; }
  // -1 (no change) when the id flag is clear.
  int SetMessageId(int id);
  int GetMessageId() const;
  void SetHeaderValue(uint32_t value) { _value = value & kHeaderValueMask; }
  uint32_t HeaderValue() const { return _value; }

 private:
  uint8_t _flags = 0;
  uint32_t _value = 0;
};

// One unsigned field of N bits kept in T, serialised in W bytes.
template <int Id, typename T, std::size_t W>
class NumberElement : public MessageElement {
 public:
  using Value = T;
  int GetId() const override { return Id; }
  int Serialize(Bytes& out) const override {
    for (std::size_t i = 0; i < W; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(_v) >> (8 * i)));
    return 0;
  }
  int Check() const override { return 0; }
  void Reset() override { _v = 0; }
  int32_t GetValue() const override { return static_cast<int32_t>(_v); }
  void Set(T v) { _v = v; }

 private:
  T _v = 0;
};

using ClientStatusElement = NumberElement<kClientStatusId, uint8_t, 1>;
using DeviceStatusElement = NumberElement<kDeviceStatusId, uint8_t, 1>;
using MetaElement = NumberElement<kMetaId, uint16_t, 2>;
using VentilationElement = NumberElement<kVentilationId, int16_t, 2>;
using HandPosElement = NumberElement<kHandPosId, uint8_t, 1>;

class DepthElement : public NumberElement<kDepthId, int16_t, 2> {};

// A depth sample of its own kind: only the id differs.
class RelativeDepthElement : public DepthElement {
 public:
  int GetId() const override { return kRelativeDepthId; }
};

// ---- Command elements ----

enum CommandElementId : int {
  kReadModifyId = 0,
  kWaveInfoId = 1,
  kLifetimeItemTypeId = 2,
  kSerialNumberId = 3,
  kGuidelinesId = 6,
  kChannelsId = 7,
  kGenericNumericId = 8,
  kMfgTestId = 9,
  kGuidelinesIdTextId = 12,
  kWiFiSsidId = 14,
  kWiFiPassPhraseId = 15,
  kWiFiIpAddressId = 16,
  kDeviceNameId = 17,
  kEventTextId = 18,
};

class CommandElement {
 public:
  virtual ~CommandElement() = default;
  virtual int GetId() const = 0;
  virtual void Reset() = 0;
  // 0, or -1 when the element has nothing to send.
  virtual int Serialize(Bytes& out) const = 0;
};

// A one-byte field kept as a 32-bit value; Reset gives it back its initial
// value, except that a read/modify selector keeps its own (every user sets
// it after taking the element).
template <int Id, uint32_t Initial, bool KeepOnReset>
class ByteElement : public CommandElement {
 public:
  int GetId() const override { return Id; }
  void Reset() override {
    if (!KeepOnReset) value = Initial;
  }
  int Serialize(Bytes& out) const override {
    out.push_back(static_cast<uint8_t>(value));
    return 0;
  }
  uint32_t value = Initial;
};

constexpr uint32_t kUnsetByte = 255;
using ReadModifyElement = ByteElement<kReadModifyId, 0, true>;
using WaveInfoElement = ByteElement<kWaveInfoId, kUnsetByte, false>;
using LifetimeItemTypeElement = ByteElement<kLifetimeItemTypeId, kUnsetByte, false>;

class StringElement : public CommandElement {
 public:
  explicit StringElement(std::size_t room) { text.reserve(room); }
  void Reset() override { text.clear(); }
  // The characters only: no length, no terminator.
  int Serialize(Bytes& out) const override;
  std::string text;
};

// Text elements, each with the room its longest usual text needs.
template <int Id, std::size_t Room>
class TextElement : public StringElement {
 public:
  TextElement() : StringElement(Room) {}
  int GetId() const override { return Id; }
};

using SerialNumberElement = TextElement<kSerialNumberId, 10>;
using GuidelinesIdElement = TextElement<kGuidelinesIdTextId, 25>;
using WiFiSSIDElement = TextElement<kWiFiSsidId, 32>;
using WiFiPassPhraseElement = TextElement<kWiFiPassPhraseId, 32>;
using WiFiIPAddressElement = TextElement<kWiFiIpAddressId, 32>;
using DeviceNameElement = TextElement<kDeviceNameId, 32>;
using EventTextElement = TextElement<kEventTextId, 64>;

constexpr std::size_t kGuidelineBlockBytes = 50;
// The part of the block a received guideline write is read back from.
constexpr std::size_t kGuidelineBlockReadBytes = 44;

class GuidelinesElement : public CommandElement {
 public:
  GuidelinesElement() { settings.guidelineID.reserve(kGuidelineIdRoom); }
  int GetId() const override { return kGuidelinesId; }
  void Reset() override { settings.ResetNumbers(); }
  // The 50-byte block.
  int Serialize(Bytes& out) const override;
  void SetSettings(const GuidelineSettings& s) { settings = s; }
  // Reads block bytes 0 to 43 back into the same fields.
  void Load(const uint8_t* block);
  GuidelineSettings settings;

 private:
  static constexpr std::size_t kGuidelineIdRoom = 25;
};

class ChannelsElement : public CommandElement {
 public:
  int GetId() const override { return kChannelsId; }
  void Reset() override { mask = 0; }
  int Serialize(Bytes& out) const override;
  void SetMask(uint32_t m) { mask = static_cast<uint16_t>(m); }
  uint16_t mask = 0;
};

// A number of width 1 (byte) or 2 (word); width 0 sends nothing.
class GenericNumericElement : public CommandElement {
 public:
  int GetId() const override { return kGenericNumericId; }
  void Reset() override { byteValue = 0, wordValue = 0, width = 0; }
  int Serialize(Bytes& out) const override;
  // Ignored once the element holds a word.
  void SetByte(uint8_t b);
  void SetWord(uint16_t w) { wordValue = w, width = 2; }
  uint8_t byteValue = 0;
  uint16_t wordValue = 0;
  uint8_t width = 0;
};

class MfgTestElement : public CommandElement {
 public:
  static constexpr std::size_t kBytes = 3;
  int GetId() const override { return kMfgTestId; }
  void Reset() override;
  int Serialize(Bytes& out) const override;
  uint8_t bytes[kBytes] = {};
};

}  // namespace nordak
