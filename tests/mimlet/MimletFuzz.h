// What the family's fuzz targets share: every record a model queued is
// taken, and each is one of the ids it posts. What a record's value may be
// is each target's own check.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/Manikin.h"
#include "tests/support/TestManikin.h"

inline std::vector<ManikinData> TakePosted(Manikin& model, const std::set<int32_t>& posted) {
  std::vector<ManikinData> records = DrainAll(model);
  for (const ManikinData& d : records) {
    if (!posted.count(d.msgid)) __builtin_trap();
  }
  return records;
}
