#include "models/faldric/ManikinTables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

constexpr int64_t kDecimalBase = 10;

// The blanks the C library skips in the C locale.
bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

std::optional<double> ParseVentFactor(std::string_view text) {
  text = SkipBlanks(text);
  // from_chars is locale-independent but takes no '+'; after one, a second
  // sign is not a number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0.0;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::invalid_argument) return 0.0;
  if (error != std::errc() || !std::isfinite(value) || std::fabs(value) > kMaxVentFactor) return std::nullopt;
  return value;
}

int32_t ParseVentInteger(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // One past the largest magnitude is enough to saturate either way.
  constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (char ch : text) {
    if (!IsDigit(ch)) break;
    magnitude = std::min(kCap, magnitude * kDecimalBase + (ch - '0'));
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

FactorList BuildVentFactors(const VentValueReader& read) {
  FactorList list;
  double a = kDefaultVentA;
  double c = kDefaultVentC;
  int32_t l = kDefaultVentL;
  for (int32_t volume = kFirstVentVolume; volume <= kLastVentVolume; volume += kVentVolumeStep) {
    const std::string number = std::to_string(volume);
    const auto given = [&](const char* prefix) {
      std::optional<std::string> text = read(prefix + number);
      if (text && text->empty()) text.reset();
      return text;
    };
    if (const auto text = given(kVentValueA)) a = ParseVentFactor(*text).value_or(a);
    if (const auto text = given(kVentValueL)) l = ParseVentInteger(*text);
    if (const auto text = given(kVentValueC)) {
      c = ParseVentInteger(*text);
      list.insert(list.begin(), factor{a, c, volume, l});
    }
  }
  return list;
}

ManikinTables gManikinTables;

ManikinTables::ManikinTables() { Reload(); }

ManikinTables::~ManikinTables() = default;

void ManikinTables::Reload() {
  LoadVentFactors(_adultFactors, kAdultVentModel);
  LoadVentFactors(_babyFactors, kBabyVentModel);
}

void ManikinTables::LoadVentFactors(FactorList& list, const char* model) {
  // Read without the lock (the registry may be slow); only the swap is
  // guarded, and the old entries are freed after the lock is released.
  FactorList fresh = BuildVentFactors(OpenVentFactorValues(model));
  std::lock_guard<std::mutex> hold(_lock);
  list.swap(fresh);
}
