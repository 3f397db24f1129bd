// What a probe thread shares with the detection that started it. A probe
// thread may outlive its wait; once its detection has ended (progress -1)
// the session is closed and whatever the thread still finds is dropped
// instead of joining a list that is no longer that detection's.
#pragma once

#include <atomic>
#include <memory>

struct DetectionSession {
  // Set while the detection runs; cleared under the factory's _listLock.
  std::atomic<bool> open{true};
};

// The session of the probe thread that runs on this thread, or null on the
// detection thread (whose probes always belong to the running detection).
DetectionSession* CurrentProbeSession();

// Makes session the current probe session for the scope's duration; the
// scope holds a share of it.
class ProbeSessionScope {
 public:
  explicit ProbeSessionScope(std::shared_ptr<DetectionSession> session);
  ~ProbeSessionScope();
  ProbeSessionScope(const ProbeSessionScope&) = delete;
  ProbeSessionScope& operator=(const ProbeSessionScope&) = delete;

 private:
  std::shared_ptr<DetectionSession> _session;
};
