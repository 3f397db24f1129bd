// Helpers of the serial tests under Wine: the Unix side of the virtual
// cables (shell commands, COM entries pointing at folders or missing
// paths), trace capture and a manikin that records what the loop does.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Params.h"
#include "platform/Time.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

// Runs a command with /bin/sh on the Unix side and returns its exit code
// (-1 when it could not be started). The command holds no double quote.
int RunUnix(const std::string& command);
// The same, returning what the command printed.
std::string UnixOutput(const std::string& command);
// Starts a command and returns at once.
bool StartUnix(const std::string& command);
// The Unix path of a Windows path, and the Windows path of a Unix one.
std::string UnixPathOf(const std::string& windowsPath);
std::string WindowsPathOf(const std::string& unixPath);

// The Unix path of a cable end ("com13" in ORL_SERIAL_DIR).
std::string CableEnd(uint32_t port);
// A Unix path under the cables' folder, for fixtures.
std::string ScratchUnixPath(const std::string& name);

// The far end of a pluggable cable (the runner's --plug COMa:COMb, port
// being a), pulled and put back by the test. Each change waits until the
// runner reports it done: false when it did not within waitMs, or when the
// cable already was as asked.
class PluggableCable {
 public:
  explicit PluggableCable(uint32_t port);
  bool Unplug(uint32_t waitMs);
  bool Plug(uint32_t waitMs);
  // The changes the runner has done so far; -1 when it reports none.
  int32_t Changes() const;

 private:
  bool Request(const char* what, uint32_t waitMs);
  std::string _request;
  std::string _state;
};

// A COM entry of the Wine prefix pointed at a Unix path for the object's
// life (a folder gives access denied, a missing path no such file).
class ScopedComEntry {
 public:
  ScopedComEntry(uint32_t port, const std::string& target);
  ~ScopedComEntry();
  ScopedComEntry(const ScopedComEntry&) = delete;
  ScopedComEntry& operator=(const ScopedComEntry&) = delete;
  // Points the entry elsewhere.
  void Repoint(const std::string& target);
  const std::string& Link() const { return _link; }

 private:
  std::string _link;
};

// A manikin that opens its record's port, records the ticks of its
// OnNoData calls, its sampling requests and which threads handed it bytes.
class LoopManikin : public TestManikin {
 public:
  ~LoopManikin() override;
  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool HandleData(uint8_t byte, int32_t unused) override;
  void OnNoData() override;
  bool PollLink() override;
  const char* getType() override;
  bool CompSamplingOn() override;
  bool CompSamplingOff() override;
  bool VentSamplesOn() override;
  bool VentSamplesOff() override;

  std::vector<uint32_t> NoDataTicks();
  std::vector<std::string> Requests();
  // HandleData ran on two threads at once, or an older loop handed over a
  // byte after a newer one had.
  bool Overlapped() const { return _overlap; }
  // How many loop threads handed over bytes or polled the link.
  std::size_t Loops();
  std::size_t ReceivedCount() const { return _count; }
  // When the last byte was handed over, on the loop's own clock reading.
  uint32_t LastByteTick() const { return _lastByteTick; }
  std::size_t Polls() const { return _polls; }
  // The loop asks for the type as it leaves.
  std::size_t TypeQueries() const { return _typeQueries; }
  // The next HandleData or PollLink call takes this long.
  void BlockNextCall(uint32_t ms) { _block = ms; }

 private:
  void Entered();
  void Request(const char* name);

  std::atomic<int> _inside{0};
  std::atomic<bool> _overlap{false};
  std::atomic<std::size_t> _count{0}, _polls{0}, _typeQueries{0};
  std::atomic<uint32_t> _block{0};
  std::atomic<uint32_t> _lastByteTick{0};
  std::mutex _lock;
  std::vector<uint32_t> _noData;
  std::vector<std::thread::id> _threads;
  std::vector<std::string> _requests;
};

// Set when a LoopManikin is deleted while the loop feeding it still runs.
extern std::atomic<bool> gDeletedUnderRunningLoop;

// A record on a serial port that owns its manikin.
struct SerialRecord {
  SerialRecord(uint32_t port, uint32_t speed);
  Params params;
  LoopManikin* manikin;  // owned by params
};

// Writes bytes from the far end of a cable in paced chunks on a thread.
class FarEndWriter {
 public:
  FarEndWriter(class SerialIO& port, std::vector<uint8_t> bytes, std::size_t chunk, uint32_t pauseMs);
  ~FarEndWriter();
  FarEndWriter(const FarEndWriter&) = delete;
  FarEndWriter& operator=(const FarEndWriter&) = delete;
  std::size_t Written() const { return _written; }
  bool Failed() const { return _failed; }
  void Join();

 private:
  std::atomic<std::size_t> _written{0};
  std::atomic<bool> _failed{false};
  std::thread _thread;
};

// A byte pattern whose period is far longer than a chunk.
std::vector<uint8_t> Pattern(std::size_t n);
