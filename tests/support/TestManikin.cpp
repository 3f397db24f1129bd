/*
 * Records the bytes and packets handed to a manikin so that tests can inspect them, and polls a
 * manikin's record queue until a condition holds. One lock guards both recordings, which may be
 * filled by another thread than the one that reads them.
 */
#include "tests/support/TestManikin.h"

#include "tests/support/WaitFor.h"

TestManikin::TestManikin(const char* type) { SetTypeName(type); }

bool TestManikin::Initialize(Params* params, int32_t id, bool) {
  _parameters = params;
  _id = id;
  return true;
}

bool TestManikin::HandleData(uint8_t byte, int32_t) {
  std::lock_guard<std::mutex> hold(_lock);
  _received.push_back(byte);
  return true;
}

bool TestManikin::Send(const uint8_t* buf, uint32_t len) {
  std::lock_guard<std::mutex> hold(_lock);
  _sent.emplace_back(buf, buf + len);
  return true;
}

// Returns a copy made under the lock, so the caller can examine it while more bytes arrive.
std::vector<uint8_t> TestManikin::Received() {
  std::lock_guard<std::mutex> hold(_lock);
  return _received;
}

std::vector<std::vector<uint8_t>> TestManikin::Sent() {
  std::lock_guard<std::mutex> hold(_lock);
  return _sent;
}

void TestManikin::SetLimitsForTest(int32_t cattempt, int32_t ccorrect, int32_t ctoomuch, int32_t vattempt,
                                   int32_t vcorrect, int32_t vtoomuch) {
  _cattempt = cattempt;
  _ccorrect = ccorrect;
  _ctoomuch = ctoomuch;
  _vattempt = vattempt;
  _vcorrect = vcorrect;
  _vtoomuch = vtoomuch;
}

bool DrainUntil(Manikin& manikin, std::vector<ManikinData>& seen, const std::function<bool()>& pred, uint32_t ms,
                uint32_t pollMs) {
  return WaitFor(
      [&] {
        // Draining comes before pred, so pred can judge the records just added to seen. WaitFor
        // calls this once more at the timeout, which gives late records a last chance.
        for (const ManikinData& d : DrainAll(manikin)) seen.push_back(d);
        return pred();
      },
      ms, pollMs);
}
