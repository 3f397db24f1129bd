/*
 * Turns calls on the model into text lines a test can compare, and plays back answers the test has
 * set in public fields. Boolean requests go through Note, which appends the line and returns the
 * shared result, so a refused request is still on record. ReadFileList is the exception and
 * answers from a field of its own. Queries with out-parameters first capture what the caller
 * preset, then ask Note, and write their outputs only if it answered true. Text and number queries
 * return their field whatever result says, and indexed names go through NameAt.
 */
#include "tests/vantrel/RecordingManikin.h"

#include <cstring>

// Joins the arguments with commas, so "SetBP" with "120" and "80" becomes SetBP(120,80), and no
// arguments give Ping(). The line is stored before result is returned, so tests see the call in
// either case.
bool RecordingManikin::Note(const char* name, const std::vector<std::string>& args) {
  std::string line = name;
  line += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ',';
    line += args[i];
  }
  line += ')';
  calls.push_back(line);
  return result;
}

// Records the request before checking the index, so a call with a bad index still shows. The
// returned pointer belongs to a string in the test's list and holds only until that list changes.
const char* RecordingManikin::NameAt(const char* op, const std::vector<std::string>& names,
                                     int32_t index) {
  calls.push_back(std::string(op) + "(" + Int(index) + ")");
  // With two names, index 1 gives the second one, while 2 and -1 give null.
  if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return nullptr;
  return names[static_cast<std::size_t>(index)].c_str();
}

// The operation returns nothing, so Note's answer is dropped and result has no effect here.
void RecordingManikin::setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) {
  Note("setExternalECGData", {Int(ts), Int(data), Bool(dataIsTag)});
}

bool RecordingManikin::GetMetric() { return Note("GetMetric", {}); }

void RecordingManikin::SetMetricConversion(bool metric) { Note("SetMetricConversion", {Bool(metric)}); }

bool RecordingManikin::Terminate() { return Note("Terminate", {}); }

const char* RecordingManikin::getType() {
  Note("getType", {});
  return typeText;
}

int32_t RecordingManikin::getPort() {
  Note("getPort", {});
  return port;
}

bool RecordingManikin::ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) {
  // Int takes a 64-bit integer, so the byte is written as a number: 200 appears as "200", not as a
  // character.
  return Note("ECGRunning", {Int(rythm), Int(qrstype), Int(extrasysprob)});
}

bool RecordingManikin::ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) {
  return Note("ECGWaiting", {Int(rythm), Int(qrstype), Int(extrasysprob)});
}

bool RecordingManikin::ECGModeChange(uint8_t ecgmode) { return Note("ECGModeChange", {Int(ecgmode)}); }

// The presets are captured before Note decides, so they are known even when the answer is false.
// They are kept in fields, and the recorded line stays a bare GetBP().
bool RecordingManikin::GetBP(uint16_t* syst, uint16_t* diast) {
  bpPresetSyst = *syst;
  bpPresetDiast = *diast;
  if (!Note("GetBP", {})) return false;
  *syst = bpSyst;
  *diast = bpDiast;
  return true;
}

bool RecordingManikin::UseExternalECG(bool use, int32_t minLevel, int32_t maxLevel) {
  return Note("UseExternalECG", {Bool(use), Int(minLevel), Int(maxLevel)});
}

// The values found in the six variables become the recorded arguments, which shows what the caller
// handed in before they are overwritten.
bool RecordingManikin::GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch,
                                 int32_t* cattempt, int32_t* ccorrect, int32_t* ctoomuch) {
  if (!Note("GetLimits", {Int(*vattempt), Int(*vcorrect), Int(*vtoomuch), Int(*cattempt),
                          Int(*ccorrect), Int(*ctoomuch)}))
    return false;
  // The pointers stand in parameter order, so limits[0] goes to vattempt and limits[5] to
  // ctoomuch.
  int32_t* out[] = {vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch};
  for (std::size_t i = 0; i < 6; ++i) *out[i] = limits[i];
  return true;
}

const char* RecordingManikin::GetStandard() {
  Note("GetStandard", {});
  return standardText;
}

bool RecordingManikin::SetLimitsEx(const int32_t* values, bool useRelativeDepth, bool isOfficial,
                                   const char* guidelineID) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < kGuidelineValues; ++i) args.push_back(Int(values[i]));
  args.push_back(Bool(useRelativeDepth));
  args.push_back(Bool(isOfficial));
  // Quotes keep an empty guideline, written as "", apart from a null pointer, written as null.
  args.push_back(guidelineID ? std::string("\"") + guidelineID + "\"" : "null");
  return Note("SetLimitsEx", args);
}

// Only the numbers and flags are recorded; guidelineID is purely an output. On false the caller's
// values and text buffer stay untouched.
bool RecordingManikin::GetLimitsEx(int32_t* const* values, bool* useRelativeDepth, bool* isOfficial,
                                   char* guidelineID) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < kGuidelineValues; ++i) args.push_back(Int(*values[i]));
  args.push_back(Bool(*useRelativeDepth));
  args.push_back(Bool(*isOfficial));
  if (!Note("GetLimitsEx", args)) return false;
  // Value i becomes 100 + i, so a swapped pair of outputs shows. The flags are inverted below,
  // which makes a change visible whatever the caller passed.
  for (std::size_t i = 0; i < kGuidelineValues; ++i) *values[i] = static_cast<int32_t>(100 + i);
  *useRelativeDepth = !*useRelativeDepth;
  *isOfficial = !*isOfficial;
  // Needs room for nine bytes in the caller's buffer, the terminator included.
  std::strcpy(guidelineID, "ERC 2021");
  return true;
}

bool RecordingManikin::SetCprProtocolType(uint8_t protocolType) {
  return Note("SetCprProtocolType", {Int(protocolType)});
}

bool RecordingManikin::SetTrainingMode(uint8_t mode) { return Note("SetTrainingMode", {Int(mode)}); }

const char* RecordingManikin::GetScenName(int32_t index) { return NameAt("GetScenName", scenNames, index); }

const char* RecordingManikin::GetLogName(int32_t index) { return NameAt("GetLogName", logNames, index); }

const char* RecordingManikin::GetButtonName(int32_t index) {
  return NameAt("GetButtonName", buttonNames, index);
}

// Skips Note so that the answer comes from fileListResult and can differ from result.
bool RecordingManikin::ReadFileList() {
  calls.push_back("ReadFileList()");
  return fileListResult;
}

int32_t RecordingManikin::GetFileSystemStatus() {
  Note("GetFileSystemStatus", {});
  return fileSystemStatus;
}

bool RecordingManikin::LogEvent(const char* text) {
  // A null text is stored as an empty one, so both are recorded as LogEvent("").
  lastLogEvent = text ? text : "";
  return Note("LogEvent", {"\"" + lastLogEvent + "\""});
}

const char* RecordingManikin::GetIpAddress() {
  Note("GetIpAddress", {});
  return ipText;
}

const char* RecordingManikin::GetManikinUserDefinedName() {
  Note("GetManikinUserDefinedName", {});
  return userNameText;
}

const char* RecordingManikin::getVariant() {
  Note("getVariant", {});
  return variantText;
}

bool RecordingManikin::GetCPRScore(CprScore* score) {
  // Read before the score is replaced, since this is the only trace of what the caller put there.
  cprPreset = score->element[0];
  if (!Note("GetCPRScore", {})) return false;
  *score = cpr;
  return true;
}

bool RecordingManikin::GetGuidelineIndependentStatistics(int32_t* values14) {
  if (!Note("GetGuidelineIndependentStatistics", {})) return false;
  // Copies the whole array, so the caller must offer room for kIndependentStatistics values.
  std::memcpy(values14, independent, sizeof independent);
  return true;
}

bool RecordingManikin::GetGuidelineDependentStatistics(int32_t* values13) {
  if (!Note("GetGuidelineDependentStatistics", {})) return false;
  std::memcpy(values13, dependent, sizeof dependent);
  return true;
}
