// Arbitrary bytes from the link into the message-protocol manikin, as its
// loop feeds them: the frame receiver, the engine and the driver's reply
// and sample handlers. The first byte switches sampling on (odd) and picks
// the getters read between frames. Every record must be one the driver
// makes, with data in its range; every frame the driver writes must be one
// valid frame; the text getters must end within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/RecordIds.h"
#include "models/nordak/NordakWire.h"
#include "tests/nordak/FakeNordak.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::size_t kTextRoom = 64;  // getVariant's buffer, the larger one

void CheckRecord(const ManikinData& d) {
  Require(d.manikinid == 0);
  switch (d.msgid) {
    case QX_PING:
      Require(d.data == 0);
      break;
    case QX_BATTERY:
      Require(d.data == 0 || d.data == 1);
      break;
    case QX_VERSION:
      break;
    case QX_DEPTH:
    case QX_VENT:
      Require(d.data >= 0);
      break;
    case QX_HAND_POSITION:
      Require((d.data & ~nordak::kHandPositionMask) == 0);
      break;
    default:
      Require(false);
  }
}

void CheckGetters(FakeNordak& n) {
  Require(std::strlen(n.getVariant()) < kTextRoom);
  Require(std::strlen(n.GetManikinUserDefinedName()) <= nordak::kUserNameMax);
  int32_t l[6] = {};
  Require(n.GetLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]));
  CprScore score = {};
  Require(n.GetCPRScore(&score));
  int32_t independent[kIndependentStatistics] = {}, dependent[kDependentStatistics] = {};
  Require(n.GetGuidelineIndependentStatistics(independent));
  Require(n.GetGuidelineDependentStatistics(dependent));
  const char* type = n.getType();
  Require(std::strcmp(type, "Nordak_Adult") == 0 || std::strcmp(type, "Nordak_Infant") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeNordak n;
  if (data[0] & 1) n.CompSamplingOn();
  const bool readBetweenFrames = (data[0] & 2) != 0;
  for (size_t i = 1; i < size; ++i) {
    n.HandleData(data[i], 0);
    if (readBetweenFrames && data[i] == nordak::kDelimiter) CheckGetters(n);
  }
  CheckGetters(n);
  for (const std::vector<uint8_t>& payload : n.TakeSent()) {
    // PayloadOf gives an empty payload unless the bytes were one good frame.
    Require(!payload.empty() && payload.size() <= nordak::kMaxPayload);
  }
  for (const ManikinData& d : n.Drain()) CheckRecord(d);
  return 0;
}
