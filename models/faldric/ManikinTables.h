// Ventilation calibration factors of the two link-box manikin models, read
// from the registry (where a service tool writes them) when the DLL loads
// and again at each start of detection. The model adapters scale the lung
// volumes they report with them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One calibration point.
struct factor {
  double a;        // scale factor; always finite and within kMaxVentFactor
  double c;        // read as an integer
  int32_t volume;  // ml
  int32_t l;       // raw volume threshold of this point
};
static_assert(sizeof(factor) == 24, "calibration point layout");

// Highest volume first (the head is the point of the highest volume present).
using FactorList = std::vector<factor>;

// The adapters multiply raw volumes of at most 0xFFFF by a and truncate to a
// 32-bit integer. A factor beyond this magnitude (or not finite) is refused
// when read, so that product always fits.
constexpr double kMaxVentFactor = 32767.0;

// The calibration points: volumes kFirstVentVolume, + kVentVolumeStep, ...,
// kLastVentVolume, each with the values "a<volume>", "l <volume>" (with the
// blank) and "c<volume>".
constexpr int32_t kFirstVentVolume = 300;
constexpr int32_t kLastVentVolume = 1200;
constexpr int32_t kVentVolumeStep = 100;
constexpr const char* kVentValueA = "a";
constexpr const char* kVentValueL = "l ";
constexpr const char* kVentValueC = "c";

// Running values before the first point that gives them.
constexpr double kDefaultVentA = 1.0;
constexpr double kDefaultVentC = 0.0;
constexpr int32_t kDefaultVentL = 0;

// The models, with their registry names.
constexpr const char* kAdultVentModel = "DOVREL";
constexpr const char* kBabyVentModel = "PIKKAN";

// Number conversions of the C library in the C locale, whatever locale the
// host application set: leading blanks skipped, the number ends at the first
// character that does not belong to it, text not starting with a number
// gives 0.
//
// A floating-point value; nullopt when it is not finite or its magnitude is
// beyond kMaxVentFactor (such a value must never scale a volume).
std::optional<double> ParseVentFactor(std::string_view text);
// An integer, saturated to the 32-bit range.
int32_t ParseVentInteger(std::string_view text);

// Text of one named value; nullopt when the value is missing or unreadable.
using VentValueReader = std::function<std::optional<std::string>(const std::string& name)>;

// Builds one model's list from its values: a and l carry over from the last
// point at which they were given; only points with a non-empty c value make
// an entry.
FactorList BuildVentFactors(const VentValueReader& read);

// The value reader of one model's registry key; reads nothing where there is
// no registry. Defined per platform.
VentValueReader OpenVentFactorValues(const char* model);

class ManikinTables {
 public:
  enum class Model { Adult, Baby };

  ManikinTables();
  virtual ~ManikinTables();
  ManikinTables(const ManikinTables&) = delete;
  ManikinTables& operator=(const ManikinTables&) = delete;

  // Reads both lists again; readers never see a list half replaced.
  void Reload();

  // Calls walk with the model's list while holding the lock, and returns its
  // result. walk must not call back into this object.
  template <class Walk>
  decltype(auto) WithFactors(Model model, Walk&& walk) const {
    std::lock_guard<std::mutex> hold(_lock);
    return walk(model == Model::Adult ? _adultFactors : _babyFactors);
  }

 private:
  void LoadVentFactors(FactorList& list, const char* model);

  mutable std::mutex _lock;
  FactorList _adultFactors;
  FactorList _babyFactors;
};

extern ManikinTables gManikinTables;
