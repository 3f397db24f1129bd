// A hostile device answers UFTP requests with whatever the input says:
// nothing it sends may overrun, allocate beyond the bounds, leave the device
// lock held, or produce names it did not send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "links/Uftp.h"
#include "tests/usb/FakeKriUsb.h"

namespace {

class MemoryTarget : public UftpDownloadTarget {
 public:
  bool Create() override { return true; }
  bool Write(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return bytes.size() <= kUftpMaxFileSize;
  }
  bool Commit() override { return true; }
  void Discard() override {}
  std::vector<uint8_t> bytes;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// Input: one byte choosing the operation, then transfers, each a byte
// (bit 0: interrupt or bulk IN; bit 1: fails), a length byte and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeKriUsb fake;
  UftpHandle* h = UftpOpen(fake.Api(), fake.Device());
  Check(h != nullptr);
  std::size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t kind = data[pos];
    const std::size_t n = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    std::vector<uint8_t> bytes(data + pos + 2, data + pos + 2 + n);
    const uint32_t result = (kind & 2) ? 0xE0000005u : 0;
    if (kind & 1)
      fake.QueueInterrupt(bytes, result);
    else
      fake.QueueIn(bytes, result);
    pos += 2 + n;
  }
  std::size_t received = 0;
  for (const FakeTransfer& t : fake.in) received += t.bytes.size();

  switch (data[0] % 4) {
    case 0: {
      std::vector<std::string> names;
      uint32_t count = 0;
      const int rc = UftpListFiles(h, &names, &count);
      Check(count == names.size());
      Check(rc == 1 || names.empty());
      std::size_t text = 0;
      for (const std::string& name : names) text += name.size() + 1;
      Check(text <= received);
      break;
    }
    case 1: {
      uint32_t value = 0;
      UftpGetFileSize(h, "B.KTL", &value);
      break;
    }
    case 2: {
      MemoryTarget target;
      const int rc = UftpGetFileTo(h, "B.KTL", target);
      Check(target.bytes.size() <= kUftpMaxFileSize);
      Check(rc == 1 || rc == 0);
      break;
    }
    default:
      UftpSetStreamMode(h, 1);
      break;
  }
  Check(fake.lockDepth == 0);
  Check(fake.releasesWithoutHold == 0);
  UftpClose(h);
  delete h;
  return 0;
}
