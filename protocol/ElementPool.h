// A free list of ready-made elements of one kind, so that steady traffic
// allocates nothing: taking pops the last free element (or makes one when
// none is left), giving back keeps the element while the list is below its
// capacity and destroys it otherwise. Every take and give-back holds the
// pool's lock (shared by a family of pools) for just that step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "links/Mutex.h"

namespace nordak {

template <typename T>
class ElementPool {
 public:
  explicit ElementPool(Mutex& lock) : _lock(lock) {}
  ~ElementPool() {
    for (T* e : _free) delete e;
  }
  ElementPool(const ElementPool&) = delete;
  ElementPool& operator=(const ElementPool&) = delete;

  // Null only when memory runs out.
  T* Acquire() {
    MutexHold hold(_lock);
    T* e = nullptr;
    if (!_free.empty()) {
      e = _free.back();
      _free.pop_back();
    } else {
      e = new (std::nothrow) T();
      if (e) ++_created;
    }
    if (e) e->Reset();
    return e;
  }

  void Release(T* e) {
    MutexHold hold(_lock);
    if (_free.size() < _capacity) {
      _free.push_back(e);
      return;
    }
    delete e;
    ++_destroyed;
  }

  void Resize(std::size_t capacity, bool prefill) {
    MutexHold hold(_lock);
    while (_free.size() > capacity) {
      delete _free.back();
      _free.pop_back();
      ++_destroyed;
    }
    _capacity = capacity;
    _free.reserve(capacity);
    while (prefill && _free.size() < capacity) {
      T* e = new (std::nothrow) T();
      if (!e) break;
      _free.push_back(e);
    }
  }

  std::size_t Free() const {
    MutexHold hold(_lock);
    return _free.size();
  }
  std::size_t Capacity() const { return _capacity; }
  // Elements made because the list was empty, and elements destroyed on
  // a give-back to a full list (what the pool could not absorb).
  uint32_t Created() const { return _created; }
  uint32_t Destroyed() const { return _destroyed; }

 private:
  Mutex& _lock;
  std::vector<T*> _free;
  std::size_t _capacity = 0;
  uint32_t _created = 0;
  uint32_t _destroyed = 0;
};

}  // namespace nordak
