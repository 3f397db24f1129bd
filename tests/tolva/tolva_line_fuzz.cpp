// Hostile packets into the Tolva line parser and its log replay: nothing a
// manikin or a downloaded log holds may overrun, or grow the sample queue
// past its cap. The same bytes as the device's product string: its text
// holds no unit beyond what the descriptor's length byte and the read allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/tolva/TolvaProtocol.h"
#include "tests/tolva/FakeTolva.h"

namespace {
constexpr std::size_t kStringHead = 2;

void ProductString(const uint8_t* data, size_t size) {
  std::u16string text;
  const uint32_t read = static_cast<uint32_t>(size);
  if (!tolva::StringDescriptorText(data, read, &text)) {
    if (!text.empty()) __builtin_trap();
    return;
  }
  const std::size_t bytes = std::min<std::size_t>(data[0], size);
  if (kStringHead + 2 * text.size() > bytes) __builtin_trap();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t at = kStringHead + 2 * i;
    if (text[i] != static_cast<char16_t>(data[at] | data[at + 1] << 8)) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProductString(data, size);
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
