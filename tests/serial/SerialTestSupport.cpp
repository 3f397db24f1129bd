/*
 * Lets the serial tests, which are Windows programs under Wine, work on the Unix side and watch a
 * receive loop. Shell commands report back through files in the ORL_SERIAL_DIR folder, and a
 * pluggable cable is driven by a request file and a state file there. LoopManikin stands at the
 * receiving end: loop threads write its records while the test reads them, so its counters are
 * atomic and its lists share one lock. SerialRecord ties such a manikin to a port, and
 * FarEndWriter feeds the other end of the cable from a thread of its own.
 */
#include "tests/serial/SerialTestSupport.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/TestClassDlg.h"
#include "links/SerialIO.h"

namespace {
constexpr uint32_t kUnixCommandWaitMs = 10000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty text, because a std::string must not be built from a null
  // pointer.
  return value ? value : "";
}
}  // namespace

// Wine maps drive Z: to the Unix root.
std::string WindowsPathOf(const std::string& unixPath) {
  // For example, /tmp/com13 becomes Z:\tmp\com13.
  std::string path = "Z:" + unixPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string UnixPathOf(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(const WCHAR*);
  // This function is an extension that Wine adds to kernel32, so it is looked up at run time. On a
  // real Windows the lookup fails and the result is an empty string.
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return "";
  // Widens byte by byte, which suits paths in plain ASCII.
  const std::wstring wide(windowsPath.begin(), windowsPath.end());
  char* unixPath = toUnix(wide.c_str());
  if (!unixPath) return "";
  std::string result = unixPath;
  // Wine allocates the text on the process heap and leaves freeing it to the caller, so it is
  // copied first.
  HeapFree(GetProcessHeap(), 0, unixPath);
  return result;
}

bool StartUnix(const std::string& command) {
  std::string line = "/bin/sh -c \"" + command + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // Closing the handles does not stop the process; it only gives up this side's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// A Unix process started by Wine cannot be waited for through its handle:
// the command leaves its exit code in a file of its own when it is done.
int RunUnix(const std::string& command) {
  // With the process id, the counter gives every call a file name of its own, also when several
  // test programs share the folder.
  static std::atomic<int> counter{0};
  const std::string done = ScratchUnixPath("done-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(counter++));
  // The code is written to a .tmp file and then renamed, so the marker never exists without its
  // content. The parentheses run the command in a subshell, so an exit inside it still leaves the
  // echo to run.
  if (!StartUnix("(" + command + "); echo $? >" + done + ".tmp; mv " + done + ".tmp " + done)) return -1;
  const std::string marker = WindowsPathOf(done);
  // After the time limit the result is -1, but the command itself is not stopped.
  if (!WaitFor([&] { return FileExists(marker); }, kUnixCommandWaitMs)) return -1;
  const int code = std::atoi(ReadWholeFile(marker).c_str());
  DeleteFileA(marker.c_str());
  return code;
}

std::string UnixOutput(const std::string& command) {
  static std::atomic<int> counter{0};
  const std::string file = ScratchUnixPath("out-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(counter++) + ".txt");
  // RunUnix returns after the command has ended, so the output is complete when it is read. The
  // parentheses send the output and errors of a whole command list into the file. The exit code is
  // dropped.
  RunUnix("(" + command + ") >" + file + " 2>&1");
  const std::string windowsFile = WindowsPathOf(file);
  std::string text = ReadWholeFile(windowsFile);
  DeleteFileA(windowsFile.c_str());
  return text;
}

std::string CableEnd(uint32_t port) { return Env("ORL_SERIAL_DIR") + "/com" + std::to_string(port); }

std::string ScratchUnixPath(const std::string& name) { return Env("ORL_SERIAL_DIR") + "/" + name; }

PluggableCable::PluggableCable(uint32_t port)
    : _request(WindowsPathOf(CableEnd(port) + ".plug")), _state(WindowsPathOf(CableEnd(port) + ".state")) {}

bool PluggableCable::Unplug(uint32_t waitMs) { return Request("unplug", waitMs); }

bool PluggableCable::Plug(uint32_t waitMs) { return Request("plug", waitMs); }

int32_t PluggableCable::Changes() const {
  const std::string text = ReadWholeFile(_state);
  // An empty state gives -1, so that it is not mistaken for a runner that has made 0 changes.
  return text.empty() ? -1 : std::atoi(text.c_str());
}

bool PluggableCable::Request(const char* what, uint32_t waitMs) {
  // The count is read before the request is written; a quick runner could otherwise finish first,
  // and the wait would look for one change too many.
  const int32_t before = Changes();
  if (before < 0) return false;
  {
    // The block closes the file, and so writes it out, before the wait begins.
    std::ofstream out(_request, std::ios::binary | std::ios::trunc);
    out << what;
    if (!out) return false;
  }
  // With 4 changes before, the state has to show exactly 5.
  return WaitFor([&] { return Changes() == before + 1; }, waitMs);
}

ScopedComEntry::ScopedComEntry(uint32_t port, const std::string& target)
    : _link(Env("WINEPREFIX") + "/dosdevices/com" + std::to_string(port)) {
  Repoint(target);
}

// The entry is removed, not set back to what it may have pointed at before.
ScopedComEntry::~ScopedComEntry() { RunUnix("rm -f " + _link); }

// -f replaces an existing link. -n keeps ln from following a link that points at a folder, where
// it would otherwise create the new link inside that folder.
void ScopedComEntry::Repoint(const std::string& target) { RunUnix("ln -sfn " + target + " " + _link); }

std::atomic<bool> gDeletedUnderRunningLoop{false};

LoopManikin::~LoopManikin() {
  // Read while the record still exists. The flag is only ever set here, so it stays true until a
  // test clears it.
  if (_parameters && _parameters->_threadActive) gDeletedUnderRunningLoop = true;
}

bool LoopManikin::Initialize(Params* params, int32_t id, bool) {
  _parameters = params;
  _id = id;
  return params->Initialize();
}

void LoopManikin::Entered() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(_lock);
  // Once a newer loop has run, an older one never does again.
  if (std::find(_threads.begin(), _threads.end(), self) == _threads.end()) {
    _threads.push_back(self);
  } else if (_threads.back() != self) {
    _overlap = true;
  }
}

bool LoopManikin::HandleData(uint8_t byte, int32_t unused) {
  // Taken before any blocking, so it tells when the byte arrived and not when its handling ended.
  _lastByteTick = TickCount();
  // fetch_add returns the number of calls already inside: 0 for a lone caller, 1 when another
  // thread has not left yet.
  if (_inside.fetch_add(1) > 0) _overlap = true;
  Entered();
  // The exchange takes the time and clears it in one step, so only one call is held up.
  if (uint32_t ms = _block.exchange(0)) SleepMs(ms);
  TestManikin::HandleData(byte, unused);
  ++_count;
  _inside.fetch_sub(1);
  return true;
}

bool LoopManikin::PollLink() {
  constexpr uint32_t kPollMs = 5;
  Entered();
  ++_polls;
  // Never sleeps for less than 5 ms, so a loop that keeps polling does not spin. After
  // BlockNextCall(200), one poll takes 205 ms and the following ones 5 ms again.
  SleepMs(_block.exchange(0) + kPollMs);
  return true;
}

const char* LoopManikin::getType() {
  ++_typeQueries;
  return TestManikin::getType();
}

void LoopManikin::OnNoData() {
  std::lock_guard<std::mutex> hold(_lock);
  _noData.push_back(TickCount());
}

void LoopManikin::Request(const char* name) {
  std::lock_guard<std::mutex> hold(_lock);
  _requests.emplace_back(name);
}

bool LoopManikin::CompSamplingOn() {
  Request("CompSamplingOn");
  _compSampling = true;
  return true;
}

bool LoopManikin::CompSamplingOff() {
  Request("CompSamplingOff");
  _compSampling = false;
  return true;
}

bool LoopManikin::VentSamplesOn() {
  Request("VentSamplesOn");
  return true;
}

bool LoopManikin::VentSamplesOff() {
  Request("VentSamplesOff");
  return true;
}

std::vector<uint32_t> LoopManikin::NoDataTicks() {
  // The list is copied under the lock, so the test can examine its copy while the loop adds more.
  std::lock_guard<std::mutex> hold(_lock);
  return _noData;
}

std::vector<std::string> LoopManikin::Requests() {
  std::lock_guard<std::mutex> hold(_lock);
  return _requests;
}

std::size_t LoopManikin::Loops() {
  std::lock_guard<std::mutex> hold(_lock);
  return _threads.size();
}

// The link is set both ways: params gets the manikin it will own, and the manikin gets the record
// whose state its destructor checks.
SerialRecord::SerialRecord(uint32_t port, uint32_t speed) : manikin(new LoopManikin) {
  params._port = port;
  params._speed = speed;
  params._manikin = manikin;
  manikin->SetParams(&params);
}

// The thread starts in the initialiser list and uses _written and _failed at once, so _thread has
// to stay the last member. The port is held by reference and must outlive the thread; the bytes
// are moved into it.
FarEndWriter::FarEndWriter(SerialIO& port, std::vector<uint8_t> bytes, std::size_t chunk, uint32_t pauseMs)
    : _thread([this, &port, bytes = std::move(bytes), chunk, pauseMs] {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
          // The last chunk may be shorter: 10 bytes in chunks of 4 go out as 4, 4 and 2. A chunk
          // of 0 would never advance.
          const std::size_t n = std::min(chunk, bytes.size() - at);
          if (!port.Write(bytes.data() + at, static_cast<uint32_t>(n))) {
            // The first failed write ends the thread, and _written then counts only the chunks
            // written before it.
            _failed = true;
            return;
          }
          _written += n;
          if (pauseMs) SleepMs(pauseMs);
        }
      }) {}

FarEndWriter::~FarEndWriter() { Join(); }

void FarEndWriter::Join() {
  // The check lets a test join early and the destructor join again. A std::thread destroyed while
  // still joinable would end the program.
  if (_thread.joinable()) _thread.join();
}

std::vector<uint8_t> Pattern(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  // Since 7 is odd, i * 7 gives 256 different bytes before it repeats, and i >> 8 changes the next
  // block: index 1 gives 7, index 257 gives 6. Lost or shifted bytes therefore show up even at a
  // distance of 256.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
  return bytes;
}
