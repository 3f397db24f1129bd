/*
 * Checks how Params::Initialize opens a port and what it leaves in _sio, _lastError and the trace
 * when it cannot. To make an open fail at a chosen step, the tests point the COM entry of a spare
 * port number at a folder, a missing path or a device that is no serial line. The number of
 * CreateFile lines in the trace tells how many attempts were made, which the return value does
 * not. Params and a bare SerialIO are run against the same entry, so their traces add up within a
 * test.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "tests/serial/SerialTestSupport.h"

namespace {
constexpr uint32_t kCablePort = 11;  // a working port (cable COM11:COM12)
constexpr uint32_t kFixturePort = 19;
constexpr uint32_t kSpeed = 19200;
// Polls of a Unix-side watch of the trace file (at least 2 ms each).
constexpr uint32_t kWatchPolls = 5000;

class ParamsTest : public ::testing::Test {
 protected:
  ScopedScratchDir scratch;
  ScopedTrace trace;
};

TEST_F(ParamsTest, PortZeroOpensNothingAndClearsLost) {
  Params params;
  // Set beforehand to show that Initialize clears the flag even when it opens nothing.
  params._lost = true;
  EXPECT_FALSE(params.Initialize());
  EXPECT_FALSE(params._lost);
  EXPECT_EQ(params._sio, nullptr);
  EXPECT_EQ(trace.Count("Params::Initialize getport/getspeed was > 0 \n"), 1u);
  EXPECT_EQ(trace.Count("Serial IO("), 0u) << trace.Text();
}

TEST_F(ParamsTest, OpensThePortAndTerminateWithoutLoopReturnsAtOnce) {
  Params params;
  params._port = kCablePort;
  params._speed = kSpeed;
  ASSERT_TRUE(params.Initialize());
  ASSERT_NE(params._sio, nullptr);
  EXPECT_TRUE(params._sio->IsOpen());
  EXPECT_EQ(params._lastError, 0u);
  EXPECT_EQ(trace.Count("(5) Return true from params init \n"), 1u);
  const uint32_t start = TickCount();
  params.Terminate();
  // No loop was started, so Terminate has nothing to wait for.
  EXPECT_LT(TicksSince(start), 300u);
  EXPECT_EQ(params._sio, nullptr);
  EXPECT_EQ(trace.Count("Params::Terminate(): Thread is no longer active \n"), 1u);
}

TEST_F(ParamsTest, APortStillHeldIsNeitherOpenedAgainNorDropped) {
  Params params;
  params._port = kCablePort;
  params._speed = kSpeed;
  ASSERT_TRUE(params.Initialize());
  SerialIO* held = params._sio;
  // The second call is refused before any CreateFile: the count below stays at 1, and the object
  // from the first call remains in place and open.
  EXPECT_FALSE(params.Initialize());
  EXPECT_EQ(params._sio, held);
  EXPECT_TRUE(held->IsOpen());
  EXPECT_EQ(params._lastError, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(trace.Count("Serial IO(COM11) try#1: CreateFile\n"), 1u);
  params.Terminate();
  EXPECT_EQ(params._sio, nullptr);
}

// What a COM entry points at, and how opening it fails.
struct OpenFailure {
  const char* name;
  const char* target;  // "folder", "missing", "none" or a Unix path
  uint32_t code;
  std::size_t attempts;  // CreateFile tries in Params::Initialize
  const char* paramsLine;
  const char* serialLine;  // a line the port itself traces, or ""
};

// Creates the folder for "folder", but only names a path for "missing" and leaves it absent; a
// Unix path passes through unchanged.
std::string TargetPath(const std::string& target) {
  if (target == "folder") {
    const std::string folder = ScratchUnixPath("a-folder");
    RunUnix("mkdir -p " + folder);
    return folder;
  }
  if (target == "missing") return ScratchUnixPath("no-such-device");
  return target;
}

class OpenFailureTest : public ParamsTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, FailsWithTheCodeOfTheFailedStep) {
  const OpenFailure& c = GetParam();
  ScopedComEntry entry(kFixturePort, std::string(c.target) == "none" ? "" : TargetPath(c.target));
  // Here the entry itself goes away, whereas "missing" keeps an entry that leads nowhere. Both
  // must end in ERROR_FILE_NOT_FOUND.
  if (std::string(c.target) == "none") RunUnix("rm -f " + entry.Link());

  {
    SerialIO port(kFixturePort, "rw", kSpeed, kRtsControlEnable, false);
    EXPECT_TRUE(port._error);
    EXPECT_EQ(port.ErrorCode(), c.code);
  }
  // The bare port tries once. This count is the baseline to subtract from the total after Params
  // has run.
  const std::size_t traced = trace.Count("Serial IO(COM19) try#1: CreateFile\n");
  EXPECT_EQ(traced, 1u);
  if (*c.serialLine) {
    EXPECT_EQ(trace.Count(c.serialLine), 1u) << trace.Text();
  }

  Params params;
  params._port = kFixturePort;
  params._speed = kSpeed;
  const uint32_t start = TickCount();
  EXPECT_FALSE(params.Initialize());
  const uint32_t took = TicksSince(start);
  EXPECT_EQ(params._sio, nullptr);
  // The code of the failed open, though later calls changed the thread's.
  EXPECT_EQ(params._lastError, c.code);
  // For the folder the trace then holds three tries, 3 - 1 = 2 of them from Params; for the other
  // cases it holds two, 2 - 1 = 1.
  EXPECT_EQ(trace.Count("Serial IO(COM19) try#1: CreateFile\n") - traced, c.attempts);
  EXPECT_EQ(trace.Count("Serial IO(COM19): CreateFile time took "), 1 + c.attempts);
  EXPECT_EQ(trace.Count(c.paramsLine), 1u) << trace.Text();
  // A second attempt follows only after a pause of at least 100 ms.
  if (c.attempts > 1) {
    EXPECT_GE(took, 100u);
  }
  if (c.code == ERROR_ACCESS_DENIED || c.code == ERROR_FILE_NOT_FOUND) {
    EXPECT_EQ(trace.Count("Error(0)"), 0u) << trace.Text();
  }
}

// Only ERROR_ACCESS_DENIED earns a second attempt, and its failure is traced as (b); the others
// give up after the first as (a). /dev/null gets past CreateFile and fails at SetCommState, so its
// code comes from a later step.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"Folder", "folder", ERROR_ACCESS_DENIED, 2,
                    "Params::Initialize SIO has an open-error (b) on COM19..\n", ""},
        OpenFailure{"MissingPath", "missing", ERROR_FILE_NOT_FOUND, 1,
                    "Params::Initialize SIO has an open-error (a) on COM19..\n", ""},
        OpenFailure{"NoEntry", "none", ERROR_FILE_NOT_FOUND, 1,
                    "Params::Initialize SIO has an open-error (a) on COM19..\n", ""},
        OpenFailure{"NotASerialLine", "/dev/null", ERROR_INVALID_HANDLE, 1,
                    "Params::Initialize SIO has an open-error (a) on COM19..\n",
                    "Serial IO(COM19): Error(2): SetCommState failed:\n"}),
    [](const ::testing::TestParamInfo<OpenFailure>& p) { return std::string(p.param.name); });

TEST_F(ParamsTest, APortBusyAtFirstOpensAtTheSecondAttempt) {
  // The entry starts at a folder, so the first attempt is refused with ERROR_ACCESS_DENIED, the
  // code that leads to a second one.
  const std::string folder = TargetPath("folder");
  ScopedComEntry entry(kFixturePort, folder);
  const std::string dump = UnixPathOf((std::filesystem::current_path() / "ManikinDump.txt").string());
  // The process id keeps runs that go on at the same time from seeing each other's ready file.
  const std::string ready = ScratchUnixPath("busy-ready-" + std::to_string(GetCurrentProcessId()));
  ASSERT_FALSE(dump.empty());
  // Once the first attempt has been refused, the entry points at a port.
  // The watch gives up after some seconds, so that it never outlives a test
  // that failed before its first attempt.
  ASSERT_TRUE(StartUnix("touch " + ready + "; n=0; while [ $n -lt " + std::to_string(kWatchPolls) +
                        " ]; do if grep -q 'COM19): CreateFile time' " + dump + " 2>/dev/null; then ln -sfn " +
                        CableEnd(kCablePort) + " " + entry.Link() + "; break; fi; sleep 0.002; n=$((n + 1)); done"));
  // The watch must be running before Initialize starts, as it has only the pause between the two
  // attempts to swap the entry.
  ASSERT_TRUE(WaitFor([&] { return FileExists(WindowsPathOf(ready)); }, 10000));
  RunUnix("rm -f " + ready);

  Params params;
  params._port = kFixturePort;
  params._speed = kSpeed;
  const uint32_t start = TickCount();
  EXPECT_TRUE(params.Initialize());
  // Shows that the success came after the pause and not from the first attempt.
  EXPECT_GE(TicksSince(start), 100u);
  EXPECT_EQ(trace.Count("(4) Return true from params init \n"), 1u) << trace.Text();
  EXPECT_EQ(trace.Count("Serial IO(COM19) try#1: CreateFile\n"), 2u);
  params.Terminate();
}
}  // namespace
