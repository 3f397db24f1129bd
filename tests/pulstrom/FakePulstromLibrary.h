// A bridge library without a simulator: the test queues the events that
// psb_getEvent hands out and sets what the bridge object answers; every
// call is logged in order, so a test can tell what reached the library
// after it was stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "models/pulstrom/PulstromEvents.h"
#include "models/pulstrom/PulstromLibrary.h"

class FakePulstromLibrary : public PulstromLibrary, public PulstromBridge {
 public:
  // ---- What the test sets ----
  void Queue(int32_t code, int32_t value = 0) {
    std::lock_guard<std::mutex> hold(_lock);
    _events.emplace_back(code, value);
  }
  void SetType(const std::string& text) {
    std::lock_guard<std::mutex> hold(_lock);
    _type = text;
  }
  int32_t initResult = 1;
  bool pathResolves = true;
  bool requestsSucceed = true;
  bool hasBridge = true;
  std::string fullPath = "Z:\\work\\psb_Corvit.ini";

  // TypeText waits until Release() while held.
  void HoldTypeQueries() {
    std::lock_guard<std::mutex> hold(_lock);
    _holding = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(_lock);
      _holding = false;
    }
    _changed.notify_all();
  }
  // True once a held TypeText has been entered, within ms.
  bool WaitUntilHeld(uint32_t ms) {
    std::unique_lock<std::mutex> hold(_lock);
    return _changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return _held; });
  }

  // ---- What the test reads ----
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(_lock);
    return _calls;
  }
  std::size_t Pending() {
    std::lock_guard<std::mutex> hold(_lock);
    return _events.size();
  }
  std::string LastIniPath() {
    std::lock_guard<std::mutex> hold(_lock);
    return _iniPath;
  }
  // Calls of the bridge object made after the last Exit while not started.
  std::size_t BridgeCallsWhileStopped() {
    std::lock_guard<std::mutex> hold(_lock);
    return _bridgeCallsWhileStopped;
  }

  // ---- The library ----
  int32_t Init(const char* iniPath) override {
    std::lock_guard<std::mutex> hold(_lock);
    Log("init");
    _iniPath = iniPath;
    _started = initResult == 1;
    return initResult;
  }
  void Exit() override {
    std::lock_guard<std::mutex> hold(_lock);
    Log("exit");
    _started = false;
  }
  void Flush() override {
    std::lock_guard<std::mutex> hold(_lock);
    Log("flush");
    _events.clear();
  }
  int32_t GetEvent(int32_t* value) override {
    std::lock_guard<std::mutex> hold(_lock);
    if (_events.empty()) {
      *value = 0;
      return Pulstrom1ComDefs::QX_NO_EVENT;
    }
    const std::pair<int32_t, int32_t> e = _events.front();
    _events.pop_front();
    *value = e.second;
    return e.first;
  }
  PulstromBridge* Get() override {
    std::lock_guard<std::mutex> hold(_lock);
    Log("get");
    return hasBridge ? this : nullptr;
  }
  bool FullPath(const char*, std::string* path) override {
    std::lock_guard<std::mutex> hold(_lock);
    Log("path");
    if (pathResolves) *path = fullPath;
    return pathResolves;
  }

  // ---- The bridge object ----
  bool Ping() override { return Request("ping"); }
  bool RequestVersion() override { return Request("version"); }
  bool PollRequest() override { return Request("poll"); }
  std::string TypeText() override {
    std::unique_lock<std::mutex> hold(_lock);
    Log("type");
    BridgeCall();
    _held = _holding;
    _changed.notify_all();
    _changed.wait(hold, [this] { return !_holding; });
    _held = false;
    Log("type done");
    return _type;
  }

 private:
  bool Request(const char* name) {
    std::lock_guard<std::mutex> hold(_lock);
    Log(name);
    BridgeCall();
    return requestsSucceed;
  }
  void Log(const char* call) { _calls.emplace_back(call); }
  void BridgeCall() {
    if (!_started) ++_bridgeCallsWhileStopped;
  }

  std::mutex _lock;
  std::condition_variable _changed;
  std::deque<std::pair<int32_t, int32_t>> _events;
  std::vector<std::string> _calls;
  std::string _type;
  std::string _iniPath;
  bool _started = false;
  bool _holding = false;
  bool _held = false;
  std::size_t _bridgeCallsWhileStopped = 0;
};
