#include "links/Mutex.h"

#include <new>

Mutex::Mutex() : _cs(new (std::nothrow) std::recursive_mutex) {}

Mutex::~Mutex() = default;

void Mutex::Lock() {
  if (_cs) _cs->lock();
}

bool Mutex::TryLock() {
  if (!_cs) return false;
  _cs->lock();
  return true;
}

void Mutex::Unlock() {
  if (_cs) _cs->unlock();
}
