/*
 * Turns calls for the baby model into short datagrams sent through the owner, and the model's
 * datagrams into records posted through it. Each command checks its arguments against the ranges
 * and tables below and returns false without sending when they do not fit. DispatchMsg gives the
 * shared decoder the first try and then handles the two groups of this model. Without an owner
 * every command is refused and DispatchMsg does nothing.
 */
#include "models/faldric/Pikkan.h"

#include "core/RecordIds.h"
#include "models/faldric/FaldricWire.h"
#include "models/faldric/ModelAdapter.h"

using namespace model_adapter;

namespace {
constexpr const char* kName = "PIKKAN";

// Airway blocks 0 to 24 but 1 and 5; the level goes out plus 100.
constexpr int32_t kFirstBlock = 0, kLastBlock = 24;
constexpr int32_t kMissingBlocks[] = {1, 5};
// Levels 0 to 100 become 100 to 200, which still fits one byte.
constexpr int32_t kLevelOffset = 100;
// Block 18 opened needs block 11 fully open first; block 8 closed posts 1029.
constexpr int32_t kBlockNeedingEleven = 18, kBlockEleven = 11, kElevenLevel = 100;
constexpr int32_t kBlockPosting1029 = 8;

// Sound numbers each channel takes (-1: any; 0 entries: channel refused).
struct Channel {
  bool accepted;
  int32_t maxSound;  // -1: any number
};
// Indexed by channel number: 0 to 2 take sounds 0 to 8, 3 and 4 take 0 to 15, 6 and 8 take any
// number. Channels 5 and 7 are refused by the accepted flag, whatever maxSound holds.
constexpr Channel kSoundChannels[] = {
    {true, 8}, {true, 8}, {true, 8}, {true, 15}, {true, 15}, {false, 0}, {true, -1}, {false, 0}, {true, -1},
};
constexpr int32_t kChannels = static_cast<int32_t>(sizeof(kSoundChannels) / sizeof(kSoundChannels[0]));

// Lung-valve calibration: 0xE8 and a sub-code.
constexpr uint8_t CMD_LUNG_VALVE = 0xE8;
enum LungValve : uint8_t {
  LV_ENTER = 0x20,
  LV_SAVE = 0x21,
  LV_LEFT_DOWN = 0x22,
  LV_LEFT_UP = 0x23,
  LV_RIGHT_DOWN = 0x24,
  LV_RIGHT_UP = 0x25,
  LV_CANCEL = 0x26,
};

// The baby model's own groups.
constexpr uint8_t GRP_STATUS_8F = 0x8F, GRP_STATUS_E9 = 0xE9;
}  // namespace

bool Pikkan::IsValidAirway(int32_t BlockType) {
  if (BlockType < kFirstBlock || BlockType > kLastBlock) return false;
  for (int32_t missing : kMissingBlocks) {
    if (BlockType == missing) return false;
  }
  return true;
}

// The checks come before the first post or send, so a refused call has no effect. Block 18 at
// level 50 sends 'q' 10 200 for block 11 and then 'q' 17 150; only the result of the second send
// is returned. Closing block 18 leaves block 11 as it is.
bool Pikkan::ChangeAirwayComplex(int32_t BlockType, int32_t level) {
  if (!_owner || level < kMinAirwayLevel || level > kMaxAirwayLevel || !IsValidAirway(BlockType)) return false;
  // Its own call, so the forwarding lock is not taken again.
  if (BlockType == kBlockNeedingEleven && level > 0) Pikkan::ChangeAirwayComplex(kBlockEleven, kElevenLevel);
  if (BlockType == kBlockPosting1029 && level == 0) _owner->PostFromModel(QX_MSG_1029, 0);
  // Blocks go out one lower than their number, so block 0 wraps to 0xFF.
  return Send(*_owner, {CMD_AIRWAY, static_cast<uint8_t>(BlockType - 1), static_cast<uint8_t>(level + kLevelOffset)});
}

bool Pikkan::SoundOn(int32_t soundid, int32_t soundchannel) {
  if (!_owner || soundchannel < 0 || soundchannel >= kChannels) return false;
  const Channel& c = kSoundChannels[soundchannel];
  if (!c.accepted || (c.maxSound >= 0 && (soundid < 0 || soundid > c.maxSound))) return false;
  // Channel 3 goes out as 0x17. On the channels that take any number only the low byte of soundid
  // is sent, so 256 becomes 0.
  return Send(*_owner, {CMD_SOUND, static_cast<uint8_t>(soundchannel + kSoundChannelBase), static_cast<uint8_t>(soundid)});
}

// Volume 0 is a valid value and is how Tamsel::SoundOff silences a channel.
bool Pikkan::SoundVolume(int32_t volume, int32_t soundchannel) {
  if (!_owner || soundchannel < 0 || soundchannel >= kChannels || volume < kMinVolume || volume > kMaxVolume) {
    return false;
  }
  return Send(*_owner,
              {CMD_SOUND_VOLUME, static_cast<uint8_t>(soundchannel + kSoundChannelBase), static_cast<uint8_t>(volume)});
}

// The null test must stay on the left, because it keeps _owner from being dereferenced before it
// is set.
bool Pikkan::SendLungValve(uint8_t subCode) { return _owner && Send(*_owner, {CMD_LUNG_VALVE, subCode}); }

bool Pikkan::EnterLungValveCalibration() { return SendLungValve(LV_ENTER); }
bool Pikkan::SaveLungValveCalibration() { return SendLungValve(LV_SAVE); }
bool Pikkan::CancelLungValveCalibration() { return SendLungValve(LV_CANCEL); }
bool Pikkan::LeftLungUpCalib() { return SendLungValve(LV_LEFT_UP); }
bool Pikkan::LeftLungDownCalib() { return SendLungValve(LV_LEFT_DOWN); }
bool Pikkan::RightLungUpCalib() { return SendLungValve(LV_RIGHT_UP); }
bool Pikkan::RightLungDownCalib() { return SendLungValve(LV_RIGHT_DOWN); }

void Pikkan::DispatchMsg() {
  if (!_owner || DispatchShared(*_owner, ManikinTables::Model::Baby, kName)) return;
  // Reads as 0 when the datagram has only its group byte, so the cases below call Holds before
  // they act on it.
  const uint8_t b1 = Byte(*_owner, 1);
  switch (Byte(*_owner, 0)) {
    case GRP_STATUS_8F:
      if (Holds(*_owner, 1, kName)) _owner->PostFromModel(QX_MSG_1029, b1 == faldric::kOn ? 1 : 0);
      break;
    case GRP_STATUS_E9:
      if (!Holds(*_owner, 1, kName)) break;
      // The ' ' form needs four bytes. A shorter one is traced and posts nothing, since the '!'
      // branch cannot match the same byte.
      if (b1 == faldric::kOff && Holds(*_owner, 3, kName)) {
        _owner->PostFromModel(QX_MSG_1131, Byte(*_owner, 2));
        _owner->PostFromModel(QX_MSG_1132, Byte(*_owner, 3));
      } else if (b1 == faldric::kOn) {
        _owner->PostFromModel(QX_MSG_1134, 0);
      }
      break;
    default:
      break;
  }
}
