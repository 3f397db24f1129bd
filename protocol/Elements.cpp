#include "protocol/Elements.h"

namespace nordak {

namespace {
constexpr int kByteBits = 8;
constexpr int kFlagsShift = 24;

void PutWord(Bytes& out, uint16_t w) {
  out.push_back(static_cast<uint8_t>(w & 0xFF));
  out.push_back(static_cast<uint8_t>(w >> kByteBits));
}

// The guideline block: where each field of the record goes.
using S = GuidelineSettings;
struct ByteField {
  std::size_t at;
  uint8_t S::*field;
};
struct WordField {
  std::size_t at;
  uint16_t S::*field;
};
// Sent as 1 when the field is nonzero, else 0.
struct FlagField {
  std::size_t at;
  uint8_t S::*field;
};

constexpr ByteField kByteFields[] = {
    {0, &S::lower_comp_depth},
    {1, &S::upper_comp_depth},
    {2, &S::target_comp_rate},
    {5, &S::depth_limit_for_incomplete_release},
    {10, &S::comp_inactivity_level3_timeout},
    {12, &S::vent_rate_high_cpr},
    {13, &S::vent_rate_high_vents_only},
    {14, &S::vent_inactivity_timeout},
    {15, &S::comp_inactivity_level2_timeout},
    {16, &S::comp_inactivity_level1_timeout},
    {17, &S::comp_inactivity_level0_timeout},
    {18, &S::comp_inactivity_level0_timeout_w_vents},
    {19, &S::min_comp_rate},
    {20, &S::max_comp_rate},
    {21, &S::attempt_depth},
    {32, &S::vent_rate_low_cpr},
    {33, &S::vent_rate_low_vents_only},
    {35, &S::num_comps_in_cycle},
    {36, &S::num_vents_in_cycle},
    {37, &S::num_comps_in_cycle_two_rescuer},
    {38, &S::min_accepted_flowtime_percentage_comps_only},
    {39, &S::min_accepted_flowtime_percentage_cpr},
    {40, &S::min_accepted_flowtime_percentage_cpr_two_rescuer},
    {41, &S::vent_rate_low_cpr_two_rescuer},
    {42, &S::vent_rate_high_cpr_two_rescuer},
};
constexpr WordField kWordFields[] = {
    {3, &S::force_limit_for_incomplete_release},
    {22, &S::vent_attempt_level},
    {24, &S::vent_adequate_level},
    {26, &S::vent_excessive_level},
    {28, &S::vent_inflation_time_min},
    {30, &S::vent_inflation_time_max},
};
constexpr std::size_t kUseRelativeDepthAt = 34;
constexpr FlagField kIsOfficial = {43, &S::isOfficial};
constexpr FlagField kFlagFields[] = {kIsOfficial, {48, &S::reserved2}, {49, &S::reserved1}};
constexpr uint8_t kOfficial = 1;
}  // namespace

HeaderElement::HeaderElement(bool idFlag, int id, uint32_t value) {
  if (idFlag) {
    SetIdFlag();
    SetMessageId(id);
  }
  SetHeaderValue(value);
}

int HeaderElement::Serialize(Bytes& out) const {
  out.push_back(_flags);
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(_value >> (kByteBits * i)));
  return 0;
}

int32_t HeaderElement::GetValue() const {
  return static_cast<int32_t>((static_cast<uint32_t>(_flags) << kFlagsShift) | _value);
}

void HeaderElement::SetWord(uint32_t word) {
  _flags = static_cast<uint8_t>(word >> kFlagsShift);
  _value = word & kHeaderValueMask;
}

void HeaderElement::Load(const uint8_t* b) {
  SetWord((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[3]) << 16) |
          (static_cast<uint32_t>(b[2]) << 8) | b[1]);
}

int HeaderElement::SetMessageId(int id) {
  if (!HasIdFlag()) return -1;
  _flags = static_cast<uint8_t>(kIdFlag | (static_cast<uint32_t>(id) & kIdMask));
  return 0;
}

int HeaderElement::GetMessageId() const { return HasIdFlag() ? (_flags & kIdMask) : -1; }

int StringElement::Serialize(Bytes& out) const {
  out.insert(out.end(), text.begin(), text.end());
  return 0;
}

int GuidelinesElement::Serialize(Bytes& out) const {
  const std::size_t base = out.size();
  out.resize(base + kGuidelineBlockBytes, 0);
  uint8_t* block = out.data() + base;
  for (const ByteField& f : kByteFields) block[f.at] = settings.*f.field;
  for (const WordField& f : kWordFields) {
    block[f.at] = static_cast<uint8_t>(settings.*f.field & 0xFF);
    block[f.at + 1] = static_cast<uint8_t>(settings.*f.field >> kByteBits);
  }
  block[kUseRelativeDepthAt] = static_cast<uint8_t>(settings.useRelativeDepth & 0xFF);
  for (const FlagField& f : kFlagFields) block[f.at] = settings.*f.field != 0 ? 1 : 0;
  return 0;
}

void GuidelinesElement::Load(const uint8_t* block) {
  for (const ByteField& f : kByteFields) settings.*f.field = block[f.at];
  for (const WordField& f : kWordFields) {
    settings.*f.field = static_cast<uint16_t>(block[f.at] | (block[f.at + 1] << kByteBits));
  }
  settings.useRelativeDepth = block[kUseRelativeDepthAt];
  settings.*kIsOfficial.field = block[kIsOfficial.at] == kOfficial ? 1 : 0;
}

int ChannelsElement::Serialize(Bytes& out) const {
  PutWord(out, mask);
  return 0;
}

int GenericNumericElement::Serialize(Bytes& out) const {
  switch (width) {
    case 1:
      out.push_back(byteValue);
      return 0;
    case 2:
      PutWord(out, wordValue);
      return 0;
    default:
      return -1;
  }
}

void GenericNumericElement::SetByte(uint8_t b) {
  if (width > 1) return;
  byteValue = b;
  width = 1;
}

void MfgTestElement::Reset() {
  for (uint8_t& b : bytes) b = 0;
}

int MfgTestElement::Serialize(Bytes& out) const {
  out.insert(out.end(), bytes, bytes + kBytes);
  return 0;
}

}  // namespace nordak
