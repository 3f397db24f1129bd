// Any device information and any byte stream into the USB infant manikin's
// frame side: whatever the calibration words, no value without a number is
// turned into an integer (UBSan would stop), nothing overruns, and every
// record is one the driver posts.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/RecordIds.h"
#include "models/mimletusb/MimletUsbProtocol.h"
#include "tests/mimlet/FedModel.h"
#include "tests/mimlet/MimletFuzz.h"

namespace {
using namespace mimletusb;

const std::set<int32_t> kPosted = {QX_PING, QX_MSG_1152, QX_DEPTH, QX_VENT, QX_HAND_POSITION, QX_VERSION};

class Fuzzed : public Fed<MimletUsbProtocol> {
 public:
  void Stream(const uint16_t (&words)[kInfoWords], bool metric) {
    SetDeviceInfo(words);
    SetMetricConversion(metric);
    EnterState(kCommand);
    EnterState(kStreaming);
  }

 protected:
  void writeByte(uint8_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 2 * kInfoWords + 1;  // the words, then the metric flag
  if (size < kHeader) return 0;
  uint16_t words[kInfoWords];
  for (size_t i = 0; i < kInfoWords; ++i) words[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  Fuzzed model;
  model.Stream(words, data[kHeader - 1] & 1);
  for (size_t i = kHeader; i < size; ++i) model.HandleData(data[i], 0);
  model.RequestVersion();
  for (const ManikinData& d : TakePosted(model, kPosted)) {
    if (d.msgid == QX_DEPTH && model.GetMetric() && d.data < 0) __builtin_trap();
  }
  if (model.State() != MimletUsbProtocol::kStreaming && model.State() != MimletUsbProtocol::kInFrame) __builtin_trap();
  return 0;
}
