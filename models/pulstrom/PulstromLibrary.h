// The seam between the bridge-library driver and the library it runs: the
// library's five functions and its bridge object, as the driver uses them.
// The Windows part binds them to pulstromcom.dll; tests bind fakes.
//
// No Windows header here: the driver's logic builds and runs natively.
#pragma once

#include <cstdint>
#include <string>

// The object the library hands out for manikin requests while it runs.
class PulstromBridge {
 public:
  virtual ~PulstromBridge() = default;
  // Each is true exactly when the object reported VARIANT_TRUE.
  virtual bool Ping() = 0;
  virtual bool RequestVersion() = 0;
  virtual bool PollRequest() = 0;
  // The object's type text in the ANSI code page; empty for a null text.
  virtual std::string TypeText() = 0;
};

class PulstromLibrary {
 public:
  virtual ~PulstromLibrary() = default;
  // psb_init: 1 means started, anything else not started.
  virtual int32_t Init(const char* iniPath) = 0;
  // psb_exit: stops the library; fine when it is not started.
  virtual void Exit() = 0;
  // psb_flush: drops the pending events.
  virtual void Flush() = 0;
  // psb_getEvent: the next pending event's code (its value in *value), or
  // QX_NO_EVENT. Never blocks.
  virtual int32_t GetEvent(int32_t* value) = 0;
  // COrlenspireImpersonator::get: the bridge object, or null.
  virtual PulstromBridge* Get() = 0;
  // The full path of a file name taken against the current directory, as
  // the library's ini is looked up; false when it cannot be resolved.
  virtual bool FullPath(const char* fileName, std::string* path) = 0;
};
