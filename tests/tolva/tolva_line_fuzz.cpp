// Hostile packets into the Tolva line parser and its log replay: nothing a
// manikin or a downloaded log holds may overrun, or grow the sample queue
// past its cap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/tolva/FakeTolva.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeTolva m;
  m.SetSampling(true);
  // Live: the input cut into packets of at most 64 bytes at each LF.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n' || i - start == 64) {
      m.ParseLine(data + start, i - start);
      start = i + (i < size && data[i] == '\n' ? 1 : 0);
    }
  }
  for (uint32_t t = 1; t < 40; ++t) m.PumpSamples(t * 100);
  if (m.Queued() > tolva::kMaxQueuedSamples) __builtin_trap();
  // Replayed: the same bytes as a log file.
  m.StartReplay(std::vector<uint8_t>(data, data + size));
  for (int i = 0; i < 1000 && m.Replaying(); ++i) m.ReplayStep();
  ManikinData record;
  while (m.PopRecord(&record)) {
  }
  return 0;
}
