#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h: winpthreads' header needs its types.
#include <pthread.h>
#endif

namespace {

// The threads started here that may still run code of this module. On
// Windows a thread counts until the system reports it ended (its handle is
// signalled); elsewhere until its wrapper's last statement.
class LiveThreads {
 public:
#ifdef _WIN32
  ~LiveThreads() {
    for (HANDLE h : _handles) CloseHandle(h);
  }
  void Add(HANDLE handle) {
    std::lock_guard<std::mutex> hold(_lock);
    Prune();
    _handles.push_back(handle);
  }
  bool None() {
    std::lock_guard<std::mutex> hold(_lock);
    Prune();
    return _handles.empty();
  }

 private:
  void Prune() {
    auto ended = [](HANDLE h) {
      if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
      CloseHandle(h);
      return true;
    };
    _handles.erase(std::remove_if(_handles.begin(), _handles.end(), ended), _handles.end());
  }
  std::mutex _lock;
  std::vector<HANDLE> _handles;
#else
  void Started() { ++_count; }
  void Ended() { --_count; }
  bool None() const { return _count.load() == 0; }

 private:
  std::atomic<long> _count{0};
#endif
};

LiveThreads& Live() {
  static LiveThreads live;
  return live;
}

}  // namespace

struct Thread::State {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  uint32_t exitCode = kStillActive;
#ifdef _WIN32
  HANDLE endedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~State() {
    if (endedEvent) CloseHandle(endedEvent);
  }
#endif
};

Thread::Thread(std::shared_ptr<State> state) : _state(std::move(state)) {}

std::unique_ptr<Thread> Thread::Start(Procedure proc, Priority priority) {
  auto state = std::make_shared<State>();
  std::unique_ptr<Thread> thread(new Thread(state));
#ifndef _WIN32
  Live().Started();
#endif
  try {
    thread->_thread = std::thread([state, proc = std::move(proc), priority]() mutable {
#ifdef _WIN32
      if (priority == Priority::AboveNormal) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
      } else if (priority == Priority::Lowest) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
      }
#else
      (void)priority;
#endif
      uint32_t code = proc();
      {
        std::lock_guard<std::mutex> hold(state->lock);
        state->exitCode = code;
        state->done = true;
      }
      state->ended.notify_all();
#ifdef _WIN32
      if (state->endedEvent) SetEvent(state->endedEvent);
#endif
      // What the procedure captured goes here, after its end was reported,
      // still on this thread.
      proc = nullptr;
#ifndef _WIN32
      Live().Ended();
#endif
    });
  } catch (const std::system_error&) {
#ifndef _WIN32
    Live().Ended();
#endif
    return nullptr;
  }
#ifdef _WIN32
  HANDLE watched = nullptr;
  HANDLE own = static_cast<HANDLE>(pthread_gethandle(thread->_thread.native_handle()));
  if (own && DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0)) {
    Live().Add(watched);
  }
#endif
  return thread;
}

Thread::~Thread() {
  if (!_thread.joinable()) return;
  if (IsCurrent()) {
    _thread.detach();  // a thread that releases its own object
    return;
  }
  bool done;
  {
    std::lock_guard<std::mutex> hold(_state->lock);
    done = _state->done;
  }
  if (done) {
    _thread.join();
  } else {
    _thread.detach();
  }
}

bool Thread::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> hold(_state->lock);
  return _state->ended.wait_for(hold, std::chrono::milliseconds(ms), [this] { return _state->done; });
}

bool Thread::Running() const {
  std::lock_guard<std::mutex> hold(_state->lock);
  return !_state->done;
}

uint32_t Thread::ExitCode() const {
  std::lock_guard<std::mutex> hold(_state->lock);
  return _state->exitCode;
}

bool Thread::IsCurrent() const { return std::this_thread::get_id() == _thread.get_id(); }

bool Thread::NoneRunning() { return Live().None(); }

#ifdef _WIN32
void* Thread::EndedEvent() const { return _state->endedEvent; }
#endif
