// A model with no link of its own: it records what it is asked to send and
// answers every request as the base does, for tests of shared machinery.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Manikin.h"

class TestManikin : public Manikin {
 public:
  explicit TestManikin(const char* type = "TEST");
  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool HandleData(uint8_t byte, int32_t unused) override;
  bool Send(const uint8_t* buf, uint32_t len) override;
  const char* getType() override { return _typeName; }
  bool InitManikinComm(bool) override { return true; }

  std::vector<uint8_t> Received();
  std::vector<std::vector<uint8_t>> Sent();

  // Test access to protected state.
  void SetLimitsForTest(int32_t cattempt, int32_t ccorrect, int32_t ctoomuch, int32_t vattempt,
                        int32_t vcorrect, int32_t vtoomuch);
  void SetTimestamp(int32_t ms) { _timestamp = ms; }
  int32_t Timestamp() const { return _timestamp; }
  bool Paused() const { return _timestampPaused; }
  bool ExternalEcgFlag() const { return _useExternalECG; }
  void SetParams(Params* params) { _parameters = params; }

 private:
  std::mutex _lock;
  std::vector<uint8_t> _received;
  std::vector<std::vector<uint8_t>> _sent;
};

// Drains every queued record of a manikin, in order. Inline: the fuzz
// targets, which have no test support library, drain with it too.
inline std::vector<ManikinData> DrainAll(Manikin& manikin) {
  std::vector<ManikinData> records;
  ManikinData record;
  while (manikin.PopRecord(&record)) records.push_back(record);
  return records;
}

// Drains the manikin's records into seen, every pollMs, until pred holds
// over them or ms have passed; returns pred().
bool DrainUntil(Manikin& manikin, std::vector<ManikinData>& seen, const std::function<bool()>& pred, uint32_t ms,
                uint32_t pollMs);
