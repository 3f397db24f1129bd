#include "platform/Thread.h"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

struct Thread::State {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  uint32_t exitCode = kStillActive;
  std::thread::id id;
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
  try {
    thread->_thread = std::thread([state, proc = std::move(proc), priority]() {
#ifdef _WIN32
      if (priority == Priority::AboveNormal) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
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
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  state->id = thread->_thread.get_id();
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

#ifdef _WIN32
void* Thread::EndedEvent() const { return _state->endedEvent; }
#endif
