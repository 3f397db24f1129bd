// Native builds have no registry: both calibration lists stay empty, so the
// adapters report raw volumes there.
#include "models/faldric/ManikinTables.h"

VentValueReader OpenVentFactorValues(const char*) {
  return [](const std::string&) { return std::optional<std::string>(); };
}
