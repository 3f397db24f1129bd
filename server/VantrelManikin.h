// The manikin COM object: coclass VantrelManikin, interface IVantrelManikin.
// getManikin makes one for each call and hands it the Manikin it drives;
// every method converts its automation arguments, calls the same-named
// operation of the Manikin and converts the result back (false from a model
// that does not support the request shows as VARIANT_FALSE in ret).
//
// Lifetime: the object never owns its Manikin. The factory owns the
// manikins and may delete one (a new detection, the factory's release)
// while objects handed out earlier still live, and getManikin makes a new
// object on every call, so one Manikin may have several objects, some
// already released by their clients. They reach the Manikin through one
// shared ManikinLink: the factory makes a link per Manikin, passes it to
// every Create for that Manikin, and calls link->Detach() before it deletes
// the Manikin. Every method holds the link's lock while it uses the
// Manikin and Detach() takes the same lock, so once Detach() returns no
// call is still inside the Manikin, and later calls of every object answer
// as for "no manikin". The link lives as long as its last holder.
//
// Out parameters: [out] texts, arrays and numbers are set (null, 0) on
// every path; a null pointer where a result must go gives E_POINTER.
// The deprecated record and name methods take their array [in, out]: by
// COM's rules they free the array the caller passed in and store the new
// one (or null) in its place; the Ex forms take it [out] and free nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Object.h"
#include "server/TypeLibrary.h"

class Manikin;

// The guideline text GetLimitsEx hands a model to fill, NUL included.
constexpr std::size_t kGuidelineIdSize = 64;

class ManikinLink {
 public:
  explicit ManikinLink(Manikin* manikin);
  ManikinLink(const ManikinLink&) = delete;
  ManikinLink& operator=(const ManikinLink&) = delete;

  // Forgets the Manikin, waiting for a method call that uses it to end.
  void Detach();
  bool Attached();
  // Holds the lock of a method call, so the link under it is not stopped
  // or rebound meanwhile.
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(_lock); }

 private:
  friend class CVantrelManikin;
  std::recursive_mutex _lock;  // held by every method while it uses _manikin
  Manikin* _manikin;           // not owned; null once detached
};

class CVantrelManikin : public com::ObjectRoot,
                        public com::DispatchImpl<IVantrelManikin>,
                        public com::ConnectionPointContainer {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::Entry<CVantrelManikin, IVantrelManikin>(),
      com::Entry<CVantrelManikin, IVantrelManikin, IDispatch>(),
      com::Entry<CVantrelManikin, IConnectionPointContainer>()};

  // A new object driving the link's Manikin (a null link: no manikin),
  // with one reference for the caller in *out.
  static HRESULT Create(std::shared_ptr<ManikinLink> link, IVantrelManikin** out);

  explicit CVantrelManikin(std::shared_ptr<ManikinLink> link);

  // ---- IVantrelManikin, in interface order. ----
  STDMETHODIMP LogStart(VARIANT_BOOL* ret) override;
  STDMETHODIMP LogPause(VARIANT_BOOL* ret) override;
  STDMETHODIMP LogStop(VARIANT_BOOL* ret) override;
  STDMETHODIMP Ping(VARIANT_BOOL* ret) override;
  STDMETHODIMP RequestVersion(VARIANT_BOOL* ret) override;
  STDMETHODIMP CompSamplingOn(VARIANT_BOOL* ret) override;
  STDMETHODIMP CompSamplingOff(VARIANT_BOOL* ret) override;
  STDMETHODIMP PowerOff(VARIANT_BOOL* ret) override;
  STDMETHODIMP PowerOn(VARIANT_BOOL* ret) override;
  STDMETHODIMP VentSamplesOn(VARIANT_BOOL* ret) override;
  STDMETHODIMP VentSamplesOff(VARIANT_BOOL* ret) override;
  STDMETHODIMP PollRequest(VARIANT_BOOL* ret) override;
  STDMETHODIMP Terminate() override;
  STDMETHODIMP getType(BSTR* type) override;
  STDMETHODIMP LogDownloadStart(VARIANT_BOOL* ret) override;
  STDMETHODIMP LogDownloadCPRResults(VARIANT_BOOL* ret) override;
  STDMETHODIMP StartMetronom(int rate, VARIANT_BOOL* ret) override;
  STDMETHODIMP StopMetronom(VARIANT_BOOL* ret) override;
  STDMETHODIMP SoundOn(int soundid, int soundchannel, VARIANT_BOOL* ret) override;
  STDMETHODIMP SoundContinous(int soundid, int soundchannel, VARIANT_BOOL* ret) override;
  STDMETHODIMP SoundOff(int soundchannel, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetRightObstruction(int intubationmode, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetLeftObstruction(int intubationmode, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetFullObstruction(int intubationmode, VARIANT_BOOL* ret) override;
  STDMETHODIMP ClearObstruction(int intubationmode, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetMetricConversion(VARIANT_BOOL conversion) override;
  STDMETHODIMP GetMetric(VARIANT_BOOL* ret) override;
  STDMETHODIMP getManikinDatas(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP MarkEvent(int eventtype, VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDStatus(VARIANT_BOOL* ret) override;
  STDMETHODIMP getPort(short* iPort) override;
  STDMETHODIMP ECGRunning(unsigned char rythm, int qrstype, int extrasysprob,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP ECGWaiting(unsigned char rythm, int qrstype, int extrasysprob,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP ECGModeChange(unsigned char ecgmode, VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteScenario(int s, VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemotePlayScenario(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemotePauseScenario(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteMove(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemotePadsLoose(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemotePadsOK(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteShockable(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteNonShockable(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteChestLeds(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteBatteryLow(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteNeedsMaintenance(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteShowScenario(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteVolumeDown(VARIANT_BOOL* ret) override;
  STDMETHODIMP AEDRemoteVolumeUp(VARIANT_BOOL* ret) override;
  STDMETHODIMP ReStartTimeStamp() override;
  STDMETHODIMP PauseTimeStamp() override;
  STDMETHODIMP ContinueTimeStamp() override;
  STDMETHODIMP CalledHelp(VARIANT_BOOL* ret) override;
  STDMETHODIMP BreathChecked(VARIANT_BOOL* ret) override;
  STDMETHODIMP DefibArrival(VARIANT_BOOL* ret) override;
  STDMETHODIMP PerformedAbdominalThrust(VARIANT_BOOL* ret) override;
  STDMETHODIMP SetLimits(int vattempt, int vcorrect, int vtoomuch, int cattempt, int ccorrect,
      int ctoomuch, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetLimits(int* vattempt, int* vcorrect, int* vtoomuch, int* cattempt, int* ccorrect,
      int* ctoomuch, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetStandard(BSTR* standard) override;
  STDMETHODIMP SetDebug(VARIANT_BOOL on) override;
  STDMETHODIMP GetDebugMode(VARIANT_BOOL* retval) override;
  STDMETHODIMP SetBP(int syst, int diast, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetBP(int* syst, int* diast, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetBreathRate(int rate, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetHearthRate(int rate, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetPulseRate(int rate, VARIANT_BOOL* ret) override;
  STDMETHODIMP ChangeAirwayComplex(int BlockType, int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP PulseAuscultationGap(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_SPO2Level(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CO2Level(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_TempLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_PeripheralTempLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_TO4Level(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_TO4FRLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIO2Level(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIN2OLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIAnestheticLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETO2Level(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETN2OLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETAnestheticLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_COLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CVPLevel(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_SetCelcius(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_SetMMHg(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_SPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_Temp(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_NIBP(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ECG(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_IBP(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_BR(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_PTemp(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_TO4(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_TO4FR(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_HRSPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CVP(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIN2O(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_FIAnesthetic(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETN2O(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_ETAnesthetic(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CO(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_Calibrate(VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_SetTime(int hour, int minute, int seconds, VARIANT_BOOL start,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP SoundVolume(int volume, int soundchannel, VARIANT_BOOL* ret) override;
  STDMETHODIMP ChestDrainInstalled(VARIANT_BOOL available, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetPacingCaptureLevel(int levellow, int levelhigh, VARIANT_BOOL* ret) override;
  STDMETHODIMP UseExternalECG(VARIANT_BOOL use, int minLevel, int maxLevel,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP setExternalECGData(LONG ts, int data, VARIANT_BOOL dataIsTag,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_BeeperVolume(int level, VARIANT_BOOL* ret) override;
  STDMETHODIMP clearExternalECGData(VARIANT_BOOL* ret) override;
  STDMETHODIMP Breathing(int direction, VARIANT_BOOL* ret) override;
  STDMETHODIMP EnableCO2Out(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP ActivateWaitingRhythm(VARIANT_BOOL* ret) override;
  STDMETHODIMP Paroxysmal(VARIANT_BOOL* ret) override;
  STDMETHODIMP Chestrise(VARIANT_BOOL act, VARIANT_BOOL* ret) override;
  STDMETHODIMP Apnea(VARIANT_BOOL act, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetSystemStatus(VARIANT_BOOL* ret) override;
  STDMETHODIMP GetScenNames(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetLogNames(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetLogFile(int fileNo, VARIANT_BOOL* ret) override;
  STDMETHODIMP PutScenarioFile(VARIANT_BOOL* ret) override;
  STDMETHODIMP DeleteScenarioFile(int fileNo, VARIANT_BOOL* ret) override;
  STDMETHODIMP UpdateManikinFileSystem(VARIANT_BOOL* ret) override;
  STDMETHODIMP SetPulseStrength(int PulseNo, int Strength, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetFileSystemStatus(int* status) override;
  STDMETHODIMP RequestButtonNames(VARIANT_BOOL* ret) override;
  STDMETHODIMP GetButtonNames(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP ScenarioStart(int sno, VARIANT_BOOL* ret) override;
  STDMETHODIMP ScenarioStop(VARIANT_BOOL* ret) override;
  STDMETHODIMP ScenarioPause(VARIANT_BOOL* ret) override;
  STDMETHODIMP ScenarioResume(VARIANT_BOOL* ret) override;
  STDMETHODIMP O2Enriched(VARIANT_BOOL act, VARIANT_BOOL* ret) override;
  STDMETHODIMP EventButton(int butNo, VARIANT_BOOL* ret) override;
  STDMETHODIMP LogEvent(VARIANT val) override;
  STDMETHODIMP CalibrateBPCuff(VARIANT_BOOL* ret) override;
  STDMETHODIMP EnterLungValveCalibration(VARIANT_BOOL* ret) override;
  STDMETHODIMP SaveLungValveCalibration(VARIANT_BOOL* ret) override;
  STDMETHODIMP CancelLungValveCalibration(VARIANT_BOOL* ret) override;
  STDMETHODIMP LeftLungUpCalib(VARIANT_BOOL* ret) override;
  STDMETHODIMP LeftLungDownCalib(VARIANT_BOOL* ret) override;
  STDMETHODIMP RightLungUpCalib(VARIANT_BOOL* ret) override;
  STDMETHODIMP RightLungDownCalib(VARIANT_BOOL* ret) override;
  STDMETHODIMP SetLogTime(VARIANT_BOOL pause, int seconds, VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_Variation(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP RequestOldMonitorVersion(VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_MakeNBPMeasurement(VARIANT_BOOL* ret) override;
  STDMETHODIMP Monitor_CanDisplaySPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) override;
  STDMETHODIMP CirculationChecked(VARIANT_BOOL* ret) override;
  STDMETHODIMP getManikinDatasEx(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetScenNamesEx(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetLogNamesEx(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetButtonNamesEx(SAFEARRAY** ppSA, LONG* size) override;
  STDMETHODIMP GetIpAddress(BSTR* ipAddress) override;
  STDMETHODIMP GetManikinUserDefinedName(BSTR* userDefinedName) override;
  STDMETHODIMP GetCPRScore(int* cpr_score, int* comp_score, int* vent_score, int* flowFractionScore,
      int* flowFractionPerc, VARIANT_BOOL* scoringModeAED, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetLimitsEx(int vent_attempt_level, int vent_adequate_level,
      int vent_excessive_level, int vent_inflation_time_min, int vent_inflation_time_max,
      int vent_rate_low_cpr, int vent_rate_high_cpr, int vent_rate_low_cpr_two_rescuer,
      int vent_rate_high_cpr_two_rescuer, int vent_rate_low_vents_only,
      int vent_rate_high_vents_only, int vent_inactivity_timeout, int num_vents_in_cycle,
      int depth_limit_for_incomplete_release, int force_limit_for_incomplete_release,
      int attempt_depth, int lower_comp_depth, int upper_comp_depth, int min_comp_rate,
      int max_comp_rate, int num_comps_in_cycle, int num_comps_in_cycle_two_rescuer,
      int min_accepted_flowtime_percentage_comps_only, int min_accepted_flowtime_percentage_cpr,
      int min_accepted_flowtime_percentage_cpr_two_rescuer, int comp_inactivity_level0_timeout,
      int comp_inactivity_level0_timeout_w_vents, int comp_inactivity_level1_timeout,
      int comp_inactivity_level2_timeout, int comp_inactivity_level3_timeout,
      VARIANT_BOOL useRelativeDepth, VARIANT_BOOL isOfficial, BSTR guidelineID,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP GetLimitsEx(int* vent_attempt_level, int* vent_adequate_level,
      int* vent_excessive_level, int* vent_inflation_time_min, int* vent_inflation_time_max,
      int* vent_rate_low_cpr, int* vent_rate_high_cpr, int* vent_rate_low_cpr_two_rescuer,
      int* vent_rate_high_cpr_two_rescuer, int* vent_rate_low_vents_only,
      int* vent_rate_high_vents_only, int* vent_inactivity_timeout, int* num_vents_in_cycle,
      int* depth_limit_for_incomplete_release, int* force_limit_for_incomplete_release,
      int* attempt_depth, int* lower_comp_depth, int* upper_comp_depth, int* min_comp_rate,
      int* max_comp_rate, int* num_comps_in_cycle, int* num_comps_in_cycle_two_rescuer,
      int* min_accepted_flowtime_percentage_comps_only, int* min_accepted_flowtime_percentage_cpr,
      int* min_accepted_flowtime_percentage_cpr_two_rescuer, int* comp_inactivity_level0_timeout,
      int* comp_inactivity_level0_timeout_w_vents, int* comp_inactivity_level1_timeout,
      int* comp_inactivity_level2_timeout, int* comp_inactivity_level3_timeout,
      VARIANT_BOOL* useRelativeDepth, VARIANT_BOOL* isOfficial, BSTR* guidelineID,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP SetCprProtocolType(unsigned char protocolType, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetTrainingMode(unsigned char mode, VARIANT_BOOL* ret) override;
  STDMETHODIMP GetGuidelineIndependentStatistics(int* sessionDurationInSeconds, int* numCompsTotal,
      int* numCompCycles, int* sessionCompInactivityNumPeriods, int* averageCompDepth,
      int* avarageReleaseDepth, int* averageCompRate, int* percentGoodHandpos,
      int* totalCompInactivityTime, int* averageCompInactivityTime, int* numVentsTotal,
      int* numVentCycles, int* averageVentilationVolume, int* averageVentilationRate,
      VARIANT_BOOL* ret) override;
  STDMETHODIMP GetGuidelineDependentStatistics(int* depthAdequatePerformance,
      int* correctReleasePerformance, int* compRateOKPerformance, int* compRateLowPerformance,
      int* volumeAdequatePerformance, int* volumeInsufficientPerformance,
      int* ventRateOKOngoingCompsPerformance, int* ventRateHighOngoingCompsPerformance,
      int* ventRateOKVentsOnlyPerformance, int* ventRateHighVentsOnlyPerformance,
      int* ventCorrectInflationTimePerformance, int* ventTooFastInflationTimePerformance,
      int* strokeLengthAdequatePerformance, VARIANT_BOOL* ret) override;
  STDMETHODIMP getVariant(BSTR* variant) override;

 protected:
  // Late-bound calls of the dispids that the type information cannot call:
  // the SAFEARRAY(ManikinData)* methods, and the [in, out] int* methods and
  // the name lists as scripts call them (VT_BYREF|VT_VARIANT).
  bool InvokeByHand(com::DispCall& call, HRESULT& hr) override;

 private:
  HRESULT InvokeArray(const com::DispCall& call, VARTYPE arrayType,
                      HRESULT (STDMETHODCALLTYPE IVantrelManikin::*method)(SAFEARRAY**, LONG*));
  HRESULT InvokeCPRScore(const com::DispCall& call);
  HRESULT InvokeLimitsEx(const com::DispCall& call);

  struct NameList;
  enum class TextCoding { Ansi, Utf8 };

  // The plain rule: ret := whether the operation, given args, returned true.
  template <typename... P, typename... A>
  HRESULT Request(VARIANT_BOOL* ret, bool (Manikin::*op)(P...), A... args);
  // An operation without ret, whose result (if any) is dropped.
  template <typename R>
  HRESULT Action(R (Manikin::*op)());
  HRESULT Text(BSTR* out, const char* (Manikin::*op)(), TextCoding coding);
  HRESULT Names(SAFEARRAY** ppSA, LONG* size, const NameList& list);
  HRESULT Statistics(VARIANT_BOOL* ret, int* const* out, std::size_t count,
                     bool (Manikin::*op)(int32_t* values));

  const std::shared_ptr<ManikinLink> _link;  // never null
  // The event interface has no methods: nothing is ever fired.
  com::ConnectionPoint _events{*this, DIID__IVantrelManikinEvents};
};
