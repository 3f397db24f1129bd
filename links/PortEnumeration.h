// The serial ports whose devices are present right now, with their device
// descriptions, from the setup library's "Ports" class. The library is
// loaded at run time from the system folder, so a system without it (or
// with an older one) reports false instead of failing to load the DLL.
//
// Every failure is a false result with the reason as the thread's last
// error; nothing is traced.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Both lists are emptied first; index i of one belongs to index i of the
// other (a device without a readable description has an empty text). True
// when the enumeration ran, even when it found nothing.
bool EnumerateSerialPorts(std::vector<uint32_t>& ports, std::vector<std::string>& descriptions);
// The same over a setup library of the given file name in the system
// folder (a library lacking a function: false, ERROR_CALL_NOT_IMPLEMENTED).
bool EnumerateSerialPortsFrom(const char* library, std::vector<uint32_t>& ports,
                              std::vector<std::string>& descriptions);

// Loads a DLL from the Windows system folder only; null when the folder is
// unknown or the load fails (the last error says why).
HMODULE LoadSystemLibrary(const char* fileName);

// A REG_SZ value, whole and without the NUL it may or may not be stored
// with. Another type: false with ERROR_INVALID_DATA; a failed read: false
// with the read's code.
bool ReadRegistryString(HKEY key, const char* valueName, std::string* text);

// The port number of a device key's "PortName" ("COMn", any letter case).
bool QueryPortNumber(HKEY key, uint32_t* number);
