// The module-wide detection flag: while it is set, the current detection
// and the drivers' long start-up waits (handshake retries, reboot waits,
// serial open retries) may go on; clearing it makes them give up early.
// The factory sets and clears it; everything else only reads it.
#pragma once

#include <atomic>

extern std::atomic<bool> gDetectContinue;
