/*
 * Decodes the two groups that both models send and posts their records through the owner.
 * DispatchShared picks the group from byte 0, checks its length with Holds, reads it with Word and
 * runs ScaleVentilation under the tables' lock. Nothing is kept here between datagrams: the bytes,
 * the clock and the link belong to the owner.
 */
#include "models/faldric/ModelAdapter.h"

#include <algorithm>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"

namespace model_adapter {
namespace {
constexpr uint32_t kPairs = 10;
constexpr uint32_t kPairsFirst = 3, kPairsSecond = 23;  // bytes of the two lungs' words
constexpr uint32_t kVentLung1 = 1, kVentLung2 = 3;
constexpr uint32_t kWordMask = 0xFFFF;
constexpr uint32_t kByteBits = 8;

// The product is rounded to a double before it is truncated: the x87 unit
// would otherwise truncate its wider intermediate (500 x 1.2 gives 599).
int32_t Scaled(uint32_t raw, double a) {
  volatile double product = static_cast<double>(raw) * a;
  // The cast cannot overflow: the largest product, 65535 x 32767 = 2147385345, is still inside
  // int32_t.
  return static_cast<int32_t>(product);
}
}  // namespace

Ventilation ScaleVentilation(uint16_t lung1, uint16_t lung2, const FactorList& factors) {
  // The sum keeps 16 bits, so 0x9000 + 0x8000 gives 0x1000.
  const uint32_t sum = (static_cast<uint32_t>(lung1) + lung2) & kWordMask;
  if (factors.empty()) {
    return {true, static_cast<int32_t>(sum), lung1, lung2};
  }
  for (const factor& f : factors) {
    // Strictly below: with thresholds 600 and 300, a sum of 500 skips the first point and takes
    // the second. Each value is truncated by itself, so lungs of 253 and 253 at 1.2 give 303 and
    // 303 beside a total of 607.
    if (f.l < static_cast<int32_t>(sum)) return {true, Scaled(sum, f.a), Scaled(lung1, f.a), Scaled(lung2, f.a)};
  }
  return {false, 0, 0, 0};
}

uint8_t Byte(const ModelAdapterOwner& owner, uint32_t i) {
  return i < owner.ModelDatagramLength() ? owner.ModelDatagram()[i] : 0;
}

uint16_t Word(const ModelAdapterOwner& owner, uint32_t low) {
  return static_cast<uint16_t>(Byte(owner, low) | Byte(owner, low + 1) << kByteBits);
}

bool Holds(const ModelAdapterOwner& owner, uint32_t lastIndex, const char* model) {
  if (owner.ModelDatagramLength() > lastIndex) return true;
  gDebugDlg.TraceF("%s: group 0x%02X of %u bytes is too short, ignored\n", model, Byte(owner, 0),
                   static_cast<unsigned>(owner.ModelDatagramLength()));
  return false;
}

bool Send(ModelAdapterOwner& owner, std::initializer_list<uint8_t> bytes) {
  return owner.SendToModel(bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

bool DispatchShared(ModelAdapterOwner& owner, ManikinTables::Model model, const char* name) {
  switch (Byte(owner, 0)) {
    case GRP_VENT_PAIRS:
      // Needs 43 bytes, up to index 42. A short group still returns true, so the adapter does not
      // go on to try it as one of its own.
      if (!Holds(owner, kPairsSecond + 2 * kPairs - 1, name)) return true;
      for (uint32_t k = 0; k < kPairs; ++k) {
        owner.PostFromModel(QX_MSG_1125, std::max(Word(owner, kPairsFirst + 2 * k), Word(owner, kPairsSecond + 2 * k)));
      }
      return true;
    case GRP_VENTILATION: {
      if (!Holds(owner, kVentLung2 + 1, name)) return true;
      const uint16_t lung1 = Word(owner, kVentLung1), lung2 = Word(owner, kVentLung2);
      // The list is read anew at each breath, under the tables' lock.
      const Ventilation v =
          gManikinTables.WithFactors(model, [&](const FactorList& list) { return ScaleVentilation(lung1, lung2, list); });
      if (v.post) {
        owner.PostFromModel(QX_VENT, v.total);
        owner.PostFromModel(QX_VENT_LUNG1, v.lung1);
        owner.PostFromModel(QX_VENT_LUNG2, v.lung2);
      }
      // The clock moves on even when no factor matched. Stepping after the posts gives the three
      // records of a breath the time before the step.
      owner.AdvanceModelClock(kBreathStepMs);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace model_adapter
