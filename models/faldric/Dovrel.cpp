/*
 * Turns airway and sound requests for the adult model into short command datagrams, and turns one
 * of its status reports into a message for the application. Each request method tests its
 * arguments first and returns false without sending when _owner is null or a value is refused;
 * otherwise its result is that of Send. Incoming data goes to the shared dispatcher first, and the
 * model's own group is looked at only when that did not take it.
 */
#include "models/faldric/Dovrel.h"

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricWire.h"
#include "models/faldric/ModelAdapter.h"

using namespace model_adapter;

namespace {
constexpr const char* kName = "DOVREL";

// Airway blocks 1 to 10, each open or closed.
constexpr int32_t kFirstBlock = 1, kLastBlock = 10;
constexpr int32_t kOpenAbove = 50;

// Sound channels 0 to 7 (not 4) take numbers 0 to 7, channel 6 up to 13 and
// channel 8 any; channel 6 goes out as 0x18.
constexpr int32_t kLastChannel = 8;
constexpr int32_t kNoSoundChannel = 4, kNoVolumeChannel = 4;
constexpr int32_t kSoundOnlyChannel = 5;   // its SoundOn is refused, its volume accepted
constexpr int32_t kAnySoundChannel = 8;    // its volume is refused
constexpr int32_t kWideChannel = 6, kWideMaxSound = 13;
constexpr uint8_t kWideChannelByte = 0x18;
constexpr int32_t kMaxSound = 7;

uint8_t ChannelByte(int32_t channel) {
  return channel == kWideChannel ? kWideChannelByte : static_cast<uint8_t>(channel + kSoundChannelBase);
}

constexpr uint8_t GRP_STATUS_D7 = 0xD7;
constexpr uint8_t kD7Event = '%';
}  // namespace

bool Dovrel::IsValidAirway(int32_t BlockType) { return BlockType >= kFirstBlock && BlockType <= kLastBlock; }

bool Dovrel::ChangeAirwayComplex(int32_t BlockType, int32_t level) {
  if (!_owner || level < kMinAirwayLevel || level > kMaxAirwayLevel || !IsValidAirway(BlockType)) return false;
  gDebugDlg.TraceF("Airway: %i %i\n", static_cast<int>(BlockType), static_cast<int>(level));
  // Blocks go out counted from 0, so block 3 is sent as 2. The level shrinks to two states: 50
  // still sends kOff, 51 sends kOn.
  return Send(*_owner, {CMD_AIRWAY, static_cast<uint8_t>(BlockType - 1), level > kOpenAbove ? faldric::kOn : faldric::kOff});
}

bool Dovrel::SoundOn(int32_t soundid, int32_t soundchannel) {
  if (!_owner || soundchannel < 0 || soundchannel > kLastChannel) return false;
  if (soundchannel == kNoSoundChannel || soundchannel == kSoundOnlyChannel) return false;
  if (soundchannel != kAnySoundChannel) {
    // Sound 13 passes on channel 6 but is refused on channel 2, where 7 is the highest.
    const int32_t most = soundchannel == kWideChannel ? kWideMaxSound : kMaxSound;
    if (soundid < 0 || soundid > most) return false;
  }
  return Send(*_owner, {CMD_SOUND, ChannelByte(soundchannel), static_cast<uint8_t>(soundid)});
}

bool Dovrel::SoundVolume(int32_t volume, int32_t soundchannel) {
  if (!_owner || soundchannel < 0 || soundchannel >= kAnySoundChannel || soundchannel == kNoVolumeChannel) {
    return false;
  }
  if (volume < kMinVolume || volume > kMaxVolume) return false;
  return Send(*_owner, {CMD_SOUND_VOLUME, ChannelByte(soundchannel), static_cast<uint8_t>(volume)});
}

void Dovrel::DispatchMsg() {
  if (!_owner || DispatchShared(*_owner, ManikinTables::Model::Adult, kName)) return;
  // The order of the tests matters: byte 1 is read only after Holds has accepted index 1.
  if (Byte(*_owner, 0) == GRP_STATUS_D7 && Holds(*_owner, 1, kName) && Byte(*_owner, 1) == kD7Event) {
    _owner->PostFromModel(QX_MSG_1137, 1);
  }
}
