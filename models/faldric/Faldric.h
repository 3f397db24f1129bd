// The base of the serial skill-trainer family (FaldricQA, FaldricQB and the
// link box Tamsel): the framed link with its MultiDrop mode, the start-up
// with the reboot on COM1 to COM4 and the version handshake, the commands
// every model shares, the limits group and the no-data hook. What a model
// makes of a datagram is its DispatchMsg.
//
// No Windows header: the port and the clock are seams (FaldricLink.h), so
// the whole family builds natively and its handshake runs against scripted
// bytes and a clock the tests advance.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "core/Manikin.h"
#include "models/faldric/FaldricLink.h"
#include "models/faldric/FaldricWire.h"

// A timer of the dispatchers: starts at the first datagram dispatched, then
// tells when more than a period has passed since it was last set.
class DispatchTimer {
 public:
  void Start(uint32_t now) {
    if (!_started) Set(now);
  }
  void Set(uint32_t now) {
    _tick = now;
    _started = true;
  }
  bool MoreThan(uint32_t now, uint32_t periodMs) const { return _started && now - _tick > periodMs; }
  // Start, then set it and report true when more than periodMs have passed.
  bool Due(uint32_t now, uint32_t periodMs) {
    Start(now);
    if (!MoreThan(now, periodMs)) return false;
    Set(now);
    return true;
  }

 private:
  uint32_t _tick = 0;
  bool _started = false;
};

class Faldric : public Manikin {
 public:
  Faldric();
  ~Faldric() override;

  // ---- Manikin operations. ----
  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Terminate() override;
  // Feeds one received byte into the receive state; always true.
  bool HandleData(uint8_t byte, int32_t unused) override;
  // Frames one datagram of 1 to 1024 bytes and starts its write; true when
  // the write started.
  bool Send(const uint8_t* buf, uint32_t len) override;
  const char* getType() override { return _typeName; }
  bool InitManikinComm(bool checkVersion) override;
  bool RequestVersion() override;
  bool PollRequest() override;
  bool SoundOn(int32_t soundid, int32_t soundchannel) override;
  bool SoundContinous(int32_t soundid, int32_t soundchannel) override;
  bool SoundOff(int32_t soundchannel) override;
  bool SetRightObstruction(int32_t intubationmode) override;
  bool SetLeftObstruction(int32_t intubationmode) override;
  bool SetFullObstruction(int32_t intubationmode) override;
  bool ClearObstruction(int32_t intubationmode) override;
  // The limits of the manikin's last limits group (0 until one came).
  bool GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt, int32_t* ccorrect,
                 int32_t* ctoomuch) override;
  bool SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt, int32_t ccorrect,
                 int32_t ctoomuch) override;
  void OnNoData() override;
  // Each through the model's SendSampling; compression also tells the
  // dispatcher which stream's samples step the clock.
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;
  bool VentSamplesOn() override;
  bool VentSamplesOff() override;

  // ---- The family's own operations, in the order of its design. ----
  // One complete datagram is in _datagram (_imsgcounter bytes).
  virtual void DispatchMsg() = 0;
  // The version handshake by which detection tells the models apart.
  virtual bool CheckVersion();
  virtual bool RequestVersionInfo() = 0;
  virtual bool CharCheck(uint8_t byte) = 0;
  virtual bool DecisionCode(uint32_t startTicks) = 0;
  virtual bool SendVersionProbe() = 0;
  virtual bool IsOtherModelReply(uint8_t /*byte*/) { return false; }

  // Writes the raw MultiDrop probe; false without Params.
  bool SendUMAProbe();

  // The seams. The link defaults to the Params' serial port, the clock to
  // the system's; tests put their own in before they start the manikin
  // (the clock must outlive it).
  void SetLink(std::unique_ptr<FaldricLink> link) { _link = std::move(link); }
  void SetClock(FaldricClock& clock) { _clock = &clock; }

 protected:
  // ---- For the models' dispatchers and commands. ----
  enum class SampleStream { Compression, Ventilation };
  // The model's command that turns a sample stream on or off (kOn, kOff);
  // a model without one sends nothing.
  virtual bool SendSampling(SampleStream /*stream*/, uint8_t /*state*/) { return false; }
  FaldricLink& Link() { return *_link; }
  FaldricClock& Clock() { return *_clock; }
  // Datagram byte i; 0 past the received length.
  uint8_t B(uint32_t i) const { return i < _imsgcounter ? _datagram[i] : 0; }
  uint32_t Length() const { return _imsgcounter; }
  // Whether the datagram holds bytes 0..lastIndex; a shorter one is traced
  // under the model's name and left alone.
  bool Holds(uint32_t lastIndex, const char* model) const;
  // A record with the manikin clock (or the given time) as timestamp.
  void Post(int32_t msgid, int32_t data);
  void PostAt(int32_t msgid, int32_t data, int32_t timestamp);
  void AdvanceClock(int32_t ms) { _timestamp += ms; }
  // One datagram of the given bytes.
  bool SendBytes(std::initializer_list<uint8_t> bytes);
  // The limits group '_': its words and the six limits; false (nothing
  // stored) when it is too short to hold the block.
  bool ApplyLimitsGroup(const char* model);
  // The groups every model reads alike: airway 'P', status 'W' and 'X'.
  // Each returns whether it posted (a short group posts nothing).
  bool OnAirwayGroup(const char* model);
  bool OnStatusWGroup(const char* model);
  bool OnStatusXGroup(const char* model);
  // The keep-alive and version groups clear the no-data count.
  void ClearNoDataCount() { _noDataCount = 0; }
  // The keep-alive: a ping record, and the no-data count starts again.
  void OnPing();
  // The bytes after the group, a version record each.
  void PostVersionBytes();
  // One ventilation sample: both lungs and their 16-bit sum. It steps the
  // clock by stepMs unless compression samples are streaming, which then
  // carry the clock.
  void PostVentilationSample(int32_t lung1, int32_t lung2, int32_t stepMs);
  // The UMA probe step every dispatcher starts with.
  void RunUmaProbeTimer();
  // Runs Terminate once, from the most-derived destructor (the bases' do
  // nothing then).
  void TerminateOnce();
  // A destructor that must not terminate (tests of objects without a port).
  void MarkTerminated() { _terminated = true; }

  // Sleeps ms on the clock, ending early once detection is cancelled.
  void SleepUnlessCancelled(uint32_t ms);
  // The reboot's break (1000 ms), afterBreakMs, then the raw 00 and the
  // reboot pattern.
  void Reboot(uint32_t afterBreakMs);
  // Whether the Params port gets the reboot: COM1 to COM4 (port 0 opens
  // nowhere).
  bool RebootPort() const;

  uint8_t _datagram[faldric::kMaxDatagram] = {};
  uint32_t _imsgcounter = 0;
  bool _firstDatagramDone = false;
  uint16_t _noDataCount = 0;
  std::atomic<bool> _compStreamOn{false};
  DispatchTimer _umaProbeTick;

 private:
  void ResetDatagram();
  void AddFramedByte(uint8_t b);
  void AddUMAByte(uint8_t c);
  void OnCarriageReturn();
  bool FrameComplete() const;
  bool SendObstruction(uint8_t kind, int32_t mode);
  bool SendSound(uint8_t kind, int32_t soundid, int32_t soundchannel);

  // Receive state.
  uint8_t _xorSum = 0;
  uint8_t _rxChecksum = 0;
  bool _escape = false;
  bool _inData = false;
  bool _inFrame = false;
  bool UMAactive = false;
  uint8_t _umaSequence = 0;
  uint8_t _nibbleLow = 0;
  // A frame passes only with exactly one check value after its ETX and no
  // byte dropped for length.
  uint32_t _checksumValues = 0;
  bool _overflow = false;

  // Written by the loop (limits group), read by the caller's thread.
  mutable std::mutex _limitsLock;
  uint16_t _limitWords[faldric::kLimitWords] = {};

  std::unique_ptr<FaldricLink> _link;
  FaldricClock* _clock;
  bool _terminated = false;
};
