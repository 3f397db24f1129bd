// The base class of every model driver: what all models share (link record,
// type text, manikin number, record queue, external ECG samples, clock,
// limits) and the table of virtual operations through which the manikin COM
// object reaches a model. A model overrides what it supports; everything
// else answers "not supported" (false, null, empty text or 0).
//
// Include no Windows header here: model decoders built on this class are
// also built natively and fed bytes under the sanitizers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ManikinData.h"

class Params;
class Thread;
class CManikinFactory;
class CVantrelManikin;

// One externally supplied ECG sample (or tag), in arrival order.
struct ExternalECG {
  int32_t data;
  int32_t ts;
  bool dataIsTag;
};

// The CPR score reply of the message-protocol manikins: 20 elements.
constexpr std::size_t kCprScoreElements = 20;
struct CprScore {
  int32_t element[kCprScoreElements];
};

constexpr std::size_t kGuidelineValues = 30;         // ints of SetLimitsEx
constexpr std::size_t kIndependentStatistics = 14;   // GetGuidelineIndependentStatistics
constexpr std::size_t kDependentStatistics = 13;     // GetGuidelineDependentStatistics
constexpr std::size_t kTypeNameSize = 20;            // 19 characters and the NUL
constexpr std::size_t kStandardSize = 40;

class Manikin {
 public:
  Manikin();
  Manikin(const Manikin&) = delete;
  Manikin& operator=(const Manikin&) = delete;

  // ---- The virtual operations, in the order of the class's design. ----
  virtual void setExternalECGData(int32_t ts, int32_t data, bool dataIsTag);
  virtual bool clearExternalECGData() { return false; }
  virtual bool GetMetric() { return _metric; }
  virtual void SetMetricConversion(bool metric);
  virtual ~Manikin();
  virtual bool Initialize(Params* params, int32_t id, bool checkVersion) = 0;
  virtual bool Terminate();
  virtual bool HandleData(uint8_t byte, int32_t unused) = 0;
  virtual void FlushExternalECG() {}
  virtual bool Send(const uint8_t* buf, uint32_t len) = 0;
  virtual const char* getType() = 0;
  virtual bool InitManikinComm(bool checkVersion) = 0;
  virtual int32_t getId() { return _id; }
  // Also numbers the records still queued: detection numbers a probe's
  // find only after its start-up has queued records of its own.
  virtual int32_t setId(int32_t id);
  virtual int32_t getPort();
  virtual bool Ping() { return false; }
  virtual bool RequestVersion() { return false; }
  virtual bool RequestOldMonitorVersion() { return false; }
  virtual bool PollRequest() { return false; }
  virtual bool PollLink() { return false; }
  virtual bool LogStart() { return false; }
  virtual bool LogStop() { return false; }
  virtual bool LogPause() { return false; }
  virtual bool LogDownloadStart() { return false; }
  virtual bool LogDownloadNext() { return false; }
  virtual bool LogDownloadCPRResults() { return false; }
  virtual bool CompSamplingOn() { return false; }
  virtual bool CompSamplingOff() { return false; }
  virtual bool VentSamplesOn() { return false; }
  virtual bool VentSamplesOff() { return false; }
  virtual bool PowerOff() { return false; }
  virtual bool PowerOn() { return false; }
  virtual bool StartMetronom(int32_t /*rate*/) { return false; }
  virtual bool StopMetronom() { return false; }
  virtual bool ECGRunning(uint8_t /*rythm*/, int32_t /*qrstype*/, int32_t /*extrasysprob*/) { return false; }
  virtual bool ECGWaiting(uint8_t /*rythm*/, int32_t /*qrstype*/, int32_t /*extrasysprob*/) { return false; }
  virtual bool ECGModeChange(uint8_t /*ecgmode*/) { return false; }
  virtual bool SetBP(int32_t /*syst*/, int32_t /*diast*/) { return false; }
  virtual bool SetPulseStrength(int32_t /*PulseNo*/, int32_t /*Strength*/) { return false; }
  virtual bool GetBP(uint16_t* /*syst*/, uint16_t* /*diast*/) { return false; }
  virtual bool SoundOn(int32_t /*soundid*/, int32_t /*soundchannel*/) { return false; }
  virtual bool SoundContinous(int32_t /*soundid*/, int32_t /*soundchannel*/) { return false; }
  virtual bool SoundOff(int32_t /*soundchannel*/) { return false; }
  virtual bool SoundVolume(int32_t /*volume*/, int32_t /*soundchannel*/) { return false; }
  virtual bool SetRightObstruction(int32_t /*intubationmode*/) { return false; }
  virtual bool SetLeftObstruction(int32_t /*intubationmode*/) { return false; }
  virtual bool SetFullObstruction(int32_t /*intubationmode*/) { return false; }
  virtual bool ClearObstruction(int32_t /*intubationmode*/) { return false; }
  virtual bool MarkEvent(int32_t /*eventtype*/) { return false; }
  virtual bool AEDStatus() { return false; }
  virtual bool AEDRemoteScenario(int32_t /*s*/) { return false; }
  virtual bool AEDRemotePlayScenario() { return false; }
  virtual bool AEDRemotePauseScenario() { return false; }
  virtual bool AEDRemoteMove() { return false; }
  virtual bool AEDRemotePadsLoose() { return false; }
  virtual bool AEDRemotePadsOK() { return false; }
  virtual bool AEDRemoteShockable() { return false; }
  virtual bool AEDRemoteNonShockable() { return false; }
  virtual bool AEDRemoteChestLeds() { return false; }
  virtual bool AEDRemoteBatteryLow() { return false; }
  virtual bool AEDRemoteNeedsMaintenance() { return false; }
  virtual bool AEDRemoteShowScenario() { return false; }
  virtual bool AEDRemoteVolumeDown() { return false; }
  virtual bool AEDRemoteVolumeUp() { return false; }
  virtual bool CalledHelp() { return false; }
  virtual bool BreathChecked() { return false; }
  virtual bool DefibArrival() { return false; }
  virtual bool PerformedAbdominalThrust() { return false; }
  virtual bool CirculationChecked() { return false; }
  virtual bool SetBreathRate(int32_t /*rate*/) { return false; }
  virtual bool SetHearthRate(int32_t /*rate*/) { return false; }
  virtual bool SetPulseRate(int32_t /*rate*/) { return false; }
  virtual bool ChangeAirwayComplex(int32_t /*BlockType*/, int32_t /*level*/) { return false; }
  virtual bool PulseAuscultationGap(bool /*on*/) { return false; }
  virtual bool Monitor_SPO2Level(int32_t /*level*/) { return false; }
  virtual bool Monitor_CO2Level(int32_t /*level*/) { return false; }
  virtual bool Monitor_TempLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_PeripheralTempLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_TO4Level(int32_t /*level*/) { return false; }
  virtual bool Monitor_TO4FRLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_FIO2Level(int32_t /*level*/) { return false; }
  virtual bool Monitor_FIN2OLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_FIAnestheticLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_ETO2Level(int32_t /*level*/) { return false; }
  virtual bool Monitor_ETN2OLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_ETAnestheticLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_COLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_CVPLevel(int32_t /*level*/) { return false; }
  virtual bool Monitor_SetCelcius(bool /*on*/) { return false; }
  virtual bool Monitor_SetMMHg(bool /*on*/) { return false; }
  virtual bool Monitor_SPO2(bool /*on*/) { return false; }
  virtual bool Monitor_CO2(bool /*on*/) { return false; }
  virtual bool Monitor_Temp(bool /*on*/) { return false; }
  virtual bool Monitor_NIBP(bool /*on*/) { return false; }
  virtual bool Monitor_ECG(bool /*on*/) { return false; }
  virtual bool Monitor_IBP(bool /*on*/) { return false; }
  virtual bool Monitor_BR(bool /*on*/) { return false; }
  virtual bool Monitor_PTemp(bool /*on*/) { return false; }
  virtual bool Monitor_TO4(bool /*on*/) { return false; }
  virtual bool Monitor_TO4FR(bool /*on*/) { return false; }
  virtual bool Monitor_HRSPO2(bool /*on*/) { return false; }
  virtual bool Monitor_CVP(bool /*on*/) { return false; }
  virtual bool Monitor_FIO2(bool /*on*/) { return false; }
  virtual bool Monitor_FIN2O(bool /*on*/) { return false; }
  virtual bool Monitor_FIAnesthetic(bool /*on*/) { return false; }
  virtual bool Monitor_ETO2(bool /*on*/) { return false; }
  virtual bool Monitor_ETN2O(bool /*on*/) { return false; }
  virtual bool Monitor_ETAnesthetic(bool /*on*/) { return false; }
  virtual bool Monitor_CO(bool /*on*/) { return false; }
  virtual bool Monitor_BeeperVolume(int32_t /*level*/) { return false; }
  virtual bool Monitor_Calibrate() { return false; }
  virtual bool Monitor_SetTime(int32_t /*hour*/, int32_t /*minute*/, int32_t /*seconds*/, bool /*start*/) { return false; }
  virtual bool ChestDrainInstalled(bool /*available*/) { return false; }
  virtual bool SetPacingCaptureLevel(int32_t /*levellow*/, int32_t /*levelhigh*/) { return false; }
  virtual bool UseExternalECG(bool use, int32_t minLevel, int32_t maxLevel);
  virtual bool GetLimits(int32_t* /*vattempt*/, int32_t* /*vcorrect*/, int32_t* /*vtoomuch*/,
                         int32_t* /*cattempt*/, int32_t* /*ccorrect*/, int32_t* /*ctoomuch*/) { return false; }
  virtual bool SetLimits(int32_t /*vattempt*/, int32_t /*vcorrect*/, int32_t /*vtoomuch*/,
                         int32_t /*cattempt*/, int32_t /*ccorrect*/, int32_t /*ctoomuch*/) { return false; }
  virtual const char* GetStandard();
  // values: the 30 guideline ints in the COM method's order.
  virtual bool SetLimitsEx(const int32_t* /*values*/, bool /*useRelativeDepth*/, bool /*isOfficial*/,
                           const char* /*guidelineID*/) { return false; }
  virtual bool GetLimitsEx(int32_t* const* /*values*/, bool* /*useRelativeDepth*/, bool* /*isOfficial*/,
                           char* /*guidelineID*/) { return false; }
  virtual bool SetCprProtocolType(uint8_t /*protocolType*/) { return false; }
  virtual bool SetTrainingMode(uint8_t /*mode*/) { return false; }
  virtual bool EnableCO2Out(bool /*on*/) { return false; }
  virtual bool CalibrateBPCuff() { return false; }
  virtual bool EnterLungValveCalibration() { return false; }
  virtual bool SaveLungValveCalibration() { return false; }
  virtual bool CancelLungValveCalibration() { return false; }
  virtual bool LeftLungUpCalib() { return false; }
  virtual bool LeftLungDownCalib() { return false; }
  virtual bool RightLungUpCalib() { return false; }
  virtual bool RightLungDownCalib() { return false; }
  virtual void ReStartTimeStamp();
  virtual void PauseTimeStamp();
  virtual void ContinueTimeStamp();
  virtual void OnNoData();
  virtual bool Breathing(int32_t /*direction*/) { return false; }
  virtual bool ActivateWaitingRhythm() { return false; }
  virtual bool Paroxysmal() { return false; }
  virtual bool Chestrise(bool /*act*/) { return false; }
  virtual bool Apnea(bool /*act*/) { return false; }
  virtual bool GetSystemStatus() { return false; }
  virtual const char* GetScenName(int32_t /*index*/) { return nullptr; }
  virtual const char* GetLogName(int32_t /*index*/) { return nullptr; }
  virtual bool GetLogFile(int32_t /*fileNo*/) { return false; }
  virtual bool PutScenarioFile() { return false; }
  virtual bool ReadFileList() { return false; }
  virtual bool DeleteScenarioFile(int32_t /*fileNo*/) { return false; }
  virtual bool UpdateManikinFileSystem() { return false; }
  virtual int32_t GetFileSystemStatus() { return 0; }
  virtual bool RequestButtonNames() { return false; }
  virtual const char* GetButtonName(int32_t /*index*/) { return nullptr; }
  virtual bool ScenarioStart(int32_t /*sno*/) { return false; }
  virtual bool ScenarioStop() { return false; }
  virtual bool ScenarioPause() { return false; }
  virtual bool ScenarioResume() { return false; }
  virtual bool O2Enriched(bool /*act*/) { return false; }
  virtual bool EventButton(int32_t /*butNo*/) { return false; }
  virtual bool LogEvent(const char* /*text*/) { return false; }
  virtual bool SetLogTime(bool /*pause*/, int32_t /*seconds*/) { return false; }
  virtual bool Monitor_Variation(bool /*on*/) { return false; }
  virtual bool Monitor_MakeNBPMeasurement() { return false; }
  virtual bool Monitor_CanDisplaySPO2(bool /*on*/) { return false; }
  virtual const char* GetIpAddress() { return ""; }
  virtual const char* GetManikinUserDefinedName() { return ""; }  // UTF-8
  virtual const char* getVariant() { return ""; }                 // UTF-8
  virtual bool GetCPRScore(CprScore* /*score*/) { return false; }
  virtual bool GetGuidelineIndependentStatistics(int32_t* /*values14*/) { return false; }
  virtual bool GetGuidelineDependentStatistics(int32_t* /*values13*/) { return false; }

  // Ends a blocking read of a link that is not a serial port (a USB pipe),
  // so that a stopping process loop can leave; called by Params::Terminate.
  virtual void StopLink() {}

  // ---- Non-virtual operations. ----
  // The only producer of records (see ManikinData.h for the rules).
  void AddData(int32_t msgid, int32_t data, int32_t timestamp, bool fromlog, bool keepWhenPaused);
  // Start, or restart, the process loop of the manikin's link record.
  bool StartComm(bool keepTimestamp);
  // Bind the link again after its port came back and restart the loop;
  // true when the link came back and its loop runs.
  bool Reconnect();
  bool GetDebugMode() const { return _debug; }
  void setLastReadTime();
  void SetProducerFactory(CManikinFactory* factory) { _producerFactory = factory; }
  CManikinFactory* GetProducerFactory() const { return _producerFactory; }
  void SetComObject(CVantrelManikin* object) { _comObject = object; }
  CVantrelManikin* GetComObject() const { return _comObject; }
  Params* GetParams() const { return _parameters; }
  uint32_t GetLastReadTime() const { return _lastReadTime; }

  // Record queue access for the record export: take the front record.
  // Returns false when the queue is empty. Holds gSemReadMDlist for one
  // record only.
  bool PopRecord(ManikinData* out);
  uint32_t PendingCount() const;

  // Copies a type text reported by a device into _typeName, truncated to fit.
  void SetTypeName(const char* text);

 protected:
  bool _metric = true;
  Params* _parameters = nullptr;
  char _typeName[kTypeNameSize] = {};
  int32_t _id = 0;
  std::deque<ManikinData> _dataQueue;  // guarded by gSemReadMDlist
  uint32_t _pendingCount = 0;          // guarded by gSemReadMDlist
  std::vector<ExternalECG> _externalECG;
  std::recursive_mutex _externalECGLock;
  bool _useExternalECG = false;
  std::unique_ptr<Thread> _processThread;
  CManikinFactory* _producerFactory = nullptr;
  CVantrelManikin* _comObject = nullptr;  // not owned
  bool _debug = false;
  std::atomic<bool> _timestampPaused{false};
  uint32_t _lastReadTime = 0;
  int32_t _ctflm = 0, _cattempt = 0, _ccorrect = 0, _ctoomuch = 0;
  int32_t _vtflm = 0, _vattempt = 0, _vcorrect = 0, _vtoomuch = 0;
  char _standard[kStandardSize] = {};
  std::atomic<int32_t> _timestamp{0};
  bool _compSampling = false;

  friend class ManikinTestAccess;
};
