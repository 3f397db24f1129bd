// What a link box's model adapter (Pikkan for the baby model, Dovrel for
// the adult model) needs of the link box that owns it: it has no link of
// its own, so it sends through its owner, posts records with its owner's
// clock and reads its owner's current datagram. Tamsel is the owner; the
// adapters' tests give them a recording one.
//
// Also the decoding both adapters share: the 'Z' group and the calibrated
// ventilation group 'w'.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "models/faldric/ManikinTables.h"

class ModelAdapterOwner {
 public:
  virtual ~ModelAdapterOwner() = default;
  virtual bool SendToModel(const uint8_t* bytes, uint32_t n) = 0;
  // A record with the owner's clock as timestamp.
  virtual void PostFromModel(int32_t msgid, int32_t data) = 0;
  virtual void AdvanceModelClock(int32_t ms) = 0;
  // The datagram the owner is dispatching.
  virtual const uint8_t* ModelDatagram() const = 0;
  virtual uint32_t ModelDatagramLength() const = 0;
};

namespace model_adapter {

// Groups of the models themselves.
constexpr uint8_t GRP_VENT_PAIRS = 'Z';   // ten pairs of lung words
constexpr uint8_t GRP_VENTILATION = 'w';  // one breath's two lung volumes
constexpr uint8_t CMD_AIRWAY = 'q';
constexpr uint8_t CMD_SOUND = 'k';
constexpr uint8_t CMD_SOUND_VOLUME = 'l';
constexpr uint8_t kSoundChannelBase = 0x14;
constexpr int32_t kMinVolume = 0, kMaxVolume = 10;
constexpr int32_t kMinAirwayLevel = 0, kMaxAirwayLevel = 100;
constexpr int32_t kBreathStepMs = 32;

// The three ventilation records of one breath, or none.
struct Ventilation {
  bool post;
  int32_t total, lung1, lung2;
};
// Raw lung words L and R scaled by the first factor (highest volume first)
// whose l is below L + R; without factors the raw values. No factor below:
// nothing to post.
Ventilation ScaleVentilation(uint16_t lung1, uint16_t lung2, const FactorList& factors);

// Byte i of the owner's datagram; 0 past its length.
uint8_t Byte(const ModelAdapterOwner& owner, uint32_t i);
uint16_t Word(const ModelAdapterOwner& owner, uint32_t low);
// Whether the datagram holds bytes 0..lastIndex; traced and false if not.
bool Holds(const ModelAdapterOwner& owner, uint32_t lastIndex, const char* model);
bool Send(ModelAdapterOwner& owner, std::initializer_list<uint8_t> bytes);
// 'Z' and 'w', which both models send; true when the group was one of them.
bool DispatchShared(ModelAdapterOwner& owner, ManikinTables::Model model, const char* name);

}  // namespace model_adapter
