// The calibration values live under the maker's key of the default user
// profile when this process may write there (a service installation),
// otherwise under the current user's.
#include <windows.h>

#include <memory>

#include "models/faldric/ManikinTables.h"
#include "platform/RegKey.h"

namespace {

constexpr const char* kDefaultProfilePrefix = ".Default\\";
constexpr const char* kModelsPath = "Software\\Vantrel Medical\\Manikins\\";
constexpr const char* kVentFactorsSuffix = "\\ventfactors";
// Far more than any number needs; a longer value is not a calibration value.
constexpr DWORD kMaxValueBytes = 256;


// The text of a string value, up to its first zero or the size the registry
// reported, whichever comes first (stored strings need not end in a zero).
std::optional<std::string> ReadText(HKEY key, const std::string& name) {
  char buffer[kMaxValueBytes];
  DWORD type = REG_NONE;
  DWORD size = sizeof buffer;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;  // missing, or longer than the buffer
  if (type != REG_SZ || size > sizeof buffer) return std::nullopt;
  const std::string_view text(buffer, size);
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

VentValueReader OpenVentFactorValues(const char* model) {
  const std::string userPath = std::string(kModelsPath) + model + kVentFactorsSuffix;
  const std::string defaultPath = kDefaultProfilePrefix + userPath;
  HKEY root = HKEY_CURRENT_USER;
  const std::string* path = &userPath;
  {
    RegKey probe;
    if (probe.Open(HKEY_USERS, defaultPath, KEY_ALL_ACCESS)) {
      root = HKEY_USERS;
      path = &defaultPath;
    }
  }
  auto key = std::make_shared<RegKey>();
  if (!key->Open(root, *path, KEY_QUERY_VALUE)) return [](const std::string&) { return std::optional<std::string>(); };
  return [key](const std::string& name) { return ReadText(key->Get(), name); };
}
