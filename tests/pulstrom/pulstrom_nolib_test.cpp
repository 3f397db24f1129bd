// Built into a folder without pulstromcom.dll: the bridge-library manikin
// is not found, with one trace line, and the other models still are.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "server/DetectionProbes.h"
#include "server/ManikinFactory.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/pulstrom/SimulatorIni.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"

namespace {
// A USB manikin, present once.
bool OneUsbManikin(CManikinFactory& factory, int32_t device, int32_t id) {
  // Devices above 0 answer false, so the count of 1 expected below holds even if detection asks
  // for more of them.
  if (device > 0) return false;
  auto* manikin = new TestManikin("TOLVA");
  auto* params = new Params();
  params->_manikin = manikin;
  return factory.CheckManikin(id, manikin, params);
}

TEST(WithoutTheBridgeLibrary, OnlyTheBridgeManikinIsMissing) {
  ScopedTrace trace;
  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  serialComm.ListPorts({});
  WriteIni("[Simulator]\r\nPort=1\r\n");
  DetectionProbeTable() = BuiltInDetectionProbes();
  // Only the TOLVA probe is replaced. The other probes stay built in, so the search for CORVIT
  // takes its normal way and meets the library that is not there.
  DetectionProbeTable().tolva = OneUsbManikin;

  IManikinFactory* created = nullptr;
  ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&created)), S_OK);
  auto* factory = static_cast<CManikinFactory*>(created);
  factory->_allowedTypes = {"TOLVA", "CORVIT"};
  factory->_initType = 0;
  gDetectContinue = true;
  factory->detectmanikins();
  gDetectContinue = false;

  int found = 0;
  factory->getNumberOfManikins(&found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(trace.Count("no bridge library"), 1u);
  // The newline in the pattern matches only where CORVIT ends a trace line, so longer lines that
  // merely mention it are not counted.
  EXPECT_EQ(trace.Count("CORVIT\n"), 1u);
  factory->Release();
  // The table outlives the test, so the built-in probes go back in and the next test in the same
  // process does not find the fake one.
  DetectionProbeTable() = BuiltInDetectionProbes();
}

}  // namespace
