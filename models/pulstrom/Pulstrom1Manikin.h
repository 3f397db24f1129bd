// The simulator manikin behind the bridge library: the library talks to the
// simulator, and the driver starts and stops it, pumps its events into
// records and forwards three requests and the type query to the library's
// bridge object. Only the model whose type text is "CORVIT" counts as
// started.
//
// All of the driver's logic is here, over the PulstromLibrary seam, with no
// Windows header; the Windows part only binds the seam to the DLL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Manikin.h"
#include "models/pulstrom/PulstromLibrary.h"

class Pulstrom1Manikin : public Manikin {
 public:
  // Model states, from the bridge object's whole type text.
  enum ModelState : int32_t {
    kDovrel = 0,
    kPikkan = 1,
    kLirrow = 2,
    kOsprit = 3,
    kNerith = 5,
    kCorvit = 6,   // the one model that counts as started
    kNoModel = 7,
  };

  explicit Pulstrom1Manikin(std::shared_ptr<PulstromLibrary> library);
  ~Pulstrom1Manikin() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Terminate() override;
  bool HandleData(uint8_t, int32_t) override { return false; }
  bool Send(const uint8_t*, uint32_t) override { return false; }
  const char* getType() override;
  bool InitManikinComm(bool checkVersion) override;
  bool Ping() override;
  bool RequestVersion() override;
  bool PollRequest() override;
  bool PollLink() override;
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;
  bool VentSamplesOn() override { return CompSamplingOn(); }
  bool VentSamplesOff() override { return CompSamplingOff(); }

  int32_t State() const { return _modelState; }

  // The state a type text stands for; fallback for a text of no model.
  static int32_t StateOf(const std::string& text, int32_t fallback);
  // The depth in mm of a compression position (600 at rest).
  static int32_t DepthOf(int32_t position);

 private:
  // With _lock held: one event as the library delivered it.
  void HandleEvent(int32_t code, int32_t value);
  // With _lock held and a bridge: asks it for its type text and keeps it.
  std::string QueryTypeLocked();
  bool Forward(bool (PulstromBridge::*request)());
  bool HasBridge();

  const std::shared_ptr<PulstromLibrary> _library;
  // Held while one event is handled, while the sampling operations change
  // their fields and whenever the bridge object is set, read or used.
  std::mutex _lock;
  PulstromBridge* _bridge = nullptr;  // not owned; guarded by _lock
  std::atomic<int32_t> _modelState{kNoModel};
  int32_t _lastVent = 0;  // guarded by _lock
};
