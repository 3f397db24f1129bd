// Arbitrary bytes from the wire into the skill trainer's receive state and
// the course model's dispatch, or (mode bit 0x04) into its version
// handshake on a scripted link. The first input byte picks the mode.
// Every dispatched datagram holds 1 to 1024 bytes; every record comes out
// of the queue again; an accepted handshake saw a course model's reply.
#include <cstddef>
#include <cstdint>

#include "models/faldric/FaldricQA.h"
#include "tests/faldric/FaldricFuzz.h"

using namespace faldric_fuzz;

namespace {
constexpr uint8_t kPrimed = 0x01, kSampling = 0x02, kHandshake = 0x04;
constexpr uint8_t kReplyGroup = 0xB3, kCourseMark = '#';
constexpr uint32_t kCourseMarkPos = 5;

class FuzzedQA : public Fuzzed<FaldricQA> {
 public:
  void DispatchMsg() override {
    Check(_imsgcounter != 0 && _imsgcounter <= faldric::kMaxDatagram);
    FaldricQA::DispatchMsg();
  }
  bool HoldsCourseReply() const {
    return _firstDatagramDone && _imsgcounter > kCourseMarkPos && _datagram[0] == kReplyGroup &&
           _datagram[kCourseMarkPos] == kCourseMark;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  Rig<FuzzedQA> rig;
  FuzzedQA& qa = *rig.model;
  if (mode & kHandshake) {
    const bool found = rig.Handshake(data + 1, size - 1);
    Check(!found || qa.HoldsCourseReply());
    return 0;
  }
  if (mode & kPrimed) qa.Prime();
  if (mode & kSampling) qa.CompSamplingOn();
  for (size_t i = 1; i < size; ++i) qa.HandleData(data[i], 0);
  rig.Drain();
  return 0;
}
