// The link box: a serial box of the skill-trainer family to which a baby
// model (Pikkan) or an adult model (Dovrel) may be attached, or none. On
// top of the heart-sound trainer it has its own start-up and handshake, the
// vital-sign, monitor and clock commands, the groups it reports (pulse
// points, cuff, pacing, shocks, monitor, version), and the adapter of the
// model it names, which it renames itself after ("PIKKAN", "DOVREL"; alone
// "HESTREL").
//
// Threads: the loop dispatches (and may replace the adapter); the
// application calls the commands. Lock order: _adapterLock, then the
// tables' lock, then the data lock; the ECG lock wraps shock and spike
// handling and the pacing history.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "models/faldric/Dovrel.h"
#include "models/faldric/FaldricQB.h"
#include "models/faldric/ModelAdapter.h"
#include "models/faldric/Pikkan.h"
#include "models/faldric/TamselCommands.h"

class Tamsel : public FaldricQB, private ModelAdapterOwner {
 public:
  static constexpr std::size_t kPaceHistory = 8;
  static constexpr std::size_t kPulseSensors = 8;

  Tamsel();
  ~Tamsel() override;

  // The model's name: "FALDRICQB" until the handshake, then "HESTREL",
  // "PIKKAN" or "DOVREL"; the loop may change it while the client reads it.
  const char* getType() override { return _type.load(); }

  // ---- Manikin operations. ----
  void setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) override;
  bool InitManikinComm(bool checkVersion) override;
  bool RequestVersion() override;
  bool RequestOldMonitorVersion() override;
  bool PollRequest() override;
  bool CompSamplingOn() override { return false; }
  bool CompSamplingOff() override { return false; }
  bool VentSamplesOn() override { return false; }
  bool VentSamplesOff() override { return false; }
  bool SetBP(int32_t syst, int32_t diast) override;
  bool SetPulseStrength(int32_t PulseNo, int32_t Strength) override;
  bool SoundOn(int32_t soundid, int32_t soundchannel) override;
  bool SoundContinous(int32_t soundid, int32_t soundchannel) override;
  bool SoundOff(int32_t soundchannel) override;
  bool SoundVolume(int32_t volume, int32_t soundchannel) override;
  bool SetRightObstruction(int32_t) override { return false; }
  bool SetLeftObstruction(int32_t) override { return false; }
  bool SetFullObstruction(int32_t) override { return false; }
  bool ClearObstruction(int32_t) override { return false; }
  bool SetBreathRate(int32_t rate) override;
  bool SetHearthRate(int32_t rate) override;
  bool SetPulseRate(int32_t rate) override;
  bool ChangeAirwayComplex(int32_t BlockType, int32_t level) override;
  bool PulseAuscultationGap(bool on) override;
  bool Monitor_SPO2Level(int32_t level) override;
  bool Monitor_CO2Level(int32_t level) override;
  bool Monitor_TempLevel(int32_t level) override;
  bool Monitor_PeripheralTempLevel(int32_t level) override;
  bool Monitor_TO4Level(int32_t level) override;
  bool Monitor_TO4FRLevel(int32_t level) override;
  bool Monitor_FIO2Level(int32_t level) override;
  bool Monitor_FIN2OLevel(int32_t level) override;
  bool Monitor_FIAnestheticLevel(int32_t level) override;
  bool Monitor_ETO2Level(int32_t level) override;
  bool Monitor_ETN2OLevel(int32_t level) override;
  bool Monitor_ETAnestheticLevel(int32_t level) override;
  bool Monitor_COLevel(int32_t level) override;
  bool Monitor_CVPLevel(int32_t level) override;
  bool Monitor_SetCelcius(bool on) override;
  bool Monitor_SetMMHg(bool on) override;
  bool Monitor_SPO2(bool on) override;
  bool Monitor_CO2(bool on) override;
  bool Monitor_Temp(bool on) override;
  bool Monitor_NIBP(bool on) override;
  bool Monitor_ECG(bool on) override;
  bool Monitor_IBP(bool on) override;
  bool Monitor_BR(bool on) override;
  bool Monitor_PTemp(bool on) override;
  bool Monitor_TO4(bool on) override;
  bool Monitor_TO4FR(bool on) override;
  bool Monitor_HRSPO2(bool on) override;
  bool Monitor_CVP(bool on) override;
  bool Monitor_FIO2(bool on) override;
  bool Monitor_FIN2O(bool on) override;
  bool Monitor_FIAnesthetic(bool on) override;
  bool Monitor_ETO2(bool on) override;
  bool Monitor_ETN2O(bool on) override;
  bool Monitor_ETAnesthetic(bool on) override;
  bool Monitor_CO(bool on) override;
  bool Monitor_BeeperVolume(int32_t level) override;
  bool Monitor_Calibrate() override;
  bool Monitor_SetTime(int32_t hour, int32_t minute, int32_t seconds, bool start) override;
  bool ChestDrainInstalled(bool available) override;
  bool EnableCO2Out(bool on) override;
  bool CalibrateBPCuff() override;
  bool EnterLungValveCalibration() override;
  bool SaveLungValveCalibration() override;
  bool CancelLungValveCalibration() override;
  bool LeftLungUpCalib() override;
  bool LeftLungDownCalib() override;
  bool RightLungUpCalib() override;
  bool RightLungDownCalib() override;
  bool Breathing(int32_t direction) override;
  bool SetLogTime(bool pause, int32_t seconds) override;
  bool Monitor_Variation(bool on) override;
  bool Monitor_MakeNBPMeasurement() override;
  bool Monitor_CanDisplaySPO2(bool on) override;

  // ---- The family's operations. ----
  void DispatchMsg() override;
  bool RequestVersionInfo() override;
  bool CharCheck(uint8_t byte) override;
  bool DecisionCode(uint32_t startTicks) override;
  bool SendExternalECG() override;

  // ---- Its own. ----
  // Makes the adapter the model byte names ('!' baby, ' ' adult); any other
  // byte removes the adapter and returns false.
  virtual bool CreateModelAdapter(uint8_t modelByte);

 protected:
  void PushPaceHistory(int32_t value);
  void ResetPaceHistory(int32_t value);
  uint32_t FindCaptureSpike(uint16_t pos);

  bool _linkBoxAlone = false;
  int32_t _paceHistory[kPaceHistory] = {};  // under the ECG lock
  bool _fastRateTemplates = false;           // the application's thread
  bool _monitorAnswered = false;             // the loop's

 private:
  // ModelAdapterOwner
  bool SendToModel(const uint8_t* bytes, uint32_t n) override { return Send(bytes, n); }
  void PostFromModel(int32_t msgid, int32_t data) override { Post(msgid, data); }
  void AdvanceModelClock(int32_t ms) override { AdvanceClock(ms); }
  const uint8_t* ModelDatagram() const override { return _datagram; }
  uint32_t ModelDatagramLength() const override { return _imsgcounter; }

  bool SendCommand(tamsel::Op op, int32_t value);
  bool SendEncoded(const tamsel::Datagram& d);
  // Runs call on the adapter under the adapter lock; false without one.
  template <class PikkanCall, class DovrelCall>
  bool Forward(PikkanCall pikkan, DovrelCall dovrel);
  bool Echo();
  void RenameAs(const char* type);
  // The received groups.
  void RunPolls();
  void OnPulsePoint(int sensorFirst, uint32_t bitFirst, int sensorSecond, uint32_t bitSecond);
  void OnCuff();
  void OnShock();
  void OnPacingSpike();
  void OnPulsePoint5();

  std::unique_ptr<Pikkan> _pikkan;
  std::unique_ptr<Dovrel> _dovrel;
  std::mutex _adapterLock;
  std::atomic<const char*> _type;

  // The handshake's acceptance window (the initialising thread only).
  bool _charCheckWindowOpen = false;
  uint32_t _charCheckStartTick = 0;
  bool _linkBoxVersionOk = false;

  // The loop's.
  bool _cuffAboveSystolic = false;
  uint8_t _pulseState[kPulseSensors] = {};
  DispatchTimer _versionPollTick, _monitorPollTick;
};
