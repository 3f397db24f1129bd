// Arbitrary bytes from the wire into the skill trainer's receive state and
// the course model's dispatch, or (mode bit 0x04) into its version
// handshake on a scripted link. The first input byte picks the mode.
// Every dispatched datagram holds 1 to 1024 bytes; every record comes out
// of the queue again; an accepted handshake saw a course model's reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/DetectContinue.h"
#include "core/ManikinData.h"
#include "core/Params.h"
#include "models/faldric/FaldricQA.h"
#include "tests/faldric/FakeFaldricLink.h"

namespace {
constexpr uint8_t kPrimed = 0x01, kSampling = 0x02, kHandshake = 0x04;
constexpr uint32_t kQueueBound = 60000;
constexpr uint8_t kReplyGroup = 0xB3, kCourseMark = '#';
constexpr uint32_t kCourseMarkPos = 5;

class FuzzedQA : public FaldricQA {
 public:
  ~FuzzedQA() override { MarkTerminated(); }
  void DispatchMsg() override {
    if (_imsgcounter == 0 || _imsgcounter > faldric::kMaxDatagram) __builtin_trap();
    FaldricQA::DispatchMsg();
  }
  void Prime() { _firstDatagramDone = true; }
  void Attach(Params* params) { _parameters = params; }
  bool HoldsCourseReply() const {
    return _firstDatagramDone && _imsgcounter > kCourseMarkPos && _datagram[0] == kReplyGroup &&
           _datagram[kCourseMarkPos] == kCourseMark;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  FakeClock clock;
  Params params;
  params._port = 7;
  auto qa = std::make_unique<FuzzedQA>();
  auto fake = std::make_unique<FakeFaldricLink>(clock);
  FakeFaldricLink* link = fake.get();
  qa->SetLink(std::move(fake));
  qa->SetClock(clock);
  qa->Attach(&params);
  if (mode & kHandshake) {
    gDetectContinue = true;
    link->Arrive(1, std::vector<uint8_t>(data + 1, data + size));
    bool found = qa->CheckVersion();
    gDetectContinue = false;
    if (found && !qa->HoldsCourseReply()) __builtin_trap();
    return 0;
  }
  if (mode & kPrimed) qa->Prime();
  if (mode & kSampling) qa->CompSamplingOn();
  for (size_t i = 1; i < size; ++i) qa->HandleData(data[i], 0);
  if (qa->PendingCount() > kQueueBound) __builtin_trap();
  ManikinData record;
  uint32_t drained = 0;
  while (qa->PopRecord(&record)) ++drained;
  if (qa->PendingCount() != 0 || drained > kQueueBound) __builtin_trap();
  return 0;
}
