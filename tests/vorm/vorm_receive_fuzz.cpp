// Arbitrary bytes from the wire into the framed manikin's receive decoder
// and frame dispatch. The first input byte picks the state the bytes meet
// (primed or fresh, sampling on or off); what the driver sends back is
// dropped. Every record must come out of the queue again, which bounds it.
#include <cstddef>
#include <cstdint>

#include "core/ManikinData.h"
#include "tests/vorm/FakeVorm.h"

namespace {
constexpr uint8_t kPrimed = 0x01, kSampling = 0x02, kLogDownload = 0x04;
constexpr uint32_t kQueueBound = 60000;  // the queue empties itself past this
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeVorm vorm;
  const uint8_t mode = data[0];
  if (mode & kPrimed) vorm.Prime();
  if (mode & kSampling) vorm.CompSamplingOn();
  if (mode & kLogDownload) vorm.LogDownloadStart();
  for (size_t i = 1; i < size; ++i) vorm.HandleData(data[i], 0);
  if (vorm.PendingCount() > kQueueBound) __builtin_trap();
  ManikinData record;
  uint32_t drained = 0;
  while (vorm.PopRecord(&record)) ++drained;
  if (vorm.PendingCount() != 0 || drained > kQueueBound) __builtin_trap();
  return 0;
}
