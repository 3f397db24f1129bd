// A decoding of this family without a link: bytes are fed by hand and the
// records come out as (msgid, data) pairs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/Manikin.h"
#include "tests/support/TestManikin.h"

using Record = std::pair<int32_t, int32_t>;
using Records = std::vector<Record>;
using Bytes = std::vector<uint8_t>;

inline Records Pairs(const std::vector<ManikinData>& records) {
  Records out;
  for (const ManikinData& d : records) out.emplace_back(d.msgid, d.data);
  return out;
}

template <class Decoding>
class Fed : public Decoding {
 public:
  bool Initialize(Params*, int32_t, bool) override { return true; }
  bool Send(const uint8_t*, uint32_t) override { return true; }
  bool InitManikinComm(bool) override { return true; }

  void FeedOnly(const Bytes& bytes) {
    for (uint8_t b : bytes) this->HandleData(b, 0);
  }
  std::vector<ManikinData> FeedRecords(const Bytes& bytes) {
    FeedOnly(bytes);
    return DrainAll(*this);
  }
  Records Feed(const Bytes& bytes) { return Pairs(FeedRecords(bytes)); }
  Records Drain() { return Pairs(DrainAll(*this)); }
};
