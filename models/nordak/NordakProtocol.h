// What the message-protocol manikins (adult and infant, serial or TCP) say
// and are told, without their link: the frame receiver, the engine's
// controller (replies and value samples into records), every command of
// the driver and the getters. Writing a frame is Send's job, which the
// link class (NordakManikin) provides; so this class builds natively and
// is tested by feeding it bytes.
//
// Locks: _lock (sampling flag, value samples, the clock operations) is
// taken before the engine's send lock, which is taken before the record
// queue's. _stateLock guards what the reply handlers write and the getters
// read; it is held only to copy in or out, never around a send.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Manikin.h"
#include "models/nordak/NordakWire.h"
#include "protocol/CommandSender.h"
#include "protocol/Frame.h"
#include "protocol/GuidelineSettings.h"
#include "protocol/Messages.h"
#include "protocol/ProtocolContext.h"

class NordakProtocol : public Manikin, public nordak::ICommController {
 public:
  // expectedDeviceType: 16 adult (and TCP), 17 infant.
  explicit NordakProtocol(int32_t expectedDeviceType);
  ~NordakProtocol() override;

  bool HandleData(uint8_t byte, int32_t unused) override;
  const char* getType() override;

  bool Ping() override;
  bool RequestVersion() override;
  bool PollRequest() override;
  bool LogStart() override;
  bool LogStop() override;
  bool LogPause() override;
  virtual bool LogContinue();
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;
  bool VentSamplesOn() override;
  bool VentSamplesOff() override;
  bool SetLimitsEx(const int32_t* values, bool useRelativeDepth, bool isOfficial, const char* guidelineID) override;
  bool SetCprProtocolType(uint8_t protocolType) override;
  bool SetTrainingMode(uint8_t mode) override;
  void ReStartTimeStamp() override;
  void PauseTimeStamp() override;
  void ContinueTimeStamp() override;

  bool GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt, int32_t* ccorrect,
                 int32_t* ctoomuch) override;
  const char* GetManikinUserDefinedName() override;
  const char* getVariant() override;
  bool GetCPRScore(CprScore* score) override;
  bool GetGuidelineIndependentStatistics(int32_t* values14) override;
  bool GetGuidelineDependentStatistics(int32_t* values13) override;

  // ---- nordak::ICommController ----
  bool Transmit(const std::vector<uint8_t>& frame) override;
  void OnValue(int code, int value) override;
  void OnReply(const nordak::RMessage& reply) override;
  void OnCommand(const nordak::CMessage&) override {}

  // The guideline record built from SetLimitsEx's arguments.
  static nordak::GuidelineSettings GuidelinesFrom(const int32_t* values, bool useRelativeDepth, bool isOfficial,
                                                 const char* guidelineID);

 protected:
  // Whether the link is TCP (a socket); the link class answers.
  virtual bool OnTcpLink() const { return false; }
  // A network manikin that announced another client is connected to it.
  bool IsRemoteBusy() const;
  // Forgets a half-collected frame (a link opened anew).
  void ResetReceiver() { _rx.Reset(); }

  nordak::CommandApi& Api() { return *_commandApi; }
  int32_t DeviceType() const { return _deviceType; }
  int32_t ExpectedDeviceType() const { return _expectedDeviceType; }
  // Before a version check: forget the last version reply.
  void ClearVersion();
  void ClearSamplingState();

  std::atomic<bool> _ventSamples{false};
  std::atomic<int32_t> _lastBatteryLevel{0};
  int32_t _sampleStep = 20;
  std::recursive_mutex _lock;
  char _userDefinedName[nordak::kUserNameMax + 1] = {};
  mutable std::mutex _stateLock;

 private:
  void OnPing(const nordak::RMessage& r);
  void OnVersion(const nordak::RMessage& r);
  void OnDeviceName(const nordak::RMessage& r);
  void OnLimits(const nordak::RMessage& r);
  void OnHandPosition(const nordak::RMessage& r);
  void OnCprScore(const nordak::RMessage& r);
  void OnIndependentStatistics(const nordak::RMessage& r);
  void OnDependentStatistics(const nordak::RMessage& r);
  void OnDepth(int value);
  void ResetScores();
  bool SendLogControl(uint8_t first, bool second) { return Api().SendLogControl(first, second) == 0; }

  nordak::FrameReceiver _rx;
  nordak::ProtocolHandle _protocolHandle;
  nordak::ProtocolContext* _protocolContext = nullptr;
  nordak::CommandApi* _commandApi = nullptr;
  CprScore _cprScore = {};
  int32_t _independentStats[kIndependentStatistics] = {};
  int32_t _dependentStats[kDependentStatistics] = {};
  nordak::GuidelineSettings _guidelines;  // guarded by _lock
  std::atomic<int32_t> _deviceType{0};
  const int32_t _expectedDeviceType;
  std::atomic<uint8_t> _fwMajor{0}, _fwMinor{0}, _fwPatch{0};
  std::atomic<uint32_t> _fwBuild{0};
  std::string _variantName;
  // What the text getters last handed out (the caller copies it).
  char _variantOut[64] = {};
  char _userNameOut[nordak::kUserNameMax + 1] = {};
};
