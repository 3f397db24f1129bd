// The adult model on a link box: its airway blocks (open or closed), its
// sound channels and its own groups.
#pragma once

#include <cstdint>

class ModelAdapterOwner;

class Dovrel {
 public:
  Dovrel() = default;
  Dovrel(const Dovrel&) = delete;
  Dovrel& operator=(const Dovrel&) = delete;

  virtual void DispatchMsg();
  virtual bool IsValidAirway(int32_t BlockType);
  virtual ~Dovrel() = default;
  virtual bool ChangeAirwayComplex(int32_t BlockType, int32_t level);
  virtual bool SoundVolume(int32_t volume, int32_t soundchannel);
  virtual bool SoundOn(int32_t soundid, int32_t soundchannel);

  ModelAdapterOwner* _owner = nullptr;  // not owned
};
