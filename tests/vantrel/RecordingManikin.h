// A model that records every request it is asked for, with its arguments,
// and answers with a result the test chooses; for the tests of the manikin
// COM object, which must reach each operation with the right conversions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestManikin.h"

// Fills in the model's operations so that each leaves a line in calls. The simple signatures are
// generated by the macros below, and the name in the recorded line is the method's own, so it
// can't drift from it. Operations with outputs, texts or mixed arguments are written by hand. A
// test sets the public fields first, makes its call through the COM object, then compares calls or
// LastCall(); it clears calls itself when it wants to count from zero.
class RecordingManikin : public TestManikin {
 public:
  RecordingManikin() : TestManikin("RECORDER") {}

  // What every request answers.
  bool result = true;
  // Texts of the text queries (null allowed where a model may return null).
  const char* typeText = "RECORDER";
  // The text fields are plain pointers that the model doesn't own. A test must keep the text alive
  // until the last query; string literals do.
  const char* standardText = "Unknown standard/algoritm";
  // An address in text form that is only handed back; nothing here connects to it.
  const char* ipText = "10.0.0.7";
  const char* userNameText = "";
  const char* variantText = "";
  // Wider than the short the COM object reports, so a test can set 0x10006 and see what becomes of
  // the upper bits.
  int32_t port = 0;
  int32_t fileSystemStatus = 0;
  // What the out-parameter queries write when they answer true.
  uint16_t bpSyst = 0, bpDiast = 0;
  // In the order of GetLimits' parameters: the three v values, then the three c values.
  int32_t limits[6] = {};
  // Copied out as a whole by GetCPRScore, but only when result is true.
  CprScore cpr{};
  // Zero until a test fills it, as is the array below. Their sizes set how many values the two
  // statistics queries copy.
  int32_t independent[kIndependentStatistics] = {};
  int32_t dependent[kDependentStatistics] = {};
  // The name lists (scenario files, log files, event buttons).
  std::vector<std::string> scenNames, logNames, buttonNames;
  // Kept apart from result, so that changing the general answer leaves ReadFileList alone.
  bool fileListResult = true;

  // Every call so far, as "Name(arg,arg)", booleans as true/false.
  std::vector<std::string> calls;
  // The last text LogEvent received, byte for byte.
  std::string lastLogEvent;
  // The element 0 of the CprScore the COM object handed in.
  int32_t cprPreset = 0;
  // The values GetBP found preset in its two pointers.
  uint16_t bpPresetSyst = 0, bpPresetDiast = 0;

  // Gives an empty string when nothing was called, so a comparison fails cleanly instead of
  // reading the back of an empty vector.
  std::string LastCall() const { return calls.empty() ? std::string() : calls.back(); }

  // ---- Operations with arguments of their own shapes. ----
  void setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) override;
  // Unlike setExternalECGData above, this one returns a boolean and so follows result.
  bool clearExternalECGData() override { return Note("clearExternalECGData", {}); }
  bool GetMetric() override;
  void SetMetricConversion(bool metric) override;
  bool Terminate() override;
  const char* getType() override;
  int32_t getPort() override;
  bool ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGModeChange(uint8_t ecgmode) override;
  bool GetBP(uint16_t* syst, uint16_t* diast) override;
  bool UseExternalECG(bool use, int32_t minLevel, int32_t maxLevel) override;
  // The pointers work in both directions: the values found there are recorded, then replaced when
  // the answer is true.
  bool GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                 int32_t* ccorrect, int32_t* ctoomuch) override;
  const char* GetStandard() override;
  bool SetLimitsEx(const int32_t* values, bool useRelativeDepth, bool isOfficial,
                   const char* guidelineID) override;
  // values is an array of kGuidelineValues pointers, each to a variable of the caller, so the
  // outputs needn't lie next to each other.
  bool GetLimitsEx(int32_t* const* values, bool* useRelativeDepth, bool* isOfficial,
                   char* guidelineID) override;
  bool SetCprProtocolType(uint8_t protocolType) override;
  bool SetTrainingMode(uint8_t mode) override;
  // This and the next two return nothing, so only the recorded line tells a test that they ran.
  void ReStartTimeStamp() override { Note("ReStartTimeStamp", {}); }
  void PauseTimeStamp() override { Note("PauseTimeStamp", {}); }
  void ContinueTimeStamp() override { Note("ContinueTimeStamp", {}); }
  // The three name queries record the index and return null outside their list. They ignore
  // result.
  const char* GetScenName(int32_t index) override;
  const char* GetLogName(int32_t index) override;
  const char* GetButtonName(int32_t index) override;
  bool ReadFileList() override;
  int32_t GetFileSystemStatus() override;
  bool LogEvent(const char* text) override;
  const char* GetIpAddress() override;
  const char* GetManikinUserDefinedName() override;
  const char* getVariant() override;
  bool GetCPRScore(CprScore* score) override;
  bool GetGuidelineIndependentStatistics(int32_t* values14) override;
  bool GetGuidelineDependentStatistics(int32_t* values13) override;

  // ---- Operations that follow the plain rule: ints and booleans in. ----
#define ORL_RECORD0(name) \
  bool name() override { return Note(#name, {}); }
// #name turns the macro argument into the recorded text, so ORL_RECORD_INT(Breathing) called with
// 1118 records Breathing(1118). The override keyword makes the build fail if the base class has no
// such method.
#define ORL_RECORD_INT(name) \
  bool name(int32_t a) override { return Note(#name, {Int(a)}); }
// Both values are recorded in parameter order, so exchanged arguments show: SetBP(120,80) against
// SetBP(80,120).
#define ORL_RECORD_INT2(name) \
  bool name(int32_t a, int32_t b) override { return Note(#name, {Int(a), Int(b)}); }
// Takes a C++ bool, so by this point the COM object has already decided what its automation
// boolean means.
#define ORL_RECORD_BOOL(name) \
  bool name(bool a) override { return Note(#name, {Bool(a)}); }
  // A plain operation added to the base class needs one line here, with the macro that fits its
  // parameters. The macros are undefined after the list so that they don't leak into files that
  // include this header.
  ORL_RECORD0(Ping)
  ORL_RECORD0(RequestVersion)
  ORL_RECORD0(RequestOldMonitorVersion)
  ORL_RECORD0(PollRequest)
  ORL_RECORD0(LogStart)
  ORL_RECORD0(LogStop)
  ORL_RECORD0(LogPause)
  ORL_RECORD0(LogDownloadStart)
  ORL_RECORD0(LogDownloadCPRResults)
  ORL_RECORD0(CompSamplingOn)
  ORL_RECORD0(CompSamplingOff)
  ORL_RECORD0(VentSamplesOn)
  ORL_RECORD0(VentSamplesOff)
  ORL_RECORD0(PowerOff)
  ORL_RECORD0(PowerOn)
  ORL_RECORD_INT(StartMetronom)
  ORL_RECORD0(StopMetronom)
  ORL_RECORD_INT2(SetBP)
  ORL_RECORD_INT2(SetPulseStrength)
  ORL_RECORD_INT2(SoundOn)
  ORL_RECORD_INT2(SoundContinous)
  ORL_RECORD_INT(SoundOff)
  ORL_RECORD_INT2(SoundVolume)
  ORL_RECORD_INT(SetRightObstruction)
  ORL_RECORD_INT(SetLeftObstruction)
  ORL_RECORD_INT(SetFullObstruction)
  ORL_RECORD_INT(ClearObstruction)
  ORL_RECORD_INT(MarkEvent)
  ORL_RECORD0(AEDStatus)
  ORL_RECORD_INT(AEDRemoteScenario)
  ORL_RECORD0(AEDRemotePlayScenario)
  ORL_RECORD0(AEDRemotePauseScenario)
  ORL_RECORD0(AEDRemoteMove)
  ORL_RECORD0(AEDRemotePadsLoose)
  ORL_RECORD0(AEDRemotePadsOK)
  ORL_RECORD0(AEDRemoteShockable)
  ORL_RECORD0(AEDRemoteNonShockable)
  ORL_RECORD0(AEDRemoteChestLeds)
  ORL_RECORD0(AEDRemoteBatteryLow)
  ORL_RECORD0(AEDRemoteNeedsMaintenance)
  ORL_RECORD0(AEDRemoteShowScenario)
  ORL_RECORD0(AEDRemoteVolumeDown)
  ORL_RECORD0(AEDRemoteVolumeUp)
  ORL_RECORD0(CalledHelp)
  ORL_RECORD0(BreathChecked)
  ORL_RECORD0(DefibArrival)
  ORL_RECORD0(PerformedAbdominalThrust)
  ORL_RECORD0(CirculationChecked)
  ORL_RECORD_INT(SetBreathRate)
  ORL_RECORD_INT(SetHearthRate)
  ORL_RECORD_INT(SetPulseRate)
  ORL_RECORD_INT2(ChangeAirwayComplex)
  ORL_RECORD_BOOL(PulseAuscultationGap)
  ORL_RECORD_INT(Monitor_SPO2Level)
  ORL_RECORD_INT(Monitor_CO2Level)
  ORL_RECORD_INT(Monitor_TempLevel)
  ORL_RECORD_INT(Monitor_PeripheralTempLevel)
  ORL_RECORD_INT(Monitor_TO4Level)
  ORL_RECORD_INT(Monitor_TO4FRLevel)
  ORL_RECORD_INT(Monitor_FIO2Level)
  ORL_RECORD_INT(Monitor_FIN2OLevel)
  ORL_RECORD_INT(Monitor_FIAnestheticLevel)
  ORL_RECORD_INT(Monitor_ETO2Level)
  ORL_RECORD_INT(Monitor_ETN2OLevel)
  ORL_RECORD_INT(Monitor_ETAnestheticLevel)
  ORL_RECORD_INT(Monitor_COLevel)
  ORL_RECORD_INT(Monitor_CVPLevel)
  ORL_RECORD_BOOL(Monitor_SetCelcius)
  ORL_RECORD_BOOL(Monitor_SetMMHg)
  ORL_RECORD_BOOL(Monitor_SPO2)
  ORL_RECORD_BOOL(Monitor_CO2)
  ORL_RECORD_BOOL(Monitor_Temp)
  ORL_RECORD_BOOL(Monitor_NIBP)
  ORL_RECORD_BOOL(Monitor_ECG)
  ORL_RECORD_BOOL(Monitor_IBP)
  ORL_RECORD_BOOL(Monitor_BR)
  ORL_RECORD_BOOL(Monitor_PTemp)
  ORL_RECORD_BOOL(Monitor_TO4)
  ORL_RECORD_BOOL(Monitor_TO4FR)
  ORL_RECORD_BOOL(Monitor_HRSPO2)
  ORL_RECORD_BOOL(Monitor_CVP)
  ORL_RECORD_BOOL(Monitor_FIO2)
  ORL_RECORD_BOOL(Monitor_FIN2O)
  ORL_RECORD_BOOL(Monitor_FIAnesthetic)
  ORL_RECORD_BOOL(Monitor_ETO2)
  ORL_RECORD_BOOL(Monitor_ETN2O)
  ORL_RECORD_BOOL(Monitor_ETAnesthetic)
  ORL_RECORD_BOOL(Monitor_CO)
  ORL_RECORD_INT(Monitor_BeeperVolume)
  ORL_RECORD0(Monitor_Calibrate)
  bool Monitor_SetTime(int32_t hour, int32_t minute, int32_t seconds, bool start) override {
    // Three numbers and a flag fit none of the macros, so the line is built by hand:
    // Monitor_SetTime(13,45,30,true).
    return Note("Monitor_SetTime", {Int(hour), Int(minute), Int(seconds), Bool(start)});
  }
  ORL_RECORD_BOOL(ChestDrainInstalled)
  ORL_RECORD_INT2(SetPacingCaptureLevel)
  bool SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt, int32_t ccorrect,
                 int32_t ctoomuch) override {
    // Uses the same format as GetLimits, though here the values come in directly and nothing is
    // written back.
    return Note("SetLimits",
                {Int(vattempt), Int(vcorrect), Int(vtoomuch), Int(cattempt), Int(ccorrect), Int(ctoomuch)});
  }
  ORL_RECORD_BOOL(EnableCO2Out)
  ORL_RECORD0(CalibrateBPCuff)
  ORL_RECORD0(EnterLungValveCalibration)
  ORL_RECORD0(SaveLungValveCalibration)
  ORL_RECORD0(CancelLungValveCalibration)
  ORL_RECORD0(LeftLungUpCalib)
  ORL_RECORD0(LeftLungDownCalib)
  ORL_RECORD0(RightLungUpCalib)
  ORL_RECORD0(RightLungDownCalib)
  ORL_RECORD_INT(Breathing)
  ORL_RECORD0(ActivateWaitingRhythm)
  ORL_RECORD0(Paroxysmal)
  ORL_RECORD_BOOL(Chestrise)
  ORL_RECORD_BOOL(Apnea)
  ORL_RECORD0(GetSystemStatus)
  ORL_RECORD_INT(GetLogFile)
  ORL_RECORD0(PutScenarioFile)
  ORL_RECORD_INT(DeleteScenarioFile)
  ORL_RECORD0(UpdateManikinFileSystem)
  ORL_RECORD0(RequestButtonNames)
  ORL_RECORD_INT(ScenarioStart)
  ORL_RECORD0(ScenarioStop)
  ORL_RECORD0(ScenarioPause)
  ORL_RECORD0(ScenarioResume)
  ORL_RECORD_BOOL(O2Enriched)
  ORL_RECORD_INT(EventButton)
  bool SetLogTime(bool pause, int32_t seconds) override {
    // The flag comes first, as in the signature, giving SetLogTime(true,90).
    return Note("SetLogTime", {Bool(pause), Int(seconds)});
  }
  ORL_RECORD_BOOL(Monitor_Variation)
  ORL_RECORD0(Monitor_MakeNBPMeasurement)
  ORL_RECORD_BOOL(Monitor_CanDisplaySPO2)
#undef ORL_RECORD0
#undef ORL_RECORD_INT
#undef ORL_RECORD_INT2
#undef ORL_RECORD_BOOL

  static std::string Int(int64_t v) { return std::to_string(v); }
  // Spelled in lower case, unlike the True and False that the tests expect from a variant's text.
  static std::string Bool(bool v) { return v ? "true" : "false"; }

 private:
  // Private, so a derived model that overrides an operation, as one lifetime test does, can't
  // record through it.
  bool Note(const char* name, const std::vector<std::string>& args);
  // op is the name to record; names is the list to look in.
  const char* NameAt(const char* op, const std::vector<std::string>& names, int32_t index);
};
