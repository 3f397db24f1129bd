// The manikin COM object as clients see it: every method through the
// vtable and by dispid through IDispatch::Invoke, against a model that
// records what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Module.h"
#include "tests/vantrel/ManikinObjectFixture.h"

namespace {

// ---- Requests with ret: the plain rule. ----

struct PlainCase {
  // Shown by SCOPED_TRACE when a check fails. A suffix such as /default or /1 tells apart several
  // cases of one method.
  std::string label;
  // Written as a number in the tables, so a method that is renumbered in the interface fails its
  // late-bound half.
  DISPID dispid;
  // Calls the method through the vtable with the same values that late holds. The second parameter
  // is handed on as ret, so a test can pass null.
  std::function<HRESULT(IVantrelManikin*, VARIANT_BOOL*)> early;
  // Holds only numbers and booleans, which own no memory, so cases can be copied freely and need
  // no VariantClear.
  std::vector<VARIANT> late;  // in the method's order; optional ones may be left out
  // One line in the recording model's format; the tests expect it to be the only one.
  std::string call;           // what the model must be asked
};

using RetOnly = decltype(&IVantrelManikin::LogStart);
using IntArg = decltype(&IVantrelManikin::StartMetronom);
using BoolArg = decltype(&IVantrelManikin::Chestrise);

// Builds a case for a method whose only parameter is ret. The name serves as label and as expected
// call, so it must match the model's operation exactly: LogStart expects LogStart().
PlainCase Ret(const char* name, DISPID id, RetOnly method) {
  return {name, id, [method](IVantrelManikin* o, VARIANT_BOOL* r) { return (o->*method)(r); }, {},
          std::string(name) + "()"};
}

// Builds a case for a method with one int.
PlainCase Int(const char* name, DISPID id, IntArg method) {
  // Derived from the dispid, so each method gets a value of its own: StartMetronom with 0x14
  // passes 1020 and expects StartMetronom(1020). A value that strayed from another method would
  // show.
  const int value = 1000 + static_cast<int>(id);
  return {name, id, [method, value](IVantrelManikin* o, VARIANT_BOOL* r) { return (o->*method)(value, r); },
          {I4(value)}, std::string(name) + "(" + std::to_string(value) + ")"};
}

// Builds a case for a method with one automation boolean. The numeric value goes into the label,
// so Chestrise gives Chestrise/-1, Chestrise/1 and Chestrise/0.
PlainCase Flag(const char* name, DISPID id, BoolArg method, VARIANT_BOOL value) {
  // Only VARIANT_TRUE, which is -1, counts as true. The value 1 must reach the model as false.
  const char* seen = value == VARIANT_TRUE ? "true" : "false";
  return {std::string(name) + "/" + std::to_string(value), id,
          [method, value](IVantrelManikin* o, VARIANT_BOOL* r) { return (o->*method)(value, r); },
          {Bool(value)}, std::string(name) + "(" + seen + ")"};
}

// Every automation boolean is tried as VARIANT_TRUE, as 1 and as VARIANT_FALSE.
void Flags(std::vector<PlainCase>& cases, const char* name, DISPID id, BoolArg method) {
  // The middle value is the telling one: an implementation that tested for non-zero would pass
  // with the other two and fail here.
  for (VARIANT_BOOL value : {VARIANT_TRUE, kOne, VARIANT_FALSE}) cases.push_back(Flag(name, id, method, value));
}

using M = IVantrelManikin;

// Builds the table afresh on each call, so a test can't disturb another's cases. Methods of the
// common shapes use the helpers above; the rest spell out both calls. In a default case the late
// call leaves arguments out while the early call passes the default itself, since a vtable call
// has no optional arguments. Both must give the same line, such as SoundOn(5,0).
std::vector<PlainCase> PlainCases() {
  std::vector<PlainCase> c = {
      Ret("LogStart", 0x01, &M::LogStart),
      Ret("LogPause", 0x02, &M::LogPause),
      Ret("LogStop", 0x03, &M::LogStop),
      Ret("Ping", 0x04, &M::Ping),
      Ret("RequestVersion", 0x05, &M::RequestVersion),
      Ret("CompSamplingOn", 0x06, &M::CompSamplingOn),
      Ret("CompSamplingOff", 0x07, &M::CompSamplingOff),
      Ret("PowerOff", 0x08, &M::PowerOff),
      Ret("PowerOn", 0x09, &M::PowerOn),
      Ret("VentSamplesOn", 0x0A, &M::VentSamplesOn),
      Ret("VentSamplesOff", 0x0B, &M::VentSamplesOff),
      Ret("PollRequest", 0x0C, &M::PollRequest),
      Ret("LogDownloadStart", 0x10, &M::LogDownloadStart),
      Ret("LogDownloadCPRResults", 0x13, &M::LogDownloadCPRResults),
      Int("StartMetronom", 0x14, &M::StartMetronom),
      Ret("StopMetronom", 0x15, &M::StopMetronom),
      Int("SetRightObstruction", 0x1B, &M::SetRightObstruction),
      Int("SetLeftObstruction", 0x1C, &M::SetLeftObstruction),
      Int("SetFullObstruction", 0x1D, &M::SetFullObstruction),
      Int("ClearObstruction", 0x1E, &M::ClearObstruction),
      Ret("GetMetric", 0x20, &M::GetMetric),
      Int("MarkEvent", 0x22, &M::MarkEvent),
      Ret("AEDStatus", 0x23, &M::AEDStatus),
      Int("AEDRemoteScenario", 0x28, &M::AEDRemoteScenario),
      Ret("AEDRemotePlayScenario", 0x29, &M::AEDRemotePlayScenario),
      Ret("AEDRemotePauseScenario", 0x2A, &M::AEDRemotePauseScenario),
      Ret("AEDRemoteMove", 0x2B, &M::AEDRemoteMove),
      Ret("AEDRemotePadsLoose", 0x2C, &M::AEDRemotePadsLoose),
      Ret("AEDRemotePadsOK", 0x2D, &M::AEDRemotePadsOK),
      Ret("AEDRemoteShockable", 0x2E, &M::AEDRemoteShockable),
      Ret("AEDRemoteNonShockable", 0x2F, &M::AEDRemoteNonShockable),
      Ret("AEDRemoteChestLeds", 0x30, &M::AEDRemoteChestLeds),
      Ret("AEDRemoteBatteryLow", 0x31, &M::AEDRemoteBatteryLow),
      Ret("AEDRemoteNeedsMaintenance", 0x32, &M::AEDRemoteNeedsMaintenance),
      Ret("AEDRemoteShowScenario", 0x33, &M::AEDRemoteShowScenario),
      Ret("AEDRemoteVolumeDown", 0x34, &M::AEDRemoteVolumeDown),
      Ret("AEDRemoteVolumeUp", 0x35, &M::AEDRemoteVolumeUp),
      Ret("CalledHelp", 0x39, &M::CalledHelp),
      Ret("BreathChecked", 0x3A, &M::BreathChecked),
      Ret("DefibArrival", 0x3B, &M::DefibArrival),
      Ret("PerformedAbdominalThrust", 0x3C, &M::PerformedAbdominalThrust),
      Int("SetBreathRate", 0x45, &M::SetBreathRate),
      Int("SetHearthRate", 0x46, &M::SetHearthRate),
      Int("SetPulseRate", 0x47, &M::SetPulseRate),
      Int("Monitor_SPO2Level", 0x4A, &M::Monitor_SPO2Level),
      Int("Monitor_CO2Level", 0x4B, &M::Monitor_CO2Level),
      Int("Monitor_TempLevel", 0x4C, &M::Monitor_TempLevel),
      Int("Monitor_PeripheralTempLevel", 0x4D, &M::Monitor_PeripheralTempLevel),
      Int("Monitor_TO4Level", 0x4E, &M::Monitor_TO4Level),
      Int("Monitor_TO4FRLevel", 0x4F, &M::Monitor_TO4FRLevel),
      Int("Monitor_FIO2Level", 0x50, &M::Monitor_FIO2Level),
      Int("Monitor_FIN2OLevel", 0x51, &M::Monitor_FIN2OLevel),
      Int("Monitor_FIAnestheticLevel", 0x52, &M::Monitor_FIAnestheticLevel),
      Int("Monitor_ETO2Level", 0x53, &M::Monitor_ETO2Level),
      Int("Monitor_ETN2OLevel", 0x54, &M::Monitor_ETN2OLevel),
      Int("Monitor_ETAnestheticLevel", 0x55, &M::Monitor_ETAnestheticLevel),
      Int("Monitor_COLevel", 0x56, &M::Monitor_COLevel),
      Int("Monitor_CVPLevel", 0x57, &M::Monitor_CVPLevel),
      Ret("Monitor_Calibrate", 0x6D, &M::Monitor_Calibrate),
      Int("Monitor_BeeperVolume", 0x74, &M::Monitor_BeeperVolume),
      Ret("clearExternalECGData", 0x75, &M::clearExternalECGData),
      Int("Breathing", 0x76, &M::Breathing),
      Ret("ActivateWaitingRhythm", 0x78, &M::ActivateWaitingRhythm),
      Ret("Paroxysmal", 0x79, &M::Paroxysmal),
      Ret("GetSystemStatus", 0x7C, &M::GetSystemStatus),
      Int("GetLogFile", 0x7F, &M::GetLogFile),
      Ret("PutScenarioFile", 0x80, &M::PutScenarioFile),
      Int("DeleteScenarioFile", 0x81, &M::DeleteScenarioFile),
      Ret("UpdateManikinFileSystem", 0x82, &M::UpdateManikinFileSystem),
      Ret("RequestButtonNames", 0x85, &M::RequestButtonNames),
      Int("ScenarioStart", 0x87, &M::ScenarioStart),
      Ret("ScenarioStop", 0x88, &M::ScenarioStop),
      Ret("ScenarioPause", 0x89, &M::ScenarioPause),
      Ret("ScenarioResume", 0x8A, &M::ScenarioResume),
      Int("EventButton", 0x8C, &M::EventButton),
      Ret("CalibrateBPCuff", 0x8E, &M::CalibrateBPCuff),
      Ret("EnterLungValveCalibration", 0x8F, &M::EnterLungValveCalibration),
      Ret("SaveLungValveCalibration", 0x90, &M::SaveLungValveCalibration),
      Ret("CancelLungValveCalibration", 0x91, &M::CancelLungValveCalibration),
      Ret("LeftLungUpCalib", 0x92, &M::LeftLungUpCalib),
      Ret("LeftLungDownCalib", 0x93, &M::LeftLungDownCalib),
      Ret("RightLungUpCalib", 0x94, &M::RightLungUpCalib),
      Ret("RightLungDownCalib", 0x95, &M::RightLungDownCalib),
      Ret("RequestOldMonitorVersion", 0x98, &M::RequestOldMonitorVersion),
      Ret("Monitor_MakeNBPMeasurement", 0x99, &M::Monitor_MakeNBPMeasurement),
      Ret("CirculationChecked", 0x9B, &M::CirculationChecked),
      // Optional arguments, given and left out (the default is 0).
      {"SoundOn", 0x18, [](M* o, VARIANT_BOOL* r) { return o->SoundOn(5, 2, r); }, {I4(5), I4(2)}, "SoundOn(5,2)"},
      {"SoundOn/default", 0x18, [](M* o, VARIANT_BOOL* r) { return o->SoundOn(5, 0, r); }, {I4(5)}, "SoundOn(5,0)"},
      {"SoundContinous", 0x19, [](M* o, VARIANT_BOOL* r) { return o->SoundContinous(6, 3, r); }, {I4(6), I4(3)},
       "SoundContinous(6,3)"},
      {"SoundContinous/default", 0x19, [](M* o, VARIANT_BOOL* r) { return o->SoundContinous(6, 0, r); }, {I4(6)},
       "SoundContinous(6,0)"},
      {"SoundOff", 0x1A, [](M* o, VARIANT_BOOL* r) { return o->SoundOff(4, r); }, {I4(4)}, "SoundOff(4)"},
      {"SoundOff/default", 0x1A, [](M* o, VARIANT_BOOL* r) { return o->SoundOff(0, r); }, {}, "SoundOff(0)"},
      {"SoundVolume", 0x6F, [](M* o, VARIANT_BOOL* r) { return o->SoundVolume(70, 1, r); }, {I4(70), I4(1)},
       "SoundVolume(70,1)"},
      {"SoundVolume/default", 0x6F, [](M* o, VARIANT_BOOL* r) { return o->SoundVolume(70, 0, r); }, {I4(70)},
       "SoundVolume(70,0)"},
      {"ECGRunning", 0x25, [](M* o, VARIANT_BOOL* r) { return o->ECGRunning(200, 3, 9, r); },
       {Ui1(200), I4(3), I4(9)}, "ECGRunning(200,3,9)"},
      {"ECGRunning/default", 0x25, [](M* o, VARIANT_BOOL* r) { return o->ECGRunning(12, 0, 0, r); }, {Ui1(12)},
       "ECGRunning(12,0,0)"},
      {"ECGWaiting", 0x26, [](M* o, VARIANT_BOOL* r) { return o->ECGWaiting(201, 4, 8, r); },
       {Ui1(201), I4(4), I4(8)}, "ECGWaiting(201,4,8)"},
      {"ECGWaiting/default", 0x26, [](M* o, VARIANT_BOOL* r) { return o->ECGWaiting(13, 0, 0, r); }, {Ui1(13)},
       "ECGWaiting(13,0,0)"},
      {"ECGModeChange", 0x27, [](M* o, VARIANT_BOOL* r) { return o->ECGModeChange(255, r); }, {Ui1(255)},
       "ECGModeChange(255)"},
      {"SetCprProtocolType", 0xA5, [](M* o, VARIANT_BOOL* r) { return o->SetCprProtocolType(2, r); }, {Ui1(2)},
       "SetCprProtocolType(2)"},
      {"SetTrainingMode", 0xA6, [](M* o, VARIANT_BOOL* r) { return o->SetTrainingMode(3, r); }, {Ui1(3)},
       "SetTrainingMode(3)"},
      // Several arguments, in the method's order.
      {"SetBP", 0x43, [](M* o, VARIANT_BOOL* r) { return o->SetBP(120, 80, r); }, {I4(120), I4(80)}, "SetBP(120,80)"},
      {"ChangeAirwayComplex", 0x48, [](M* o, VARIANT_BOOL* r) { return o->ChangeAirwayComplex(2, 7, r); },
       {I4(2), I4(7)}, "ChangeAirwayComplex(2,7)"},
      {"SetPulseStrength", 0x83, [](M* o, VARIANT_BOOL* r) { return o->SetPulseStrength(3, 9, r); }, {I4(3), I4(9)},
       "SetPulseStrength(3,9)"},
      {"SetPacingCaptureLevel", 0x71, [](M* o, VARIANT_BOOL* r) { return o->SetPacingCaptureLevel(-5, 50, r); },
       {I4(-5), I4(50)}, "SetPacingCaptureLevel(-5,50)"},
      {"SetLimits", 0x3E, [](M* o, VARIANT_BOOL* r) { return o->SetLimits(1, 2, 3, 4, 5, 6, r); },
       {I4(1), I4(2), I4(3), I4(4), I4(5), I4(6)}, "SetLimits(1,2,3,4,5,6)"},
      {"Monitor_SetTime", 0x6E, [](M* o, VARIANT_BOOL* r) { return o->Monitor_SetTime(13, 45, 30, VARIANT_TRUE, r); },
       {I4(13), I4(45), I4(30), Bool(VARIANT_TRUE)}, "Monitor_SetTime(13,45,30,true)"},
      {"Monitor_SetTime/1", 0x6E, [](M* o, VARIANT_BOOL* r) { return o->Monitor_SetTime(1, 2, 3, kOne, r); },
       {I4(1), I4(2), I4(3), Bool(kOne)}, "Monitor_SetTime(1,2,3,false)"},
      {"UseExternalECG", 0x72, [](M* o, VARIANT_BOOL* r) { return o->UseExternalECG(VARIANT_TRUE, -40, 60, r); },
       {Bool(VARIANT_TRUE), I4(-40), I4(60)}, "UseExternalECG(true,-40,60)"},
      {"UseExternalECG/1", 0x72, [](M* o, VARIANT_BOOL* r) { return o->UseExternalECG(kOne, 1, 2, r); },
       {Bool(kOne), I4(1), I4(2)}, "UseExternalECG(false,1,2)"},
      {"SetLogTime", 0x96, [](M* o, VARIANT_BOOL* r) { return o->SetLogTime(VARIANT_TRUE, 90, r); },
       {Bool(VARIANT_TRUE), I4(90)}, "SetLogTime(true,90)"},
      {"SetLogTime/1", 0x96, [](M* o, VARIANT_BOOL* r) { return o->SetLogTime(kOne, 90, r); }, {Bool(kOne), I4(90)},
       "SetLogTime(false,90)"},
  };
  // From here on, each line adds three cases for one method with a boolean argument.
  Flags(c, "PulseAuscultationGap", 0x49, &M::PulseAuscultationGap);
  Flags(c, "Monitor_SetCelcius", 0x58, &M::Monitor_SetCelcius);
  Flags(c, "Monitor_SetMMHg", 0x59, &M::Monitor_SetMMHg);
  Flags(c, "Monitor_SPO2", 0x5A, &M::Monitor_SPO2);
  Flags(c, "Monitor_CO2", 0x5B, &M::Monitor_CO2);
  Flags(c, "Monitor_Temp", 0x5C, &M::Monitor_Temp);
  Flags(c, "Monitor_NIBP", 0x5D, &M::Monitor_NIBP);
  Flags(c, "Monitor_ECG", 0x5E, &M::Monitor_ECG);
  Flags(c, "Monitor_IBP", 0x5F, &M::Monitor_IBP);
  Flags(c, "Monitor_BR", 0x60, &M::Monitor_BR);
  Flags(c, "Monitor_PTemp", 0x61, &M::Monitor_PTemp);
  Flags(c, "Monitor_TO4", 0x62, &M::Monitor_TO4);
  Flags(c, "Monitor_TO4FR", 0x63, &M::Monitor_TO4FR);
  Flags(c, "Monitor_HRSPO2", 0x64, &M::Monitor_HRSPO2);
  Flags(c, "Monitor_CVP", 0x65, &M::Monitor_CVP);
  Flags(c, "Monitor_FIO2", 0x66, &M::Monitor_FIO2);
  Flags(c, "Monitor_FIN2O", 0x67, &M::Monitor_FIN2O);
  Flags(c, "Monitor_FIAnesthetic", 0x68, &M::Monitor_FIAnesthetic);
  Flags(c, "Monitor_ETO2", 0x69, &M::Monitor_ETO2);
  Flags(c, "Monitor_ETN2O", 0x6A, &M::Monitor_ETN2O);
  Flags(c, "Monitor_ETAnesthetic", 0x6B, &M::Monitor_ETAnesthetic);
  Flags(c, "Monitor_CO", 0x6C, &M::Monitor_CO);
  Flags(c, "ChestDrainInstalled", 0x70, &M::ChestDrainInstalled);
  Flags(c, "EnableCO2Out", 0x77, &M::EnableCO2Out);
  Flags(c, "Chestrise", 0x7A, &M::Chestrise);
  Flags(c, "Apnea", 0x7B, &M::Apnea);
  Flags(c, "O2Enriched", 0x8B, &M::O2Enriched);
  Flags(c, "Monitor_Variation", 0x97, &M::Monitor_Variation);
  Flags(c, "Monitor_CanDisplaySPO2", 0x9A, &M::Monitor_CanDisplaySPO2);
  return c;
}

// Makes the late-bound call of a case and returns its ret, with the HRESULT of Invoke in *hr.
VARIANT_BOOL LateRet(IDispatch* dispatch, const PlainCase& c, HRESULT* hr) {
  VARIANT result;
  VariantInit(&result);
  *hr = InvokeMethod(dispatch, c.dispid, c.late, &result);
  // A result that isn't a boolean becomes 0x7777, which is neither VARIANT_TRUE nor VARIANT_FALSE,
  // so the caller's comparison fails in either case.
  const VARIANT_BOOL ret = result.vt == VT_BOOL ? result.boolVal : static_cast<VARIANT_BOOL>(0x7777);
  VariantClear(&result);
  return ret;
}

TEST_F(ManikinObjectTest, EveryPlainRequestReachesItsOperationBothWays) {
  // Each case runs with both answers of the model, so a method that returned a fixed ret would
  // fail for one of them.
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.label);
    for (bool answer : {true, false}) {
      // The recording model returns this from the requests in the table, and the object has to
      // turn it into -1 or 0.
      model.result = answer;
      const VARIANT_BOOL expected = answer ? VARIANT_TRUE : VARIANT_FALSE;

      // Cleared before each call, so the comparison below also catches a request that reaches the
      // model twice.
      model.calls.clear();
      // Neither boolean value, so ret matches only if the method really wrote it.
      VARIANT_BOOL ret = 0x7777;
      EXPECT_EQ(c.early(object, &ret), S_OK);
      EXPECT_EQ(ret, expected);
      EXPECT_EQ(model.calls, std::vector<std::string>{c.call});

      // The same request again, now by dispid. The cleared list shows that this call reached the
      // model on its own.
      model.calls.clear();
      // Starts as a failure, so S_OK below can only come from the call.
      HRESULT hr = E_FAIL;
      EXPECT_EQ(LateRet(dispatch, c, &hr), expected);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(model.calls, std::vector<std::string>{c.call});
    }
  }
}

TEST_F(ManikinObjectTest, WithoutManikinRequestsReportFalseAndCallNothing) {
  // The object outlives its model. From here on, requests must succeed as COM calls and report
  // false through ret.
  DetachModel();
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.label);
    // Preset to true, the opposite of what is expected, so an untouched ret would show.
    VARIANT_BOOL ret = VARIANT_TRUE;
    EXPECT_EQ(c.early(object, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_FALSE);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(LateRet(dispatch, c, &hr), VARIANT_FALSE);
    EXPECT_EQ(hr, S_OK);
  }
  // One check after the loop is enough: nothing clears the list in between, so a single stray call
  // would still be there.
  EXPECT_TRUE(model.calls.empty());
}

TEST_F(ManikinObjectTest, MissingRetPointerIsRefused) {
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.label);
    // The model is attached here, so the refusal comes from the null pointer alone. The check
    // after the loop shows that it happens before the model is asked.
    EXPECT_EQ(c.early(object, nullptr), E_POINTER);
  }
  EXPECT_TRUE(model.calls.empty());
}

// ---- Methods without ret. ----

struct ActionCase {
  // Also printed with the checks made after detaching, where no trace is set.
  std::string label;
  DISPID dispid;
  // Has no ret parameter, so the HRESULT is all that comes back to the caller.
  std::function<HRESULT(IVantrelManikin*)> early;
  // In the method's order, as in PlainCase.
  std::vector<VARIANT> late;
  // A list rather than one line, because an action may leave the model alone: SetDebug expects it
  // to be empty.
  std::vector<std::string> calls;
};

// SetMetricConversion appears twice to show that 1 is taken as false here too. SetDebug must
// succeed without any request to the model.
std::vector<ActionCase> ActionCases() {
  return {
      {"Terminate", 0x0E, [](M* o) { return o->Terminate(); }, {}, {"Terminate()"}},
      {"ReStartTimeStamp", 0x36, [](M* o) { return o->ReStartTimeStamp(); }, {}, {"ReStartTimeStamp()"}},
      {"PauseTimeStamp", 0x37, [](M* o) { return o->PauseTimeStamp(); }, {}, {"PauseTimeStamp()"}},
      {"ContinueTimeStamp", 0x38, [](M* o) { return o->ContinueTimeStamp(); }, {}, {"ContinueTimeStamp()"}},
      {"SetMetricConversion", 0x1F, [](M* o) { return o->SetMetricConversion(VARIANT_TRUE); },
       {Bool(VARIANT_TRUE)}, {"SetMetricConversion(true)"}},
      {"SetMetricConversion/1", 0x1F, [](M* o) { return o->SetMetricConversion(kOne); }, {Bool(kOne)},
       {"SetMetricConversion(false)"}},
      {"SetDebug", 0x41, [](M* o) { return o->SetDebug(VARIANT_TRUE); }, {Bool(VARIANT_TRUE)}, {}},
  };
}

TEST_F(ManikinObjectTest, ActionsReachTheirOperationBothWays) {
  for (const ActionCase& c : ActionCases()) {
    SCOPED_TRACE(c.label);
    // Cleared before the early and again before the late call, so each has to produce the expected
    // list by itself.
    model.calls.clear();
    EXPECT_EQ(c.early(object), S_OK);
    EXPECT_EQ(model.calls, c.calls);
    model.calls.clear();
    VARIANT result;
    // Invoke writes into this variant, so it must be initialised first. It is cleared afterwards
    // in case something was returned.
    VariantInit(&result);
    EXPECT_EQ(InvokeMethod(dispatch, c.dispid, c.late, &result), S_OK);
    EXPECT_EQ(model.calls, c.calls);
    VariantClear(&result);
  }
  // The second half repeats the table without a model: each action still returns S_OK but has no
  // effect.
  DetachModel();
  model.calls.clear();
  for (const ActionCase& c : ActionCases()) {
    EXPECT_EQ(c.early(object), S_OK) << c.label;
    // No result variant is passed, as by a client that ignores the return value, and the call must
    // still succeed.
    EXPECT_EQ(InvokeMethod(dispatch, c.dispid, c.late, nullptr), S_OK) << c.label;
  }
  EXPECT_TRUE(model.calls.empty());
}

// ---- Queries with a result of their own. ----

struct QueryCase {
  // The name of the method, used as the trace of a failing check.
  const char* label;
  DISPID dispid;
  std::function<HRESULT(IVantrelManikin*, VARIANT*)> early;  // the result as a variant
  // As AsText prints it, so results of different types can share one table.
  std::string value;      // the result, as text
  // Texts come back as a null BSTR, shown as <null>; numbers as 0 and the debug mode as False.
  std::string detached;   // the result without a manikin
};

// Wraps a getter with one typed output so that it yields a variant. T and type must belong
// together, as BSTR with VT_BSTR or short with VT_I2, because the variant is later read and
// cleared by that type.
template <typename T, VARTYPE type>
std::function<HRESULT(M*, VARIANT*)> Out(HRESULT (STDMETHODCALLTYPE M::*method)(T*)) {
  return [method](M* o, VARIANT* v) {
    VariantInit(v);
    T value;
    std::memset(&value, 0x5A, sizeof value);  // a value the method must replace
    const HRESULT hr = (o->*method)(&value);
    v->vt = type;
    // The value members of a VARIANT share one address, so copying the bytes to llVal sets the
    // member that vt names. This works for types of up to eight bytes. A BSTR now belongs to the
    // variant, and the caller's VariantClear frees it.
    std::memcpy(&v->llVal, &value, sizeof value);
    return hr;
  };
}

// The expected texts match what QueriesConvertTheirResultBothWays puts into the model, so the two
// must be changed together. GetDebugMode has no field in the model and is False with or without
// one.
std::vector<QueryCase> QueryCases() {
  return {
      {"getType", 0x0F, Out<BSTR, VT_BSTR>(&M::getType), "MANIKIN-T", "<null>"},
      {"GetStandard", 0x40, Out<BSTR, VT_BSTR>(&M::GetStandard), "AHA 97 (American Heart Association)", "<null>"},
      {"GetIpAddress", 0xA0, Out<BSTR, VT_BSTR>(&M::GetIpAddress), "192.0.2.15", "<null>"},
      {"GetManikinUserDefinedName", 0xA1, Out<BSTR, VT_BSTR>(&M::GetManikinUserDefinedName),
       "Ærø Anne", "<null>"},
      {"getVariant", 0xA9, Out<BSTR, VT_BSTR>(&M::getVariant), "Junior \xE2\x80\x93 2", "<null>"},
      {"getPort", 0x24, Out<short, VT_I2>(&M::getPort), "7", "0"},
      {"GetFileSystemStatus", 0x84, Out<int, VT_I4>(&M::GetFileSystemStatus), "3", "0"},
      {"GetDebugMode", 0x42, Out<VARIANT_BOOL, VT_BOOL>(&M::GetDebugMode), "False", "False"},
  };
}

TEST_F(ManikinObjectTest, QueriesConvertTheirResultBothWays) {
  model.typeText = "MANIKIN-T";
  model.standardText = "AHA 97 (American Heart Association)";
  model.ipText = "192.0.2.15";
  // Both UTF-8 texts hold characters outside ASCII, so a conversion through another code page
  // would change them.
  model.userNameText = "\xC3\x86r\xC3\xB8 Anne";  // UTF-8
  model.variantText = "Junior \xE2\x80\x93 2";
  model.port = 7;
  model.fileSystemStatus = 3;
  for (const QueryCase& c : QueryCases()) {
    SCOPED_TRACE(c.label);
    // Not initialised here because the wrapper made by Out does it first.
    VARIANT early;
    EXPECT_EQ(c.early(object, &early), S_OK);
    EXPECT_EQ(AsText(early), c.value);
    VariantClear(&early);
    // Invoke gets this one directly, so here the test has to initialise it.
    VARIANT late;
    VariantInit(&late);
    EXPECT_EQ(InvokeMethod(dispatch, c.dispid, {}, &late), S_OK);
    EXPECT_EQ(AsText(late), c.value);
    VariantClear(&late);
  }
}

TEST_F(ManikinObjectTest, QueriesWithoutManikinSetTheirOutputToNothing) {
  // Now the early calls must return S_OK and the detached text of each case, without reaching the
  // model.
  DetachModel();
  for (const QueryCase& c : QueryCases()) {
    SCOPED_TRACE(c.label);
    VARIANT early;
    EXPECT_EQ(c.early(object, &early), S_OK);
    EXPECT_EQ(AsText(early), c.detached);
    VariantClear(&early);
  }
  EXPECT_TRUE(model.calls.empty());
}

TEST_F(ManikinObjectTest, PortIsReportedAsSixteenBits) {
  // 0x10006 is 65542. Its low sixteen bits are 6, which is what the short must hold.
  model.port = 0x10006;
  short port = -1;
  EXPECT_EQ(object->getPort(&port), S_OK);
  EXPECT_EQ(port, 6);
}

// ---- By-reference outputs. ----

TEST_F(ManikinObjectTest, GetBPWidensTheSixteenBitValues) {
  // Both values have the top bit set. Widened as signed numbers they would become -1 and -32767;
  // the caller must see 65535 and 32769.
  model.bpSyst = 0xFFFF;
  model.bpDiast = 0x8001;
  // The callers' ints don't fit into sixteen bits. The model must find their low halves, so
  // 0x12345 arrives as 0x2345 and 0x10002 as 2.
  int syst = 0x12345, diast = 0x10002;
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(object->GetBP(&syst, &diast, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(model.bpPresetSyst, 0x2345);
  EXPECT_EQ(model.bpPresetDiast, 2);
  EXPECT_EQ(syst, 65535);
  EXPECT_EQ(diast, 0x8001);

  // A script passes its variables as VT_BYREF|VT_VARIANT.
  VARIANT s = I4(120), d = I4(80), result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0x44, {ByRef(&s), ByRef(&d)}, &result), S_OK);
  EXPECT_EQ(AsText(result), "True");
  // The script's own variable received the value through the reference and holds a plain int.
  EXPECT_EQ(s.vt, VT_I4);
  EXPECT_EQ(s.lVal, 65535);
  EXPECT_EQ(d.lVal, 0x8001);
  EXPECT_EQ(model.bpPresetSyst, 120);

  // A typed by-reference int works as well.
  int typedSyst = 1, typedDiast = 2;
  // result can be used again without clearing, as it holds only a boolean.
  EXPECT_EQ(InvokeMethod(dispatch, 0x44, {ByRefI4(&typedSyst), ByRefI4(&typedDiast)}, &result), S_OK);
  EXPECT_EQ(typedSyst, 65535);

  // On false the caller's values stay.
  model.result = false;
  // Small values survive the trip to sixteen bits and back, so an unchanged 5 and 6 means that
  // nothing was written over them.
  syst = 5;
  diast = 6;
  EXPECT_EQ(object->GetBP(&syst, &diast, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  EXPECT_EQ(syst, 5);
  EXPECT_EQ(diast, 6);
}

TEST_F(ManikinObjectTest, GetLimitsHandsTheCallersVariablesToTheModel) {
  // Six different values, so two outputs in the wrong order can't cancel out.
  const int reported[6] = {80, 100, 120, 38, 45, 51};
  std::copy(std::begin(reported), std::end(reported), model.limits);
  // The recorded call shows these numbers in order, which proves that each variable was read and
  // sits in the right place.
  int v[6] = {1, 2, 3, 4, 5, 6};
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(object->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &ret), S_OK);
  EXPECT_EQ(model.LastCall(), "GetLimits(1,2,3,4,5,6)");
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_TRUE(std::equal(std::begin(v), std::end(v), std::begin(reported)));

  // args holds pointers to these variants, so they must stay in place until the call is over.
  VARIANT vars[6];
  std::vector<VARIANT> args;
  for (int i = 0; i < 6; ++i) {
    // Starting at 10 tells this call from the early one when the recorded line is checked.
    vars[i] = I4(10 + i);
    args.push_back(ByRef(&vars[i]));
  }
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0x3F, args, &result), S_OK);
  EXPECT_EQ(model.LastCall(), "GetLimits(10,11,12,13,14,15)");
  EXPECT_EQ(AsText(result), "True");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(vars[i].lVal, reported[i]);

  // An uninitialised script variable reads as 0.
  VARIANT empty[6];
  // The old references must go first, or the call would carry twelve arguments.
  args.clear();
  for (VARIANT& e : empty) {
    VariantInit(&e);
    args.push_back(ByRef(&e));
  }
  EXPECT_EQ(InvokeMethod(dispatch, 0x3F, args, &result), S_OK);
  EXPECT_EQ(model.LastCall(), "GetLimits(0,0,0,0,0,0)");

  // A text where a number belongs is a type mismatch, reported by position.
  VARIANT word = Text(L"many");
  // Replaces only the third argument; the other five still refer to variables that now hold
  // numbers.
  args[2] = ByRef(&word);
  // Preset to a position that can't occur with six arguments. The bad one has index 2 in the
  // method's order, so in the reversed array it is 5 - 2 = 3.
  UINT argErr = 99;
  EXPECT_EQ(InvokeMethod(dispatch, 0x3F, args, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 3u);  // DISPPARAMS counts from the last argument
  // The failed call left the text with the test, which has to free it.
  VariantClear(&word);
  // One argument where six are required is refused for its count.
  EXPECT_EQ(InvokeMethod(dispatch, 0x3F, {ByRef(&vars[0])}, &result), DISP_E_BADPARAMCOUNT);
}

TEST_F(ManikinObjectTest, GetCPRScoreMapsTheScoreElements) {
  // Elements become 10, 20, 30 and so on, so each output reveals which element it came from. Two
  // are then replaced to test special rules.
  for (std::size_t i = 0; i < kCprScoreElements; ++i) model.cpr.element[i] = static_cast<int32_t>(10 * (i + 1));
  model.cpr.element[3] = 0x100;  // low byte 0: not AED scoring
  // The fourth score is 100 minus this element, here 85.
  model.cpr.element[5] = 15;
  int score[5] = {};
  // aed starts as true and ret as false, the opposite of what the call must deliver.
  VARIANT_BOOL aed = VARIANT_TRUE, ret = VARIANT_FALSE;
  EXPECT_EQ(object->GetCPRScore(&score[0], &score[1], &score[2], &score[3], &score[4], &aed, &ret), S_OK);
  // The object puts -1 into the first element before it asks, and the model has kept that preset.
  EXPECT_EQ(model.cprPreset, -1);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(score[0], 10);
  EXPECT_EQ(score[1], 20);
  EXPECT_EQ(score[2], 30);
  EXPECT_EQ(score[3], 100 - 15);
  // Comes straight from element 4, which still holds 10 * 5.
  EXPECT_EQ(score[4], 50);
  EXPECT_EQ(aed, VARIANT_FALSE);

  // Differs from 0x100 only in the low byte, which is now 1, so the AED flag must turn true.
  model.cpr.element[3] = 0x101;
  VARIANT vars[6];
  std::vector<VARIANT> args;
  for (VARIANT& v : vars) {
    // The script variables start empty, so the object also has to give each one its type.
    VariantInit(&v);
    args.push_back(ByRef(&v));
  }
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0xA2, args, &result), S_OK);
  EXPECT_EQ(AsText(result), "True");
  EXPECT_EQ(vars[3].lVal, 85);
  // The flag must arrive as an automation boolean, not as a number.
  EXPECT_EQ(vars[5].vt, VT_BOOL);
  EXPECT_EQ(vars[5].boolVal, VARIANT_TRUE);

  // Without a score the five numbers become -1 and the flag false, while the call itself still
  // succeeds.
  model.result = false;
  EXPECT_EQ(object->GetCPRScore(&score[0], &score[1], &score[2], &score[3], &score[4], &aed, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  for (int s : score) EXPECT_EQ(s, -1);
  EXPECT_EQ(aed, VARIANT_FALSE);
}

TEST_F(ManikinObjectTest, StatisticsFillEveryOutputOrMarkThemUnknown) {
  // The two sets use separate ranges, 1 to 14 and 50 to 62, so values taken from the wrong query
  // would show.
  for (std::size_t i = 0; i < kIndependentStatistics; ++i) model.independent[i] = static_cast<int32_t>(i + 1);
  for (std::size_t i = 0; i < kDependentStatistics; ++i) model.dependent[i] = static_cast<int32_t>(50 + i);
  int in[kIndependentStatistics] = {}, de[kDependentStatistics] = {};
  VARIANT_BOOL ret = VARIANT_FALSE;
  // Each output is a parameter of its own, so exchanging any two would break the rising order
  // checked below.
  EXPECT_EQ(object->GetGuidelineIndependentStatistics(&in[0], &in[1], &in[2], &in[3], &in[4], &in[5], &in[6],
                                                      &in[7], &in[8], &in[9], &in[10], &in[11], &in[12],
                                                      &in[13], &ret),
            S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  for (std::size_t i = 0; i < kIndependentStatistics; ++i) EXPECT_EQ(in[i], static_cast<int>(i + 1));
  EXPECT_EQ(object->GetGuidelineDependentStatistics(&de[0], &de[1], &de[2], &de[3], &de[4], &de[5], &de[6],
                                                    &de[7], &de[8], &de[9], &de[10], &de[11], &de[12], &ret),
            S_OK);
  for (std::size_t i = 0; i < kDependentStatistics; ++i) EXPECT_EQ(de[i], static_cast<int>(50 + i));

  // The late-bound half runs both queries with either answer of the model.
  for (DISPID id : {0xA7, 0xA8}) {
    const std::size_t count = id == 0xA7 ? kIndependentStatistics : kDependentStatistics;
    for (bool answer : {true, false}) {
      model.result = answer;
      // Given its full size before addresses are taken. Growing it later could move the variants
      // and leave args with stale pointers.
      std::vector<VARIANT> vars(count);
      std::vector<VARIANT> args;
      for (VARIANT& v : vars) {
        // 7 stands for an untouched variable: with both answers each one must change, either to
        // the model's value or to -1.
        v = I4(7);
        args.push_back(ByRef(&v));
      }
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(InvokeMethod(dispatch, id, args, &result), S_OK);
      EXPECT_EQ(AsText(result), answer ? "True" : "False");
      // The model's arrays are the reference, so the expected numbers aren't written out a second
      // time.
      const int32_t* expected = id == 0xA7 ? model.independent : model.dependent;
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(vars[i].lVal, answer ? expected[i] : -1);
    }
  }
}

// Gives the numeric arguments of SetLimitsEx as base, base + 1 and so on; with base 1 they run
// from 1 to 30.
std::vector<VARIANT> ThirtyInts(int base) {
  std::vector<VARIANT> args;
  for (int i = 0; i < static_cast<int>(kGuidelineValues); ++i) args.push_back(I4(base + i));
  return args;
}

TEST_F(ManikinObjectTest, SetLimitsExPassesThirtyValuesTwoFlagsAndTheGuideline) {
  // Builds the common start, SetLimitsEx(1,2, up to 30 and a comma. Each check adds only the flags
  // and the guideline.
  std::string expected = "SetLimitsEx(";
  for (int i = 0; i < static_cast<int>(kGuidelineValues); ++i) expected += std::to_string(i + 1) + ",";
  VARIANT_BOOL ret = VARIANT_FALSE;
  BSTR guideline = SysAllocString(L"AHA 2020");
  // The second flag is passed as 1 and must be seen as false, while the first is a real automation
  // true.
  EXPECT_EQ(object->SetLimitsEx(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, VARIANT_TRUE, kOne, guideline, &ret),
            S_OK);
  // An [in] text stays the caller's, so it is freed here after the call.
  SysFreeString(guideline);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(model.LastCall(), expected + "true,false,\"AHA 2020\")");

  // The flags are exchanged, which would reveal a mix-up of the two, and a null BSTR must arrive
  // as a null pointer, not as an empty text.
  EXPECT_EQ(object->SetLimitsEx(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, VARIANT_FALSE, VARIANT_TRUE, nullptr, &ret),
            S_OK);
  EXPECT_EQ(model.LastCall(), expected + "false,true,null)");

  // Arguments 0 to 29 are the numbers, 30 and 31 the flags and 32 the guideline.
  std::vector<VARIANT> args = ThirtyInts(1);
  args.push_back(Bool(VARIANT_TRUE));
  args.push_back(Bool(VARIANT_TRUE));
  args.push_back(Text(L"ERC"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0xA3, args, &result), S_OK);
  EXPECT_EQ(AsText(result), "True");
  EXPECT_EQ(model.LastCall(), expected + "true,true,\"ERC\")");
}

TEST_F(ManikinObjectTest, GetLimitsExOnAModelWithoutItKeepsTheValuesAndGivesAnEmptyGuideline) {
  // The model records the request but writes nothing, so whatever changes below is the object's
  // own doing.
  model.result = false;
  int v[kGuidelineValues];
  // Each variable holds its index, which makes a lost or exchanged value visible afterwards.
  for (std::size_t i = 0; i < kGuidelineValues; ++i) v[i] = static_cast<int>(i);
  // The flags differ so that a swap would show, and ret starts opposite to the expected false.
  VARIANT_BOOL relative = VARIANT_TRUE, official = VARIANT_FALSE, ret = VARIANT_TRUE;
  BSTR guideline = nullptr;
  EXPECT_EQ(object->GetLimitsEx(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                                &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17], &v[18], &v[19], &v[20],
                                &v[21], &v[22], &v[23], &v[24], &v[25], &v[26], &v[27], &v[28], &v[29], &relative,
                                &official, &guideline, &ret),
            S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  // The text must be an empty BSTR and not null. The detached case at the end of this test gives
  // null instead.
  ASSERT_NE(guideline, nullptr);
  EXPECT_EQ(SysStringLen(guideline), 0u);
  SysFreeString(guideline);
  for (std::size_t i = 0; i < kGuidelineValues; ++i) EXPECT_EQ(v[i], static_cast<int>(i));
  EXPECT_EQ(relative, VARIANT_TRUE);
  EXPECT_EQ(official, VARIANT_FALSE);
  // The recorded line ends with the flags as they came in, which shows that they were passed on in
  // the right order.
  EXPECT_NE(model.LastCall().find(",true,false)"), std::string::npos) << model.LastCall();

  // Late-bound, with script variables; a model that answers fills them.
  model.result = true;
  // Thirty numbers, two flags and the guideline, all in one vector that isn't resized once args
  // points into it.
  std::vector<VARIANT> vars(kGuidelineValues + 3);
  std::vector<VARIANT> args;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    vars[i] = I4(static_cast<int>(i));
    args.push_back(ByRef(&vars[i]));
  }
  // The last three are replaced after their addresses were taken. That is fine because args refers
  // to the places, not to the values. They held plain numbers until now, so nothing has to be
  // freed.
  vars[kGuidelineValues] = Bool(VARIANT_TRUE);
  // 1 reads as false, and the model inverts what it gets, so this flag must come back as True and
  // the one before it as False.
  vars[kGuidelineValues + 1] = Bool(kOne);
  // A text that is already in the variable must give way to the model's guideline.
  vars[kGuidelineValues + 2] = Text(L"old text");
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0xA4, args, &result), S_OK);
  EXPECT_EQ(AsText(result), "True");
  // The last number is 29 because the variables count from 0, followed by the two flags as the
  // model saw them.
  EXPECT_NE(model.LastCall().find("29,true,false)"), std::string::npos) << model.LastCall();
  EXPECT_EQ(vars[0].lVal, 100);
  EXPECT_EQ(vars[29].lVal, 129);
  EXPECT_EQ(AsText(vars[kGuidelineValues]), "False");
  EXPECT_EQ(AsText(vars[kGuidelineValues + 1]), "True");
  EXPECT_EQ(AsText(vars[kGuidelineValues + 2]), "ERC 2021");
  // Frees the guideline text that the variable received; for the numbers and flags it does nothing
  // more than reset them.
  for (VARIANT& var : vars) VariantClear(&var);

  DetachModel();
  guideline = SysAllocString(L"stale");
  // Keeps a second pointer, because the call overwrites guideline with null without freeing what
  // it held. The test frees the old text through this one.
  BSTR stale = guideline;
  EXPECT_EQ(object->GetLimitsEx(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                                &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17], &v[18], &v[19], &v[20],
                                &v[21], &v[22], &v[23], &v[24], &v[25], &v[26], &v[27], &v[28], &v[29], &relative,
                                &official, &guideline, &ret),
            S_OK);
  EXPECT_EQ(guideline, nullptr);  // [out]: set on every path
  EXPECT_EQ(ret, VARIANT_FALSE);
  SysFreeString(stale);
}

TEST_F(ManikinObjectTest, SetExternalEcgDataReportsTrueWhateverTheModelDoes) {
  // The model's operation returns nothing, so a false here must not change ret.
  model.result = false;
  VARIANT_BOOL ret = VARIANT_FALSE;
  // Passes 1 for dataIsTag, which has to reach the model as false.
  EXPECT_EQ(object->setExternalECGData(123456, -7, kOne, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(model.LastCall(), "setExternalECGData(123456,-7,false)");
  VARIANT result;
  VariantInit(&result);
  // The default for the missing flag is true, unlike the zero defaults in the plain table.
  EXPECT_EQ(InvokeMethod(dispatch, 0x73, {I4(5), I4(6)}, &result), S_OK);  // dataIsTag left out
  EXPECT_EQ(AsText(result), "True");
  EXPECT_EQ(model.LastCall(), "setExternalECGData(5,6,true)");
  // An explicit false must win over that default.
  EXPECT_EQ(InvokeMethod(dispatch, 0x73, {I4(5), I4(6), Bool(VARIANT_FALSE)}, &result), S_OK);
  EXPECT_EQ(model.LastCall(), "setExternalECGData(5,6,false)");
  // Being detached is the one case in this test where ret becomes false.
  DetachModel();
  EXPECT_EQ(object->setExternalECGData(1, 2, VARIANT_TRUE, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
}

// ---- LogEvent. ----

TEST_F(ManikinObjectTest, LogEventTakesOnlyTextAndCutsItToFortyNineBytes) {
  // The variant is passed by value and stays the test's, so it is cleared after each call.
  VARIANT text = Text(L"Compression pause");
  EXPECT_EQ(object->LogEvent(text), S_OK);
  EXPECT_EQ(model.lastLogEvent, "Compression pause");
  VariantClear(&text);

  // Sixty ASCII letters take sixty bytes, of which the model must receive the first 49.
  const std::wstring sixty(60, L'x');
  text = Text(sixty.c_str());
  EXPECT_EQ(object->LogEvent(text), S_OK);
  EXPECT_EQ(model.lastLogEvent, std::string(49, 'x'));
  VariantClear(&text);

  model.calls.clear();
  // A number isn't turned into text. It is refused before the model hears of it.
  EXPECT_EQ(object->LogEvent(I4(42)), E_INVALIDARG);
  EXPECT_TRUE(model.calls.empty());

  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeMethod(dispatch, 0x8D, {Text(L"late bound")}, &result), S_OK);
  EXPECT_EQ(model.lastLogEvent, "late bound");
  // Preset to success, so E_INVALIDARG below must have come from the method.
  HRESULT scode = S_OK;
  // Late-bound clients see the same refusal as an exception, with the method's own HRESULT in
  // scode.
  EXPECT_EQ(InvokeMethod(dispatch, 0x8D, {I4(42)}, &result, nullptr, &scode), DISP_E_EXCEPTION);
  EXPECT_EQ(scode, E_INVALIDARG);

  DetachModel();
  model.calls.clear();
  // The same number that was refused above is now accepted, so the check for a model comes before
  // the check of the argument.
  EXPECT_EQ(object->LogEvent(I4(42)), S_OK);
  EXPECT_TRUE(model.calls.empty());
}

TEST_F(ManikinObjectTest, LogEventConvertsToTheOemCodePageWithoutSplittingCharacters) {
  // Decomposed accents are composed first, so each pair takes one OEM byte.
  std::wstring decomposed;
  // Thirty pairs are sixty wide characters. Composed first, they shrink to thirty, which stay
  // under the limit when é takes one byte.
  for (int i = 0; i < 30; ++i) decomposed += L"e\u0301";
  VARIANT text = Text(decomposed.c_str());
  EXPECT_EQ(object->LogEvent(text), S_OK);
  VariantClear(&text);
  // Zero-filled because the conversion below is given a length of one character and so adds no
  // terminator.
  char e_acute[4] = {};
  // Asks the system for the byte, so the expected text follows the OEM code page of the machine
  // that runs the test.
  WideCharToMultiByte(CP_OEMCP, 0, L"\u00e9", 1, e_acute, sizeof e_acute, nullptr, nullptr);
  std::string composed;
  for (int i = 0; i < 30; ++i) composed += e_acute;
  EXPECT_EQ(model.lastLogEvent, composed);

  // Whatever the code page, the text handed on is a prefix that converts
  // back without a broken character at its end.
  std::wstring mixed;
  // The three characters can differ in length by code page. In UTF-8 a group takes 1 + 2 + 3 = 6
  // bytes, so eight groups fill 48 and the limit of 49 leaves room for one more letter.
  for (int i = 0; i < 40; ++i) mixed += L"a\u00fc\u4e2d";
  text = Text(mixed.c_str());
  EXPECT_EQ(object->LogEvent(text), S_OK);
  VariantClear(&text);
  const std::string& sent = model.lastLogEvent;
  EXPECT_LE(sent.size(), 49u);
  // The lower bound leaves room for dropping a character that doesn't fit, but not for losing much
  // more than that.
  EXPECT_GE(sent.size(), 40u);
  // With MB_ERR_INVALID_CHARS the conversion returns 0 if it meets a broken character, such as one
  // cut in half at the end. The null buffer asks only for the length.
  const int wide = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, sent.data(),
                                       static_cast<int>(sent.size()), nullptr, 0);
  EXPECT_GT(wide, 0);
}

// ---- Lifetime. ----

// How long a call held inside a model waits for the test, and the test for it.
constexpr DWORD kHeldCallBoundMs = 10000;

TEST_F(ManikinObjectTest, DetachWaitsForACallInsideTheModel) {
  // A model whose Ping reports that it has been entered and then blocks until the test lets it go,
  // so the test can hold a call inside the model. This Ping records nothing.
  struct SlowModel : RecordingManikin {
    // Both events are manual-reset and start unset. Once set they stay so, whichever side arrives
    // first.
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~SlowModel() override {
      CloseHandle(entered);
      CloseHandle(release);
    }
    bool Ping() override {
      // Signalled before waiting, since the test starts detaching only when it knows that the call
      // is inside.
      SetEvent(entered);
      WaitForSingleObject(release, kHeldCallBoundMs);  // bounded: a failing test ends
      return true;
    }
  } slow;
  // Three objects of one manikin, as three getManikin calls make them; the
  // client has already released one.
  auto slowLink = std::make_shared<ManikinLink>(&slow);
  IVantrelManikin *busy = nullptr, *idle = nullptr, *released = nullptr;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(slowLink, &busy));
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(slowLink, &idle));
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(slowLink, &released));
  // One object going away must neither detach the link nor upset the two that share it.
  released->Release();

  VARIANT_BOOL ret = VARIANT_FALSE;
  // The call blocks, so it needs its own thread. ret belongs to that thread until it has been
  // joined.
  std::thread caller([&] { busy->Ping(&ret); });
  // Without this wait Detach could run first, and Ping would then find no model.
  const bool entered = WaitForSingleObject(slow.entered, kHeldCallBoundMs) == WAIT_OBJECT_0;
  // ASSERT_TRUE leaves the function on failure, and destroying a thread that is still joinable
  // ends the program. So the call is released and joined first.
  if (!entered) {
    SetEvent(slow.release);
    caller.join();
  }
  ASSERT_TRUE(entered);
  std::atomic<bool> detached{false};
  // Detach is expected to block while the call is held, so it runs on a second thread and raises
  // the flag only after it has returned.
  std::thread factory([&] {
    slowLink->Detach();
    detached = true;
  });
  // Gives the second thread time to reach Detach before the flag is read.
  Sleep(200);
  EXPECT_FALSE(detached.load());  // the call is still inside the manikin
  // Letting the call finish is what allows Detach to return, so this has to come before both
  // joins.
  SetEvent(slow.release);
  caller.join();
  factory.join();
  EXPECT_TRUE(detached.load());
  // The held call still delivers the model's answer, even though detaching had been requested
  // meanwhile.
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_FALSE(slowLink->Attached());
  // Both remaining objects share the link, so one Detach cuts them off together. They can still be
  // called and report false.
  for (IVantrelManikin* o : {busy, idle}) {
    ret = VARIANT_TRUE;
    EXPECT_EQ(o->Ping(&ret), S_OK);
    EXPECT_EQ(ret, VARIANT_FALSE);
    o->Release();
  }
}

TEST_F(ManikinObjectTest, OffersItsEventInterfaceAndHoldsTheModuleWhileAlive) {
  // Clients find the event source through the standard connection point interfaces, so the test
  // takes the same path.
  IConnectionPointContainer* container = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IVantrelManikinEvents, &point), S_OK);
  IID iid{};
  // The connection point must name the same interface it was looked up by.
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, DIID__IVantrelManikinEvents));
  point->Release();
  IConnectionPoint* none = nullptr;
  // The factory's events belong to another object, and asking for them here must fail.
  EXPECT_EQ(container->FindConnectionPoint(DIID__IManikinFactoryEvents, &none), CONNECT_E_NOCONNECTION);
  container->Release();

  // Only the difference is compared, because other objects, such as the fixture's own, may already
  // hold the module.
  const long before = com::Module::Instance().LockCount();
  IVantrelManikin* second = nullptr;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(link, &second));
  EXPECT_EQ(com::Module::Instance().LockCount(), before + 1);
  // This was the only reference, so the object goes away and must give up its hold on the module.
  second->Release();
  EXPECT_EQ(com::Module::Instance().LockCount(), before);
  EXPECT_TRUE(model.calls.empty());  // releasing the object leaves the model alone
}

// ---- Every method of the interface is tested both ways. ----

TEST_F(ManikinObjectTest, EveryDispidOfTheInterfaceIsCovered) {
  // A set, so the several cases of one method count once.
  std::set<DISPID> covered;
  for (const PlainCase& c : PlainCases()) covered.insert(c.dispid);
  for (const ActionCase& c : ActionCases()) covered.insert(c.dispid);
  for (const QueryCase& c : QueryCases()) covered.insert(c.dispid);
  // Tested one by one in this file and in vantrel_records_test.cpp.
  for (DISPID id : {0x21, 0x3F, 0x44, 0x73, 0x7D, 0x7E, 0x86, 0x8D, 0x9C, 0x9D, 0x9E, 0x9F, 0xA2, 0xA3, 0xA4,
                    0xA7, 0xA8})
    covered.insert(id);

  // The list of methods is read from the type information that clients get, not from a second
  // table in the tests.
  ITypeInfo* info = nullptr;
  ASSERT_HRESULT_SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
  TYPEATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
  std::set<DISPID> declared;
  // Each description must be given back to the same type info before that is released.
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetFuncDesc(i, &func));
    if (func->memid < 0x60000000) declared.insert(func->memid);  // not IDispatch's own
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  info->Release();
  // A fixed number, so dropping a method from the interface and from the tables together still
  // fails.
  EXPECT_EQ(declared.size(), 163u);
  // Works in both directions: a declared method without a test fails, and so does a dispid in the
  // tables that the interface doesn't have.
  EXPECT_EQ(covered, declared);
}

}  // namespace
