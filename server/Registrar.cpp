/*
 * Writes a registrar script into the registry or takes it out again. RunResourceScript loads the
 * script from a module resource, works out the path that replaces %MODULE%, parses the text and
 * hands the result to Apply. Apply walks roots and keys in script order, and Register or
 * Unregister recurses with each opened key as the parent of the next level. The first failing call
 * ends the run, and what was done before it stays done.
 */
#include "server/Registrar.h"

#include <vector>

#include "platform/RegKey.h"

namespace registrar {
namespace {

constexpr wchar_t kScriptResourceType[] = L"REGISTRY";
constexpr char kModuleReplacement[] = "MODULE";

HKEY RootHandle(Root root) {
  switch (root) {
    case Root::ClassesRoot: return HKEY_CLASSES_ROOT;
    case Root::CurrentUser: return HKEY_CURRENT_USER;
    case Root::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Root::Users: return HKEY_USERS;
    case Root::CurrentConfig: return HKEY_CURRENT_CONFIG;
  }
  // Reached only by a value outside the enumeration.
  return HKEY_CLASSES_ROOT;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures. With an explicit length the count has no terminator in it, so
  // the result needs no trimming.
  int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], chars);
  return result;
}

std::string Narrow(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminator: "abc" measures 4 bytes and is cut to 3
  // below, while 1 means an empty text and 0 a failed conversion.
  if (bytes <= 1) return std::string();
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(bytes) - 1);
  return result;
}


LSTATUS SetValue(HKEY key, const std::string& name, const Value& value) {
  std::wstring wideName = Wide(name);
  // A null value name addresses the key's default value.
  const wchar_t* valueName = name.empty() ? nullptr : wideName.c_str();
  if (value.type == Value::Type::Dword) {
    DWORD number = value.number;
    return RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  std::wstring text = Wide(value.text);
  // REG_SZ data is stored with its terminator: "ab" takes 3 * 2 = 6 bytes.
  DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

// A tree that is already gone counts as deleted, so removal can be repeated. This also covers the
// second call when the first has taken the key itself.
LSTATUS DeleteTree(HKEY parent, const std::wstring& name) {
  LSTATUS status = RegDeleteTreeW(parent, name.c_str());
  if (status == ERROR_SUCCESS) status = RegDeleteKeyW(parent, name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS Register(HKEY parent, const Key& key) {
  std::wstring name = Wide(key.name);
  if (key.mode == KeyMode::Delete) return DeleteTree(parent, name);
  // The old tree goes before the key is created, so values left there do not survive. Normal and
  // NoRemove skip this and write into whatever key exists.
  if (key.mode == KeyMode::ForceRemove) {
    LSTATUS status = DeleteTree(parent, name);
    if (status != ERROR_SUCCESS) return status;
  }
  RegKey opened;
  LSTATUS status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                   opened.Out(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (key.defaultValue) {
    status = SetValue(opened.Get(), std::string(), *key.defaultValue);
    if (status != ERROR_SUCCESS) return status;
  }
  for (const auto& value : key.values) {
    status = SetValue(opened.Get(), value.first, value.second);
    if (status != ERROR_SUCCESS) return status;
  }
  for (const Key& subkey : key.subkeys) {
    status = Register(opened.Get(), subkey);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS Unregister(HKEY parent, const Key& key) {
  std::wstring name = Wide(key.name);
  // Keys of the other modes go with everything below them, including entries the script never
  // wrote.
  if (key.mode != KeyMode::NoRemove) return DeleteTree(parent, name);
  // A kept key: only what the script wrote below it goes.
  RegKey opened;
  LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, opened.Out());
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  for (const auto& value : key.values) {
    std::wstring valueName = Wide(value.first);
    status = RegDeleteValueW(opened.Get(), valueName.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  }
  for (const Key& subkey : key.subkeys) {
    status = Unregister(opened.Get(), subkey);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT Apply(const Script& script, bool registering) {
  for (const RootKeys& root : script.roots) {
    for (const Key& key : root.keys) {
      LSTATUS status = registering ? Register(RootHandle(root.root), key) : Unregister(RootHandle(root.root), key);
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    }
  }
  return S_OK;
}

HRESULT RunResourceScript(HMODULE module, UINT resourceId, bool registering) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), kScriptResourceType);
  if (!found) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(module, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
  // Resource data has no terminator of its own, so the length comes from SizeofResource.
  std::string_view text(bytes, SizeofResource(module, found));

  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A truncated path returns a length equal to the buffer size, so only a shorter one is
    // complete. Otherwise the buffer doubles, from 260 to 520 characters and so on.
    if (length < path.size()) break;
    path.resize(path.size() * 2);
  }
  Replacements replacements{{kModuleReplacement, Narrow(path.data())}};
  std::string error;
  std::optional<Script> script = Parse(text, replacements, &error);
  if (!script) return E_UNEXPECTED;
  return Apply(*script, registering);
}

}  // namespace registrar
