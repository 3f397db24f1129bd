// The heart-sound skill trainer ("FALDRICQB") and the base of the link box:
// its side of the version handshake (version request B2/78/'F', reply 'G'
// of version 3 or lower), sampling and pacing commands, blood pressure, the
// datagrams it sends turned into records, and the ECG it plays: rhythms of
// the embedded synthesizer streamed while the manikin sends datagrams, or
// samples the application supplies.
//
// Locks: the ECG lock (re-entrant) serialises everything that touches the
// synthesizer and the ECG state; the Manikin's external-ECG lock, taken
// inside it for one queue operation at a time, guards the queue and
// _externalCount.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "models/faldric/EcgDatagrams.h"
#include "models/faldric/EcgRhythmSynthesizer.h"
#include "models/faldric/Faldric.h"

class FaldricQB : public Faldric {
 public:
  FaldricQB();
  ~FaldricQB() override;

  // ---- Manikin operations. ----
  void setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) override;
  bool clearExternalECGData() override;
  void FlushExternalECG() override;
  bool ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) override;
  bool ECGModeChange(uint8_t ecgmode) override;
  bool SetBP(int32_t syst, int32_t diast) override;
  bool GetBP(uint16_t* syst, uint16_t* diast) override;
  // Levels outside 0..0xFFFF are refused.
  bool SetPacingCaptureLevel(int32_t levellow, int32_t levelhigh) override;
  bool UseExternalECG(bool use, int32_t minLevel, int32_t maxLevel) override;

  // ---- Faldric operations. ----
  void DispatchMsg() override;
  bool RequestVersionInfo() override;
  bool CharCheck(uint8_t byte) override;
  bool DecisionCode(uint32_t startTicks) override;
  bool SendVersionProbe() override;
  bool IsOtherModelReply(uint8_t byte) override;

  // ---- Its own, in the order of its design. ----
  virtual void SendWaveformTable();
  virtual bool SendExternalECG();
  virtual bool SendFastRateQRSTemplate();

  // Where synthesized datagrams take their samples from: the synthesizer,
  // or a test's script (it must outlive the object).
  void SetEcgSource(EcgSampleSource& source);

  // While external ECG is off, the queue keeps at most this many entries
  // (the oldest go); while it is on, this bounds a run of tags.
  static constexpr std::size_t kExternalQueueCap = 4096;

 protected:
  // ECG state; every field below the synthesizer is used under _ecgLock.
  EcgRhythmSynthesizer _ecgSynth;
  EcgSampleSource* _ecgSource = &_ecgSynth;
  std::recursive_mutex _ecgLock;
  uint8_t _runningRhythm = 0;
  int32_t _runningQrsType = 0;
  int32_t _runningExtrasysProb = 0;
  uint8_t _waitingRhythm = 0;
  int32_t _waitingQrsType = 0;
  int32_t _waitingExtrasysProb = 0;
  uint8_t _ecgMode = 0;
  uint16_t _ecgWriteIndex = 0;  // last byte of the last ECG datagram built
  bool _lastWasSample = false;
  bool _qrsTemplatesSent = false;
  int32_t _externalShockPos = 0;
  DispatchTimer _ecgResendTick;

  // Under the Manikin's external-ECG lock: the samples in the queue, and a
  // count that moves whenever entries leave it other than by a send (a send
  // removes what it took only when nothing else did meanwhile).
  uint32_t _externalCount = 0;
  uint32_t _externalEpoch = 0;

  std::atomic<bool> _firstExternalSample{false};
  std::atomic<int32_t> _lastExternalTs{0};
  std::atomic<uint16_t> _systolic{80};
  std::atomic<uint16_t> _diastolic{100};
  int32_t _depthToggle = 1;  // loop thread only

  // Empties the external queue (under its lock).
  void ClearExternalQueue();
  void SendQRSTemplates(float scale);
  void PostECGState();
  // The dispatcher's ECG step: once the last datagram has had time to play,
  // the running rhythm's next one (through ECGRunning).
  void ResendEcgWhenPlayed();
  // An external datagram of the queue's head under the given group byte
  // (SendExternalECG uses 'I'): up to 40 samples and the tags among them,
  // sent when it holds five value bytes or more; what it sent leaves the
  // queue, and onTag then sees each tag it carried. False when nothing was
  // sent. Call it under _ecgLock.
  bool SendExternalDatagram(uint8_t group, const std::function<void(const ExternalECG&)>& onTag);
  bool SendDatagram(const ecg_wire::Bytes& bytes);
  bool SendSampling(SampleStream stream, uint8_t state) override;

 private:
  bool GenerateECG(uint8_t rythm, int32_t qrstype, int32_t extrasysprob);
  void OnShock();
  void OnDepthSamples();
  void OnVentilationSamples();
};
