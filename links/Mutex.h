// A recursive lock for the message-protocol engine. The lock object lives on
// the heap so that a failed creation can be seen: TryLock then answers false
// and the engine treats the lock as unavailable. Lock and TryLock both wait
// for the lock; the thread that holds it may take it again, and every take
// needs its own Unlock.
#pragma once

#include <memory>
#include <mutex>

class Mutex {
 public:
  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  virtual void Lock();
  // Waits like Lock; false only when the lock could not be created.
  virtual bool TryLock();
  virtual void Unlock();

 private:
  std::unique_ptr<std::recursive_mutex> _cs;
};

// Holds a Mutex taken with TryLock for one scope.
class MutexHold {
 public:
  explicit MutexHold(Mutex& m) : _m(m), _held(m.TryLock()) {}
  ~MutexHold() {
    if (_held) _m.Unlock();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  bool Held() const { return _held; }

 private:
  Mutex& _m;
  bool _held;
};
