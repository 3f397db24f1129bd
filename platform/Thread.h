// Thread object of our own in place of MFC's worker threads: started with a
// priority, waitable with a bound after it has ended, exit code kept.
//
// Threads are never terminated. Wait() gives up after its bound; a Thread
// destroyed while its procedure still runs is detached, so whatever the
// procedure uses must be owned by the procedure itself (shared state), not
// by the object that started it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class Thread {
 public:
  enum class Priority { Normal, AboveNormal, Lowest };
  static constexpr uint32_t kStillActive = 259;  // exit code while running

  using Procedure = std::function<uint32_t()>;

  // Starts proc on a new thread; null when no thread could be started.
  static std::unique_ptr<Thread> Start(Procedure proc, Priority priority = Priority::Normal);

  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // True when the procedure has returned within ms milliseconds.
  bool Wait(uint32_t ms);
  bool Running() const;
  // The procedure's result, or kStillActive while it runs.
  uint32_t ExitCode() const;
  // True when called on this thread itself.
  bool IsCurrent() const;

  // True when no thread started here still runs, the code after its
  // procedure (releasing what the procedure held) included: only then may
  // the module that holds this code be unloaded.
  static bool NoneRunning();

#ifdef _WIN32
  // A Win32 event handle that is signalled once the procedure has returned,
  // for waits that must also pump window messages. Owned by the object.
  void* EndedEvent() const;
#endif

 private:
  struct State;
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> _state;
  std::thread _thread;
};
