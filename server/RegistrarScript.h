// The registrar script of the module (resource REGISTRY 102): which keys
// registration writes and unregistration removes. Parsed here without any
// Windows header, so the parser also runs natively under the sanitizers.
//
// Grammar (the registrar script form COM servers use):
//   script  := { root '{' { key } '}' }
//   root    := HKCR | HKCU | HKLM | HKU | HKEY_CLASSES_ROOT | ...
//   key     := [NoRemove | ForceRemove | Delete] name [ '=' value ] [ '{' { key | 'val' name '=' value } '}' ]
//   value   := 's' text | 'd' number
//   name, text := a bare word or a text in single quotes ('' is one quote)
// %NAME% in names and texts is replaced by the caller's value for NAME
// ("%%" is one percent sign).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registrar {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// How unregistration (and registration) treats a key.
enum class KeyMode {
  Normal,       // written on registration, removed on unregistration
  NoRemove,     // written if missing, never removed (its subkeys may be)
  ForceRemove,  // removed with its whole tree before it is written anew
  Delete,       // removed on registration, nothing written
};

struct Value {
  enum class Type { String, Dword };
  Type type = Type::String;
  std::string text;     // Type::String
  uint32_t number = 0;  // Type::Dword
};

struct Key {
  std::string name;
  KeyMode mode = KeyMode::Normal;
  std::optional<Value> defaultValue;
  std::vector<std::pair<std::string, Value>> values;  // named values, in script order
  std::vector<Key> subkeys;
};

struct RootKeys {
  Root root = Root::ClassesRoot;
  std::vector<Key> keys;
};

struct Script {
  std::vector<RootKeys> roots;
};

using Replacements = std::map<std::string, std::string>;

// The parsed script, or nullopt with a description of the first fault in
// *error (its byte offset included).
std::optional<Script> Parse(std::string_view text, const Replacements& replacements, std::string* error);

}  // namespace registrar
