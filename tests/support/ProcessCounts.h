// The calling process's handle and thread counts, for tests that look for
// leaks. GetProcessHandleCount answers 0 under Wine, so handles are counted
// from the system's handle table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// -1 when the count could not be taken.
int32_t ProcessHandleCount();
int32_t ProcessThreadCount();
// The handles by the name of their object type ("Event", "File", ...);
// empty when they could not be taken.
std::map<std::string, int32_t> ProcessHandleTypes();

// Handles by type and threads, at one moment.
struct ProcessCounts {
  std::map<std::string, int32_t> handles;
  int32_t threads = 0;
};
ProcessCounts TakeProcessCounts();

// A std::mutex of this runtime takes an event on its first contention and
// keeps it: each long-lived lock that two threads first meet on later adds
// one, once (measured: one or two over 100 hot-plug cycles or 100
// factories). A handle left behind per cycle would add dozens.
constexpr int32_t kFirstContentionEvents = 4;

// Every handle type as many as before, events at most
// kFirstContentionEvents more, and the same threads.
bool SameCountsAs(const ProcessCounts& before, const ProcessCounts& now);
int32_t TotalHandles(const ProcessCounts& counts);
std::string Describe(const ProcessCounts& counts);

