// What the framed manikin with the AED trainer says and is told, without
// its link: the receive decoder, what every received frame turns into
// (records, stored limits, the log download it drives block by block), and
// the payload of every command. Writing a payload is Send's job, which the
// link class (Vorm) provides; so this class builds natively and is tested
// by feeding it bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "core/Manikin.h"
#include "models/vorm/VormDecoder.h"

struct AedRecords;

class VormProtocol : public Manikin {
 public:
  VormProtocol();

  // Feeds one received byte; a good frame is dispatched once the first good
  // frame since the version check (or since construction) has been seen.
  bool HandleData(uint8_t byte, int32_t unused) override;
  const char* getType() override { return _typeName; }

  // Every echo sends the next ping, so the link carries one exchange paced
  // by the manikin. A ping sent beside a running exchange (an application's
  // keep-alive) would add one more exchange for good, and the link would
  // fill with pings: an echo sends the next ping only once no other is out.
  bool Ping() override;
  bool RequestVersion() override;
  bool PollRequest() override;
  bool LogStart() override;
  bool LogStop() override;
  bool LogPause() override;
  bool LogDownloadStart() override;
  bool LogDownloadNext() override;
  bool LogDownloadCPRResults() override;
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;
  bool VentSamplesOn() override { return CompSamplingOn(); }
  bool VentSamplesOff() override { return CompSamplingOff(); }
  bool StartMetronom(int32_t rate) override;
  bool StopMetronom() override;
  bool ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGModeChange(uint8_t ecgmode) override;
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
  bool CalledHelp() override;
  bool BreathChecked() override;
  bool DefibArrival() override;
  bool PerformedAbdominalThrust() override;
  bool CirculationChecked() override;
  bool O2Enriched(bool act) override;
  // The limits of the manikin's last limits report (0 until one came).
  bool GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                 int32_t* ccorrect, int32_t* ctoomuch) override;
  bool SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt,
                 int32_t ccorrect, int32_t ctoomuch) override;

 protected:
  // A new link has no ping out (Initialize sends the first).
  void ResetPingExchange();
  bool SendDefaultLimits();
  bool SendPayload(std::initializer_list<uint8_t> bytes);
  // True only when both sends were.
  bool SendTwice(std::initializer_list<uint8_t> bytes);

  // The decoder state a start-up handshake reads after feeding a reply.
  const VormDecoder& Decoder() const { return _decoder; }
  bool FirstFrameDone() const { return _firstFrameDone; }
  void ClearFirstFrameDone() { _firstFrameDone = false; }

 private:
  void DispatchFrame();
  uint8_t B(uint32_t i) const { return _decoder.At(i); }
  void Post(int32_t msgid, int32_t data);
  void PostForced(int32_t msgid, int32_t data);
  void PostAed(const AedRecords& records);
  void PostLog(int32_t msgid, int32_t data);
  void PostLogAt(int32_t msgid, int32_t data, uint32_t time);
  void PostLogRaw(uint8_t byte);
  void PostCprSample(uint32_t i, int32_t at, bool fromLog);
  bool SendRemote(uint8_t code);
  bool SendLimits(uint8_t kind, int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt,
                  int32_t ccorrect, int32_t ctoomuch);

  // Frame handlers, one per received type.
  void OnPingEcho();
  void OnPulse();
  void OnAirway();
  void OnShock();
  void OnAedState();
  void OnAedRemote();
  void OnAedPStatus();
  void OnShake();
  void OnHandPosition();
  void OnBattery();
  void On1038();
  void OnLimitsReport();
  void OnLogBlock();
  void OnInfo();
  void OnEcgState();
  void OnCprSamples();
  void OnRawDump();
  void On1093();
  void OnEvent();
  void OnStatusAB();
  void OnStatusAF();
  void OnVersion();
  // Interprets log byte i by the current item; returns the index of the
  // last byte the item took.
  uint32_t InterpretLogByte(uint32_t i);
  void OnLogMarker(uint8_t marker);

  struct FrameHandler {
    uint8_t type;
    uint32_t minLength;  // a shorter frame is ignored
    void (VormProtocol::*handle)();
  };
  static const FrameHandler kFrameHandlers[];

  VormDecoder _decoder;
  // Pings not answered yet, and when the exchange last moved; an echo lost
  // to a bad frame would leave one out for good, so a ping counts as
  // unanswered only for kPingAnswerMs.
  std::mutex _pingLock;
  uint32_t _pingsOut = 0;
  uint32_t _pingMovedTick = 0;
  bool _firstFrameDone = false;
  // Passing checks are reported only after a failure (and for the first
  // frame), so a healthy link does not flood the test pane at its ping rate.
  bool _lastChecksumReportedOk = false;

  // Log download, touched only by the process loop; a new download asks the
  // loop to start the state afresh.
  uint8_t _logItem = 0;
  bool _logActive = false;
  uint32_t _logTime = 0;
  uint16_t _logRhythm = 0;
  std::atomic<bool> _logRestart{false};

  // The stored limits are written by the loop and read by the caller's thread.
  mutable std::mutex _limitsLock;
};
