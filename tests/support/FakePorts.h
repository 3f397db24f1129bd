// Fake devices of the setup class "Ports". Wine lists no Ports device for
// the suite's socat cables; a root device with a PortName is listed as
// present by every process of the prefix until it is removed. The devices
// are shared by the whole prefix: tests using them take the RESOURCE_LOCK
// setupapi_ports.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

// One fake device: a port name in its device key (none when null) and a
// description (none when null).
struct FakePort {
  const char* portName;
  const char* description;
};

class FakePorts {
 public:
  // Removes the fake devices an earlier run left behind.
  FakePorts();
  // Removes every device this set still holds.
  ~FakePorts();
  FakePorts(const FakePorts&) = delete;
  FakePorts& operator=(const FakePorts&) = delete;

  bool Add(const FakePort& p);
  // Removes the devices added with this port name; false when none was.
  bool Remove(const char* portName);
  // Removes every fake device of the prefix, whoever added it.
  static void RemoveLeftovers();

 private:
  struct Device {
    SP_DEVINFO_DATA data;
    std::string portName;
  };
  HDEVINFO _set;
  std::vector<Device> _devices;
};
