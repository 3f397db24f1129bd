// The registry that detection works from: the per-port cache of earlier
// detections (COMSettings, first under HKEY_USERS\.Default, else under the
// current user) and the serial-port list of HARDWARE\DEVICEMAP\SERIALCOMM.
// The factory's StorePrevDetection, GetPrevDetection and EnumerateComPorts
// are these.
#pragma once

#include <cstdint>
#include <vector>

// Stores text under the port's value; returns the registry result (0 when
// written). A value that cannot be written is lost.
int32_t StorePrevDetectionValue(const char* text, uint32_t port);

// Fills buffer (kPrevDetectionSize bytes) with the port's cached text and
// returns true, or empties it and returns false when there is none usable.
bool GetPrevDetectionValue(uint32_t port, char* buffer);

// The COM port numbers that SERIALCOMM lists, in the order of its values.
// False when the key cannot be read (ports is then empty) or the walk over
// its values fails (ports then holds those found so far).
bool EnumerateSerialCommPorts(std::vector<uint32_t>& ports);
