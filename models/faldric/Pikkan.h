// The baby model on a link box: its airway blocks and their levels, its
// sound channels, its lung-valve calibration, and its own groups.
#pragma once

#include <cstdint>

class ModelAdapterOwner;

class Pikkan {
 public:
  Pikkan() = default;
  Pikkan(const Pikkan&) = delete;
  Pikkan& operator=(const Pikkan&) = delete;

  virtual void DispatchMsg();
  virtual bool IsValidAirway(int32_t BlockType);
  virtual ~Pikkan() = default;
  virtual bool ChangeAirwayComplex(int32_t BlockType, int32_t level);
  virtual bool SoundVolume(int32_t volume, int32_t soundchannel);
  virtual bool SoundOn(int32_t soundid, int32_t soundchannel);
  virtual bool EnterLungValveCalibration();
  virtual bool SaveLungValveCalibration();
  virtual bool CancelLungValveCalibration();
  virtual bool LeftLungUpCalib();
  virtual bool LeftLungDownCalib();
  virtual bool RightLungUpCalib();
  virtual bool RightLungDownCalib();

  ModelAdapterOwner* _owner = nullptr;  // not owned

 private:
  bool SendLungValve(uint8_t subCode);
};
