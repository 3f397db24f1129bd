// Comparison and printing of calibration points for the tests' expectations.
#pragma once

#include <ostream>

#include "models/faldric/ManikinTables.h"

inline bool operator==(const factor& x, const factor& y) {
  return x.a == y.a && x.c == y.c && x.volume == y.volume && x.l == y.l;
}

inline void PrintTo(const factor& f, std::ostream* os) {
  *os << "{a " << f.a << ", c " << f.c << ", volume " << f.volume << ", l " << f.l << "}";
}
