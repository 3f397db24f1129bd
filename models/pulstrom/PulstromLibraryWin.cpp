#include "models/pulstrom/PulstromLibraryWin.h"

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <mutex>
#include <vector>

#include "core/TestClassDlg.h"
#include "models/pulstrom/PulstromCom.h"
#include "platform/Module.h"

namespace {
// Room for the ini file's full path.
constexpr DWORD kPathRoom = 4096;

std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], size, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.c_str(), static_cast<int>(text.size())); }

class WinBridge final : public PulstromBridge {
 public:
  explicit WinBridge(IPulstromBridge* object) : _object(object) {}
  bool Ping() override { return Ask(&IPulstromBridge::Ping); }
  bool RequestVersion() override { return Ask(&IPulstromBridge::RequestVersion); }
  bool PollRequest() override { return Ask(&IPulstromBridge::PollRequest); }
  std::string TypeText() override {
    BSTR type = nullptr;
    _object->getType(&type);
    // The text is ours to free; a null text is an empty one.
    std::string text = Narrow(type, type ? static_cast<int>(SysStringLen(type)) : 0);
    SysFreeString(type);
    return text;
  }

 private:
  bool Ask(HRESULT (__stdcall IPulstromBridge::*request)(VARIANT_BOOL*)) {
    VARIANT_BOOL ret = VARIANT_FALSE;
    (_object->*request)(&ret);
    return ret == VARIANT_TRUE;
  }
  IPulstromBridge* const _object;
};

class WinLibrary final : public PulstromLibrary {
 public:
  WinLibrary(PsbInitFn init, PsbExitFn exit, PsbFlushFn flush, PsbGetEventFn getEvent, BridgeGetterFn get)
      : _init(init), _exit(exit), _flush(flush), _getEvent(getEvent), _get(get) {}

  int32_t Init(const char* iniPath) override { return _init(iniPath); }
  void Exit() override { _exit(); }
  void Flush() override { _flush(); }
  int32_t GetEvent(int32_t* value) override {
    long v = 0;
    const long code = _getEvent(v);
    *value = static_cast<int32_t>(v);
    return static_cast<int32_t>(code);
  }
  PulstromBridge* Get() override {
    IPulstromBridge* object = _get();
    if (object == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(_lock);
    std::unique_ptr<PulstromBridge>& bridge = _bridges[object];
    if (!bridge) bridge = WrapBridgeObject(object);
    return bridge.get();
  }
  bool FullPath(const char* fileName, std::string* path) override {
    std::vector<char> buffer(kPathRoom);
    const DWORD n = GetFullPathNameA(fileName, kPathRoom, buffer.data(), nullptr);
    if (n == 0 || n >= kPathRoom) return false;
    path->assign(buffer.data(), n);
    return true;
  }

 private:
  const PsbInitFn _init;
  const PsbExitFn _exit;
  const PsbFlushFn _flush;
  const PsbGetEventFn _getEvent;
  const BridgeGetterFn _get;
  std::mutex _lock;
  // One adapter per object the getter has returned, kept with the library.
  std::map<IPulstromBridge*, std::unique_ptr<PulstromBridge>> _bridges;
};

template <typename Fn>
bool Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

std::shared_ptr<PulstromLibrary> Load(const std::wstring& path) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    gDebugDlg.TraceF("Pulstrom1Manikin: no bridge library %s (error %lu)\n", Narrow(path).c_str(),
                     static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  PsbInitFn init = nullptr;
  PsbExitFn exit = nullptr;
  PsbFlushFn flush = nullptr;
  PsbGetEventFn getEvent = nullptr;
  BridgeGetterFn get = nullptr;
  const char* missing = nullptr;
  if (!Bind(module, kPsbInit, &init)) missing = kPsbInit;
  else if (!Bind(module, kPsbExit, &exit)) missing = kPsbExit;
  else if (!Bind(module, kPsbFlush, &flush)) missing = kPsbFlush;
  else if (!Bind(module, kPsbGetEvent, &getEvent)) missing = kPsbGetEvent;
  else if (!Bind(module, kBridgeGetter, &get)) missing = kBridgeGetter;
  if (missing != nullptr) {
    gDebugDlg.TraceF("Pulstrom1Manikin: the bridge library %s has no %s\n", Narrow(path).c_str(), missing);
    FreeLibrary(module);
    return nullptr;
  }
  return std::make_shared<WinLibrary>(init, exit, flush, getEvent, get);
}

std::wstring ModuleFolder() {
  std::vector<wchar_t> buffer(kPathRoom);
  const DWORD n = GetModuleFileNameW(ThisModule(), buffer.data(), kPathRoom);
  if (n == 0 || n >= kPathRoom) return std::wstring();
  std::wstring path(buffer.data(), n);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}
}  // namespace

std::shared_ptr<PulstromLibrary> LoadPulstromLibraryFrom(const std::wstring& folder) {
  static std::mutex lock;
  // Kept for the life of the process (see the header); a folder that had no
  // library is tried again next time.
  static auto* loaded = new std::map<std::wstring, std::shared_ptr<PulstromLibrary>>();
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<PulstromLibrary>& library = (*loaded)[folder];
  if (!library) library = Load(folder + L"\\" + kPulstromLibraryFile);
  return library;
}

std::shared_ptr<PulstromLibrary> LoadPulstromLibrary() { return LoadPulstromLibraryFrom(ModuleFolder()); }

std::unique_ptr<PulstromBridge> WrapBridgeObject(IPulstromBridge* object) {
  return std::make_unique<WinBridge>(object);
}
