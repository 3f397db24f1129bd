// Any byte stream into both two-byte decodings, with the application's
// calibration and metric switches mixed in: nothing overruns, and every
// record is one the models post, with a value their laws can give.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/RecordIds.h"
#include "models/mimlet/MimletProtocol.h"
#include "tests/mimlet/FedModel.h"
#include "tests/mimlet/MimletFuzz.h"

namespace {
constexpr uint8_t kSwitchByte = 0xF5;  // the next byte picks a switch instead of being fed
constexpr int32_t kLargestValue = 1576;  // the airway head's lung at 255

const std::set<int32_t> kPosted = {QX_DEPTH,      QX_VENT,        QX_VENT_LUNG1, QX_VENT_LUNG2,  QX_MSG_1142,
                                   QX_MSG_1141,   QX_HAND_POSITION, QX_PULSE_CHECK, QX_SHAKE,     QX_AIRWAY,
                                   QX_VERSION,    QX_PING,        QX_MSG_1029,   QX_MSG_1026,    QX_MSG_1042,
                                   QX_MSG_1041};

template <class Model>
void Check(Model& model) {
  for (const ManikinData& d : TakePosted(model, kPosted)) {
    if (d.data < -1 || d.data > kLargestValue) __builtin_trap();
  }
}

template <class Model>
void Run(const uint8_t* data, size_t size) {
  Model model;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kSwitchByte && i + 1 < size) {
      const uint8_t pick = data[++i];
      if (pick & 1) model.SetMetricConversion(pick & 2);
      else model.MarkEvent(mimlet::MARK_CAL_SET_0 + (pick >> 1) % 3);
    } else {
      model.HandleData(data[i], 0);
    }
  }
  Check(model);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run<Fed<MimletProtocol>>(data, size);
  Run<Fed<GarvelProtocol>>(data, size);
  return 0;
}
