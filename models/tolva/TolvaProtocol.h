// What the USB CPR and AED-trainer manikin says and is told, without its
// link: the line parser (one text line per received packet) with its CPR
// stream and line clock, the log replay, the sample pump's step (clock
// injected), every command text (written through the virtual SendCommand),
// and the manikin's file table with its name rules. The link class (Tolva)
// owns the USB device, the pipes, the pump thread and the files on disk; so
// this class builds natively and is tested by feeding it lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/Manikin.h"
#include "platform/Time.h"

struct AedRecords;

namespace tolva {

constexpr std::size_t kPacketSize = 64;          // one text packet, both ways
constexpr std::size_t kMaxCommandLength = kPacketSize - 1;
constexpr std::size_t kStatusWords = 20;
constexpr std::size_t kSystemBytes = 13;
constexpr std::size_t kLimitFields = 8;
constexpr std::size_t kButtons = 10;
constexpr std::size_t kButtonNameLength = 14;
constexpr std::size_t kMaxFiles = 40;
constexpr std::size_t kFileNameLength = 29;
constexpr std::size_t kNameBufferSize = 32;  // a name handed out by GetScenName / GetLogName
constexpr std::size_t kMaxLogLine = 86;
constexpr uint32_t kSampleStepMs = 20;            // the clock moves this far per CPR sample
constexpr uint32_t kPumpStepMs = 5;               // the pump thread's step
// Samples queue for at most 20 s (one per 20 ms); the oldest go first.
constexpr std::size_t kMaxQueuedSamples = 20 * 1000 / kSampleStepMs;
// Files the driver moves (logs, scenarios) are refused above this size.
constexpr uint32_t kMaxTransferFile = 16u * 1024u * 1024u;

constexpr const char* kProductString = "TOLVA Controller";
constexpr const char* kTypeName = "TOLVA";
constexpr const char* kScenarioMark = ".scn";
constexpr const char* kLogMark = ".KTL";

// File-system status values.
constexpr int32_t kFsWaiting = -1;
constexpr int32_t kFsDone = 0;
constexpr int32_t kFsEraseFailed = 304;
constexpr int32_t kFsNoAnswer = 305;
constexpr int32_t kFsNotSent = 306;

// The decimal value of text: leading white space, a sign, digits up to the
// first other character; no digits give 0. Wraps instead of overflowing.
int32_t DecimalValue(const char* text, std::size_t length);

// The UTF-16LE text of a USB string descriptor of which length bytes were
// read: as long as its own length byte says, but never longer than was read.
// False when the bytes are no string descriptor.
bool StringDescriptorText(const uint8_t* descriptor, uint32_t length, std::u16string* text);

// A listed log stem that is safe as a local file name: letters, digits,
// space, '-' and '_', and no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9).
bool IsSafeFileStem(const std::string& stem);

constexpr std::size_t kShortUploadName = 24;
// The name a scenario file is uploaded under: up to 24 characters its name
// with the extension made lower case; longer, the first 20 characters
// before its first '.' and ".scn".
std::string ScenarioUploadName(const std::string& fileName);

}  // namespace tolva

// One queued CPR sample.
struct TolvaSample {
  uint32_t time = 0;
  uint8_t depth = 0;
  uint8_t ventilation = 0;
  uint8_t handPosition = 0;
};

class TolvaProtocol : public Manikin {
 public:
  TolvaProtocol();
  ~TolvaProtocol() override;

  const char* getType() override { return _typeName; }
  bool HandleData(uint8_t, int32_t) override { return false; }
  bool Send(const uint8_t*, uint32_t) override { return false; }
  bool InitManikinComm(bool checkVersion) override;

  // The packet writer every command goes through; false when not sent.
  virtual bool SendCommand(const char* text, bool force);
  // One more operation than the base: resumes a paused log ("RL").
  virtual bool LogContinue();

  // ---- Receiving. ----
  // One field of a line: its decimal value; the cursor gives where the next
  // field starts. Reads no further than length (0 past the end).
  int32_t ParseNumberField(const char* text, std::size_t length);
  int32_t Cursor() const { return _cursor; }
  // One received line (its bytes without the line end).
  void ParseLine(const uint8_t* line, std::size_t length);
  // One line of a replayed log; true when the replay ends here.
  bool ParseLogLine(const char* line, std::size_t length);
  // One pump step of a replay: at most one line.
  void ReplayStep();
  // One pump step of live sampling at tick now.
  void PumpSamples(uint32_t now);
  // What the pump thread does every kPumpStepMs: a replay step while a
  // replay runs, else a sampling step.
  void PumpStep(uint32_t now);
  // Starts replaying bytes (a whole log file) from its beginning.
  void StartReplay(std::vector<uint8_t> bytes);
  void EndReplay();
  bool Replaying() const { return _replaying; }
  void OnNoData() override;

  // ---- Clock and sampling. ----
  void ReStartTimeStamp() override;
  void PauseTimeStamp() override;
  void ContinueTimeStamp() override;
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;

  // ---- Commands. ----
  bool PollRequest() override;
  bool LogStart() override;
  bool LogStop() override;
  bool LogPause() override;
  bool ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGModeChange(uint8_t ecgmode) override;
  bool SetBP(int32_t syst, int32_t diast) override;
  bool GetBP(uint16_t* syst, uint16_t* diast) override;
  bool SetFullObstruction(int32_t mode) override;
  bool ClearObstruction(int32_t mode) override;
  bool SoundOn(int32_t soundid, int32_t soundchannel) override;
  bool SoundOff(int32_t soundchannel) override;
  bool SoundVolume(int32_t volume, int32_t soundchannel) override;
  bool SetBreathRate(int32_t rate) override;
  bool PulseAuscultationGap(bool on) override;
  bool ActivateWaitingRhythm() override;
  bool Paroxysmal() override;
  bool Chestrise(bool act) override;
  bool Apnea(bool act) override;
  bool O2Enriched(bool act) override;
  bool GetSystemStatus() override;
  bool RequestButtonNames() override;
  const char* GetButtonName(int32_t index) override;
  bool ScenarioStart(int32_t n) override;
  bool ScenarioStop() override;
  bool ScenarioPause() override;
  bool ScenarioResume() override;
  bool EventButton(int32_t n) override;
  bool LogEvent(const char* text) override;
  bool CalledHelp() override;
  bool BreathChecked() override;
  bool DefibArrival() override;
  bool PerformedAbdominalThrust() override;
  bool CirculationChecked() override;
  bool AEDStatus() override;
  bool AEDRemoteScenario(int32_t s) override;
  bool AEDRemotePlayScenario() override;
  bool AEDRemotePauseScenario() override;
  bool AEDRemoteMove() override;
  bool AEDRemotePadsLoose() override;
  bool AEDRemotePadsOK() override;
  bool AEDRemoteShockable() override;
  bool AEDRemoteNonShockable() override;
  bool AEDRemoteChestLeds() override;
  bool AEDRemoteBatteryLow() override;
  bool AEDRemoteNeedsMaintenance() override;
  bool AEDRemoteShowScenario() override;
  bool AEDRemoteVolumeDown() override;
  bool AEDRemoteVolumeUp() override;
  bool GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt, int32_t* ccorrect,
                 int32_t* ctoomuch) override;
  bool SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt, int32_t ccorrect,
                 int32_t ctoomuch) override;
  bool UpdateManikinFileSystem() override;
  int32_t GetFileSystemStatus() override { return _fileSystemStatus; }

  // ---- The manikin's files. ----
  // Keeps the listed names (each cut to 29 characters, at most 40).
  void SetFileList(const std::vector<std::string>& names);
  uint32_t FileCount() const { return _fileCount; }
  const char* GetScenName(int32_t index) override;
  const char* GetLogName(int32_t index) override;
  // The index-th listed log as it is to be asked for (its listed name) and
  // stored (its stem); false when there is none or its stem is unsafe.
  bool LogFileNames(int32_t index, std::string* stem, std::string* remote);
  // The index-th listed scenario's whole listed name (false when none).
  bool ScenarioFileName(int32_t index, std::string* remote);

 protected:
  // Posts with the state lock held (records of one line stay together).
  void Post(int32_t msgid, int32_t data, int32_t timestamp, bool keepWhenPaused = false);
  void PostLog(int32_t msgid, int32_t data, int32_t timestamp);
  // Sends text (refused above 63 characters).
  bool SendText(const char* text) { return SendCommand(text, false); }
  bool SendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Two sends; true only when both went out.
  bool SendBoth(const char* first, const char* second);
  bool SendRemote(int32_t code);
  // Waits (sleeping step ms, at most tries times) until done() holds.
  template <typename Done>
  bool WaitUntil(Done done, uint32_t stepMs, uint32_t tries) {
    for (uint32_t i = 0; i < tries; ++i) {
      if (done()) return true;
      SleepMs(stepMs);
    }
    return done();
  }
  std::size_t QueuedSamples();

  std::recursive_mutex _stateLock;
  std::recursive_mutex _sendLock;
  std::mutex _sampleLock;

  // Pump.
  std::atomic<bool> _stop{false};
  std::atomic<bool> _replaying{false};
  uint8_t _lastHandPosted = 0;
  uint32_t _lastSampleTick = 0;
  uint32_t _idleStart = 0;
  std::deque<TolvaSample> _samples;

  // Clock.
  uint32_t _clockOffset = 0;
  uint8_t _handPosition = 0;
  uint32_t _handPositionTime = 0;

  // Commands and files.
  bool _pollToggle = false;
  std::atomic<int32_t> _fileSystemStatus{0};
  std::atomic<bool> _limitsReceived{false};

 private:
  void ParseCpr(const char* bytes, std::size_t length);
  void ParseLogCpr(const char* bytes, std::size_t length, int32_t t);
  void ParseStatusBlock(const char* text, std::size_t length, int32_t t);
  void ParseSystemStatus(const char* text, std::size_t length, int32_t t);
  void ParseLimits(const char* text, std::size_t length);
  void ParseButtonName(const char* text, std::size_t length, int32_t t);
  void ParseAedLine(const char* text, std::size_t length);
  void ParseAedState(const char* text, std::size_t length);
  void ParseAedOnTime(const char* text, std::size_t length);
  void ParseAedPStatus(const char* text, std::size_t length);
  void PostAed(const AedRecords& records);
  // The marker a "MAN," text names (0 for none).
  static int32_t MarkerRecord(const char* text, std::size_t length);
  void PostPulse(char location, int32_t data, int32_t t, bool fromLog);
  int32_t EcgRecordData(uint16_t rhythm, uint16_t zone, uint16_t flagWord) const;
  const char* NthFile(int32_t index, const char* mark, char (&buffer)[tolva::kNameBufferSize]);
  bool NthListed(int32_t index, const char* mark, std::string* name);
  const char* SoundPrefix(int32_t channel) const;

  int32_t _cursor = 0;
  // Live CPR stream.
  bool _tagMarker = false;
  uint8_t _tag = 0xFF;
  bool _depthExpected = false;
  TolvaSample _pending;
  // Replayed CPR stream (its state carries over from one replay to the next).
  bool _logTagMarker = false;
  uint8_t _logTag = ' ';
  bool _logDepthExpected = true;
  int32_t _logClock = 0;
  std::vector<uint8_t> _replay;
  std::size_t _replayPos = 0;

  // Status.
  uint16_t _statusWords[tolva::kStatusWords] = {};
  uint8_t _systemBytes[tolva::kSystemBytes] = {};
  std::atomic<bool> _statusValid{false};

  char _buttonNames[tolva::kButtons][tolva::kButtonNameLength + 1] = {};
  char _files[tolva::kMaxFiles][tolva::kFileNameLength + 1] = {};
  std::atomic<uint32_t> _fileCount{0};
  char _scenName[tolva::kNameBufferSize] = {};
  char _logName[tolva::kNameBufferSize] = {};
};
