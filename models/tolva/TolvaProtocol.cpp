/*
 * Turns the manikin's text lines into posted records and the host's requests into command texts.
 * ParseLine settles a live line's time under _stateLock and hands the rest to the parser for its
 * tag; CPR bytes become queued samples, which PumpStep later posts one per call. A downloaded log
 * uses the same pump: StartReplay stores the bytes and ReplayStep feeds them line by line to
 * ParseLogLine, while live lines are dropped. Requests that need an answer clear a flag, send, and
 * poll until a parser sets it, so incoming lines have to be parsed while they wait.
 */
#include "models/tolva/TolvaProtocol.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/aed/AedCodes.h"
#include "platform/Time.h"

using namespace tolva;

namespace {

// Room for a sign and ten digits, the longest int32_t in decimal.
constexpr std::size_t kMaxFieldChars = 11;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint32_t kStringDescriptorHead = 2;  // its length and type bytes
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kOffsetWindowMs = 3000;     // lines this far behind the offset are placed after it
constexpr int32_t kHandPositionHoldMs = 1500;  // a hand position older than this counts as none
// In CPR data this byte announces that the next one is a tag. The data bytes after that belong to
// the tag until another marker comes.
constexpr uint8_t kTagMarker = 0x01;
constexpr uint8_t kTagSamples = ' ';
constexpr uint8_t kTagHand = '!';
constexpr uint8_t kTagSkip = '$';
constexpr std::size_t kSkipBytes = 2;
// Sample values travel with 0x20 added, so values from 0 to 223 stay clear of the 0x01 marker: a
// depth of 45 arrives as 0x4D.
constexpr uint8_t kValueBias = 0x20;
constexpr uint8_t kLowNibble = 0x0F;
constexpr int32_t kVentUnit = 10;  // ventilation bytes count 10 ml
constexpr int32_t kShockValue = 255;
// Counted from 0, so this is the tenth field of an SST line, and kStatus1120Byte below is the
// twelfth.
constexpr std::size_t kStatusFlagByte = 9;
constexpr std::size_t kStatus1120Byte = 11;
// The ECG records' data: rhythm in byte 0, zone in byte 2, flags in byte 3.
constexpr uint32_t kEcgByteMask = 0xFFu;
constexpr uint32_t kEcgZoneShift = 16;
constexpr uint32_t kEcgFlagsShift = 24;
constexpr uint32_t kEcgWordFlag = 2u;     // the status block's flag word is not 0
constexpr uint32_t kEcgSystemFlag = 1u;   // the system-status flag byte is not 0
constexpr uint32_t kLogRhythmFlag = 1u;   // a rhythm line of a replayed log
// The pump's reference tick is set this far before the moment a sample was posted. The idle limit
// of 800 ms is therefore passed a little over 600 ms after the last sample.
constexpr int32_t kPumpReferenceBackMs = 200;
constexpr int32_t kIdleAfterMs = 800;
constexpr uint32_t kIdleStepMs = 50;
constexpr uint32_t kClockOpSettleMs = 200;
// With kLimitsPolls this bounds the wait for the CPRG answer to about one second; the file-system
// pair below allows about ten.
constexpr uint32_t kLimitsPollMs = 20;
constexpr uint32_t kLimitsPolls = 50;
constexpr uint32_t kLimitsGapMs = 100;
constexpr uint32_t kFsPollMs = 100;
constexpr uint32_t kFsPolls = 100;
constexpr std::size_t kFormatRoom = 128;
constexpr int32_t kLastButton = 9;
constexpr int32_t kLastScenario = 9;
constexpr int32_t kMaxBreathRate = 40;
constexpr int32_t kMaxVolume = 9;
constexpr int32_t kSoundAllChannel = 8;
constexpr std::size_t kUploadStem = 20;

struct Marker {
  const char* text;
  int32_t record;
};
// CalledHelp, BreathChecked, DefibArrival and PerformedAbdominalThrust send entries 0 to 3 by
// position, so reordering the table changes what they report.
constexpr Marker kMarkers[] = {
    {"##qx_mark_cld_hlp", QX_CALLED_HELP},
    {"##qx_mark_br_chk", QX_BREATH_CHECKED},
    {"##qx_mark_def_arr", QX_DEFIB_ARRIVAL},
    {"##qx_mark_abd_thr", QX_ABDOMINAL_THRUST},
};
constexpr const char* kMarkerStart = "##";
constexpr const char* kAnyMarker = "##qx_mark_";  // the first 10 characters of "##qx_mark_pulse"
constexpr const char* kPulseMarker = "##qx_mark_pulse";

// A text of known length starts with word.
bool Starts(const char* text, std::size_t length, const char* word) {
  // The length is compared first, so memcmp does not read past the end of a short text.
  const std::size_t n = std::strlen(word);
  return length >= n && std::memcmp(text, word, n) == 0;
}
// Past the end it gives '\0', so a caller can test the first character of an empty field without
// checking the length.
char At(const char* text, std::size_t length, std::size_t i) { return i < length ? text[i] : '\0'; }

// A view of the unread part of a line. It owns nothing and is good only while the buffer it points
// into lives.
struct Rest {
  const char* text;
  std::size_t length;
  Rest After(std::size_t n) const {
    // Skipping more than is left gives an empty view, so fields missing at the end of a line read
    // as empty.
    const std::size_t k = std::min(n, length);
    return {text + k, length - k};
  }
  char First() const { return At(text, length, 0); }
};

// Matches the tags of one line in turn: Is(word) holds when the text starts
// with word, and rest is then what follows it.
struct Tags {
  Rest line;
  Rest rest{nullptr, 0};
  // Only the beginning is compared, so a tag that begins another tag has to be tested after the
  // longer one. A failed test leaves rest as it was.
  bool Is(const char* word) {
    if (!Starts(line.text, line.length, word)) return false;
    rest = line.After(std::strlen(word));
    return true;
  }
};

}  // namespace

namespace tolva {

// Reads like atoi, but within a given length: leading white space, one optional sign, then digits
// up to the first other character. " -12,7" gives -12, and a text without digits gives 0.
int32_t DecimalValue(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Summed as unsigned so that too many digits wrap instead of overflowing a signed value:
  // "4294967297" gives 1.
  uint32_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Decodes a USB string descriptor: total length, type, then UTF-16 units with the low byte first.
// The bytes 06 03 41 00 42 00 give "AB". The text is cleared even when the result is false, and a
// descriptor of two bytes is a valid empty string.
bool StringDescriptorText(const uint8_t* descriptor, uint32_t length, std::u16string* text) {
  text->clear();
  if (length < kStringDescriptorHead) return false;
  // The descriptor states its own length; the smaller of that and the bytes received keeps the
  // loop inside the buffer.
  const uint32_t bytes = std::min<uint32_t>(descriptor[0], length);
  if (bytes < kStringDescriptorHead || descriptor[1] != kStringDescriptorType) return false;
  // Testing i + 1 drops an odd last byte, which would be half a unit.
  for (uint32_t i = kStringDescriptorHead; i + 1 < bytes; i += 2)
    text->push_back(static_cast<char16_t>(descriptor[i] | descriptor[i + 1] << 8));
  return true;
}

// Accepts ASCII letters, digits, '-', '_' and spaces that are not at either end. Dots, slashes and
// colons are refused, so a stem can neither lead to another folder nor bring its own extension.
bool IsSafeFileStem(const std::string& stem) {
  if (stem.empty() || stem.front() == ' ' || stem.back() == ' ') return false;
  // ASCII by hand: the host's locale may count other bytes as letters.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (char c : stem) {
    if (!letter(c) && !digit(c) && c != ' ' && c != '-' && c != '_') return false;
  }
  // Windows reserves its device names in either case, so the comparison uses an upper-case copy:
  // "nul" is refused like "NUL".
  std::string upper(stem);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (upper == device) return false;
  // Covers COM1 to COM9 and LPT1 to LPT9. Names such as "COM0" or "COM10" pass, because the number
  // must be a single digit from 1 to 9.
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
      upper[3] <= '9')
    return false;
  return true;
}

std::string ScenarioUploadName(const std::string& fileName) {
  if (fileName.size() <= kShortUploadName) {
    std::string name(fileName);
    // A short name is kept whole and its last three characters are lowered, so an ending "TXT"
    // goes out as "txt". A name of fewer than three characters is lowered entirely.
    for (std::size_t i = name.size() >= 3 ? name.size() - 3 : 0; i < name.size(); ++i)
      name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
  }
  // A longer name is cut at its first dot or after 20 characters, whichever comes first, and
  // kScenarioMark takes the place of the rest. Two long names with the same first 20 characters
  // therefore get the same upload name.
  const std::size_t dot = fileName.find('.');
  const std::size_t stem = std::min(dot == std::string::npos ? fileName.size() : dot, kUploadStem);
  return fileName.substr(0, stem) + kScenarioMark;
}

}  // namespace tolva

TolvaProtocol::TolvaProtocol() { SetTypeName(kTypeName); }

TolvaProtocol::~TolvaProtocol() = default;

bool TolvaProtocol::InitManikinComm(bool) {
  gDebugDlg.Trace("Tolva:  About to check version from InitManikinCom \n");
  return true;
}

// Without a link nothing can be sent, so this reports failure; the link class overrides it.
bool TolvaProtocol::SendCommand(const char*, bool) { return false; }

void TolvaProtocol::Post(int32_t msgid, int32_t data, int32_t timestamp, bool keepWhenPaused) {
  AddData(msgid, data, timestamp, false, keepWhenPaused);
}

void TolvaProtocol::PostLog(int32_t msgid, int32_t data, int32_t timestamp) {
  AddData(msgid, data, timestamp, true, false);
}

// ---- Receiving. ----

int32_t TolvaProtocol::ParseNumberField(const char* text, std::size_t length) {
  // Returns the field's value and leaves in _cursor how far the caller must move on, separator
  // included: "12,34" returns 12 with _cursor 3. There is one _cursor for all the parsers, so use
  // it before another field is read.
  std::size_t taken = 0;
  while (taken < length && taken < kMaxFieldChars) {
    const char c = text[taken];
    if (c == ',' || c == '\0' || c == '\n') {
      _cursor = static_cast<int32_t>(taken + 1);
      return tolva::DecimalValue(text, taken);
    }
    ++taken;
  }
  // Cut after 11 characters, or at the end of the line: a field past the
  // end reads 0.
  _cursor = static_cast<int32_t>(taken);
  return tolva::DecimalValue(text, taken);
}

void TolvaProtocol::ParseLine(const uint8_t* line, std::size_t length) {
  // This test needs no lock and is only a quick exit. It is repeated under the lock below, because
  // a replay may start in between.
  if (line == nullptr || length == 0 || _replaying) return;
  // One byte longer than a packet and zeroed, so the copied text always ends in '\0'.
  char buffer[kPacketSize + 1] = {};
  const std::size_t n = std::min(length, kPacketSize);
  std::memcpy(buffer, line, n);
  {
    // The mutex is recursive because some of the handlers called from here, such as ParseAedState,
    // lock it again.
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    if (!_replaying) {
      // The line clock: a line far behind the offset is placed after it;
      // the manikin clock never moves back.
      uint32_t t = static_cast<uint32_t>(ParseNumberField(buffer, n)) * kMsPerSecond;
      // Example with an offset of 60000: a line saying 5 s is far behind and becomes 65000, while
      // one saying 58 s lies within the 3000 ms window and stays at 58000.
      if (t + kOffsetWindowMs < _clockOffset) t += _clockOffset;
      if (t > static_cast<uint32_t>(_timestamp.load())) _timestamp = static_cast<int32_t>(t);
      // Records posted with ts carry the line's own time, which may be earlier than the clock. CPR
      // samples and AED records take _timestamp instead.
      const int32_t ts = static_cast<int32_t>(t);
      Tags tag{Rest{buffer, n}.After(static_cast<std::size_t>(_cursor))};
      // A reference, so it follows tag.rest and shows what comes after whichever tag matched.
      const Rest& rest = tag.rest;
      auto field = [&] { return ParseNumberField(rest.text, rest.length); };
      if (tag.Is("CPR,")) {
        ParseCpr(rest.text, rest.length);
      } else if (tag.Is("!")) {
        Post(QX_PING, 0, ts, true);
      } else if (tag.Is("D")) {
        Post(QX_DEFIB_SHOCK, kShockValue, ts);
      } else if (tag.Is("SHA")) {
        Post(QX_SHAKE, 0, ts);
      } else if (tag.Is("AOP,")) {
        // The value is inverted: '0' posts 1, and another character or a missing one posts 0.
        Post(QX_AIRWAY, rest.First() == '0' ? 1 : 0, ts);
      } else if (tag.Is("PUP,")) {
        PostPulse(rest.First(), 1, ts, false);
      } else if (tag.Is("PUD,")) {
        PostPulse(rest.First(), 0, ts, false);
      } else if (tag.Is("*,")) {
        ParseStatusBlock(rest.text, rest.length, ts);
      } else if (tag.Is("CPRG,")) {
        ParseLimits(rest.text, rest.length);
      } else if (tag.Is("AEDT,")) {
        ParseAedLine(rest.text, rest.length);
      } else if (tag.Is("SST,")) {
        ParseSystemStatus(rest.text, rest.length, ts);
      } else if (tag.Is("ERA,")) {
        // ERA and ERR lines store the result that UpdateManikinFileSystem polls for.
        _fileSystemStatus = rest.First() == '0' ? kFsDone : kFsEraseFailed;
      } else if (tag.Is("ERR,")) {
        _fileSystemStatus = field();
      } else if (tag.Is("BN,")) {
        ParseButtonName(rest.text, rest.length, ts);
      } else if (tag.Is("SFR,")) {
        Post(QX_SFR, field(), ts);
      } else if (tag.Is("SCT,")) {
        Post(QX_SCT, field(), ts);
      } else if (tag.Is("O2,")) {
        // Only '0' posts 0; a missing value counts as 1.
        Post(QX_O2_ENRICHED, rest.First() == '0' ? 0 : 1, ts);
      } else if (tag.Is("BAT,")) {
        // The low four bits of an ASCII digit are its value: '7' is 0x37 and posts 7.
        Post(QX_BATTERY, static_cast<uint8_t>(rest.First()) & kLowNibble, ts);
      } else if (tag.Is("MAN,")) {
        const int32_t record = MarkerRecord(rest.text, rest.length);
        if (record != 0) Post(record, 0, ts);
      }
    }
  }
}

// Posts the general pulse record and then one for the location, if that has its own. An unlisted
// location posts the general record alone. Data is 1 for a PUP line and 0 for a PUD line.
void TolvaProtocol::PostPulse(char location, int32_t data, int32_t t, bool fromLog) {
  auto post = [&](int32_t msgid) { fromLog ? PostLog(msgid, data, t) : Post(msgid, data, t); };
  post(QX_PULSE_CHECK);
  switch (location) {
    case '0': post(QX_PULSE_1B); break;
    case '1': post(QX_PULSE_1A); break;
    case '3': post(QX_PULSE_4B); break;
    case '4': post(QX_PULSE_4A); break;
    default: break;
  }
}

// Decodes tagged bytes one at a time. The state sits in members, so a marker, tag or sample pair
// may be split between two lines. For example, 01 20 4D 22 selects the samples tag and then gives
// depth 45 and ventilation 2, which the pump posts as 20 ml.
void TolvaProtocol::ParseCpr(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (_tagMarker) {
      _tagMarker = false;
      _tag = b;
      if (b == kTagSamples) {
        // Each samples tag starts again with a depth, which puts the depth and ventilation pairs
        // back in step if a byte was lost.
        _depthExpected = true;
      } else if (b == kTagHand) {
        // The byte after the tag is read again as a data byte (ignored under '!').
        _handPosition = i + 1 < length ? static_cast<uint8_t>(bytes[i + 1]) & kLowNibble : 0;
        _handPositionTime = static_cast<uint32_t>(_timestamp.load());
      } else if (b == kTagSkip) {
        // The two bytes after this tag are passed over unread, so a 0x01 among them does not start
        // a new tag.
        i += kSkipBytes;
      }
      continue;
    }
    if (b == kTagMarker) {
      _tagMarker = true;
      continue;
    }
    if (_tag != kTagSamples) continue;
    if (!_compSampling) return;
    if (_depthExpected) {
      const uint32_t now = static_cast<uint32_t>(_timestamp.load());
      // The unsigned difference read as signed stays right when the clock values wrap.
      if (static_cast<int32_t>(now - _handPositionTime) > kHandPositionHoldMs) _handPosition = 0;
      _pending.time = now;
      _pending.depth = static_cast<uint8_t>(b - kValueBias);
      _pending.handPosition = _handPosition;
      _depthExpected = false;
    } else {
      // The ventilation byte completes the pair. Only then is the sample queued, under the time
      // taken at its depth byte.
      _pending.ventilation = static_cast<uint8_t>(b - kValueBias);
      _depthExpected = true;
      {
        // Taken here while ParseLine holds _stateLock. PumpSamples releases _sampleLock before it
        // takes _stateLock; nesting them the other way round there could deadlock the two threads.
        std::lock_guard<std::mutex> hold(_sampleLock);
        // A full queue loses its oldest sample, so the newest data is kept and memory stays
        // bounded.
        if (_samples.size() >= kMaxQueuedSamples) _samples.pop_front();
        _samples.push_back(_pending);
      }
      // Line times have whole seconds only, so the clock moves on by one step per sample to space
      // out the samples of a line.
      _timestamp += static_cast<int32_t>(kSampleStepMs);
    }
  }
}

// Packs three values into one record word. Rhythm 3, zone 2, a flag word that is not 0 and a
// system flag byte of 0 give 0x02020003. Rhythm and zone keep only their low eight bits, and the
// system flag comes from the latest SST line.
int32_t TolvaProtocol::EcgRecordData(uint16_t rhythm, uint16_t zone, uint16_t flagWord) const {
  const uint32_t flags = (flagWord != 0 ? kEcgWordFlag : 0u) + (_systemBytes[kStatusFlagByte] != 0 ? kEcgSystemFlag : 0u);
  return static_cast<int32_t>((rhythm & kEcgByteMask) | (zone & kEcgByteMask) << kEcgZoneShift |
                              flags << kEcgFlagsShift);
}

void TolvaProtocol::ParseStatusBlock(const char* text, std::size_t length, int32_t t) {
  Rest r{text, length};
  // The words are stored in the order of the line, and those missing at its end become 0.
  for (uint16_t& word : _statusWords) {
    word = static_cast<uint16_t>(ParseNumberField(r.text, r.length));
    r = r.After(static_cast<std::size_t>(_cursor));
  }
  _statusValid = true;
  // Words 1, 14 and 16 describe the waiting rhythm. The matching words 0, 13 and 15 for the
  // running one stay stored until the SST answer arrives.
  Post(QX_ECG_WAITING, EcgRecordData(_statusWords[1], _statusWords[14], _statusWords[16]), t);
  Post(QX_COMPRESSION_DEPTH, _statusWords[19], t);
  Post(QX_MSG_1048, _statusWords[18], t);
  Post(QX_COMPRESSION_UP_DEPTH, _statusWords[5], t);
  Post(QX_BP_SYSTOLIC, _statusWords[2], t);
  Post(QX_BP_DIASTOLIC, _statusWords[3], t);
  // The answer to this request makes ParseSystemStatus post the running rhythm from the words just
  // stored. Without it a status block would bring only the waiting record.
  GetSystemStatus();
}

void TolvaProtocol::ParseSystemStatus(const char* text, std::size_t length, int32_t t) {
  Rest r{text, length};
  for (uint8_t& byte : _systemBytes) {
    byte = static_cast<uint8_t>(ParseNumberField(r.text, r.length));
    r = r.After(static_cast<std::size_t>(_cursor));
  }
  Post(QX_MSG_1120, _systemBytes[kStatus1120Byte], t);
  // Joins the words of the last status block with the flag byte just read, so it has to come after
  // the loop.
  Post(QX_ECG_RUNNING, EcgRecordData(_statusWords[0], _statusWords[13], _statusWords[15]), t);
}

void TolvaProtocol::ParseLimits(const char* text, std::size_t length) {
  // The line's order: four compression values, then four ventilation values. The order of this
  // array decides where each one lands.
  int32_t* fields[kLimitFields] = {&_ctflm, &_cattempt, &_ccorrect, &_ctoomuch,
                                   &_vtflm, &_vattempt, &_vcorrect, &_vtoomuch};
  Rest r{text, length};
  for (int32_t* f : fields) {
    *f = ParseNumberField(r.text, r.length);
    r = r.After(static_cast<std::size_t>(_cursor));
  }
  // Set last, because GetLimits polls this flag without the lock and reads the values once it is
  // true.
  _limitsReceived = true;
}

void TolvaProtocol::ParseButtonName(const char* text, std::size_t length, int32_t t) {
  const int32_t index = ParseNumberField(text, length);
  // The index comes from the line and selects a table row, so it is checked before use.
  if (index < 0 || index > kLastButton) return;
  const Rest name = Rest{text, length}.After(static_cast<std::size_t>(_cursor));
  std::size_t n = 0;
  while (n < name.length && name.text[n] != '\0' && name.text[n] != '\n') ++n;
  // Longer names are cut to the row's length. A name may contain commas, since only '\0' or a line
  // feed ends it.
  n = std::min(n, kButtonNameLength);
  char* entry = _buttonNames[index];
  std::memcpy(entry, name.text, n);
  entry[n] = '\0';
  // Names are taken to arrive in order: entry 9 triggers the ready record, and the other entries
  // are not checked.
  if (index == kLastButton) Post(QX_BUTTON_NAMES_READY, 1, t);
}

void TolvaProtocol::ParseAedLine(const char* text, std::size_t length) {
  Tags tag{Rest{text, length}};
  const Rest& rest = tag.rest;
  auto value = [&] { return tolva::DecimalValue(rest.text, rest.length); };
  if (tag.Is(kAedTextRemoteControlAll)) {
    PostAed(AedRemoteReportRecords(AedRemoteReport::ControlAll, value()));
  } else if (tag.Is(kAedTextRemoteControl)) {
    PostAed(AedRemoteReportRecords(AedRemoteReport::Control, value()));
  } else if (tag.Is(kAedTextState)) {
    ParseAedState(rest.text, rest.length);
  } else if (tag.Is(kAedTextOnTime)) {
    ParseAedOnTime(rest.text, rest.length);
  } else if (tag.Is(kAedTextPStatus)) {
    ParseAedPStatus(rest.text, rest.length);
  }
}

void TolvaProtocol::PostAed(const AedRecords& records) {
  // AED records are stamped with the running clock, not with the time of the line that caused
  // them.
  for (std::size_t i = 0; i < records.count; ++i)
    Post(records.items[i].msgid, records.items[i].data, _timestamp, records.items[i].keepWhenPaused);
}

void TolvaProtocol::ParseAedState(const char* text, std::size_t length) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  for (std::size_t i = 0; i < kAedStateWordCount; ++i) {
    // The first word that matches decides, so a table word that begins another must stand after
    // it.
    if (!Starts(text, length, kAedStateWords[i].word)) continue;
    PostAed(AedStateRecords(kAedStateWords[i].code));
    return;
  }
}

void TolvaProtocol::ParseAedOnTime(const char* text, std::size_t length) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  PostAed(AedOnTimeRecords(_timestamp, tolva::DecimalValue(text, length)));
}

void TolvaProtocol::ParseAedPStatus(const char* text, std::size_t length) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  Rest at{text, length};
  // Each keyword is tried once, at the position the earlier ones left.
  for (std::size_t i = 0; i < kAedPStatusKeywordCount; ++i) {
    const char* keyword = kAedPStatusKeywords[i].keyword;
    if (!Starts(at.text, at.length, keyword)) continue;
    at = at.After(std::strlen(keyword));
    PostAed(AedPStatusRecords(kAedPStatusKeywords[i].item, tolva::DecimalValue(at.text, at.length)));
  }
}

// Returns the record for a mark, or 0 if the text is not a known kind of mark; callers post
// nothing for 0.
int32_t TolvaProtocol::MarkerRecord(const char* text, std::size_t length) {
  if (!Starts(text, length, kMarkerStart)) return 0;
  for (const Marker& m : kMarkers)
    if (Starts(text, length, m.text)) return m.record;
  // The pulse mark is not in the table and is recognised by the shared prefix. Any other text with
  // that prefix therefore also counts as a circulation check.
  return Starts(text, length, kAnyMarker) ? QX_CIRCULATION_CHECKED : 0;
}

// Parses one line of a downloaded log and returns true when the log is finished: at an empty line,
// <STOP> or <FULL>. Times are taken as written, without the live clock's offset, and nothing here
// changes _timestamp.
bool TolvaProtocol::ParseLogLine(const char* line, std::size_t length) {
  if (length == 0) return true;
  char buffer[kMaxLogLine + 1] = {};
  const std::size_t n = std::min(length, kMaxLogLine);
  std::memcpy(buffer, line, n);
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(ParseNumberField(buffer, n)) * kMsPerSecond);
  Tags tag{Rest{buffer, n}.After(static_cast<std::size_t>(_cursor))};
  const Rest& rest = tag.rest;
  if (tag.Is("CPR,")) {
    ParseLogCpr(rest.text, rest.length, t);
  } else if (tag.Is("D")) {
    PostLog(QX_DEFIB_SHOCK, kShockValue, t);
  } else if (tag.Is("SHA")) {
    PostLog(QX_SHAKE, 0, t);
  } else if (tag.Is("AOP,")) {
    PostLog(QX_AIRWAY, rest.First() == '0' ? 1 : 0, t);
  } else if (tag.Is("PUP,")) {
    PostPulse(rest.First(), 1, t, true);
  } else if (tag.Is("PUD,")) {
    PostPulse(rest.First(), 0, t, true);
  } else if (tag.Is("O2,")) {
    PostLog(QX_LOG_O2_ENRICHED, rest.First() == '0' ? 0 : 1, t);
  } else if (tag.Is("R,")) {
    const uint32_t rhythm = static_cast<uint32_t>(ParseNumberField(rest.text, rest.length)) & kEcgByteMask;
    // Flag 1 in the top byte tells a replayed rhythm from a live one: rhythm 5 becomes 0x01000005.
    PostLog(QX_ECG_RUNNING, static_cast<int32_t>(rhythm | kLogRhythmFlag << kEcgFlagsShift), t);
  } else if (tag.Is("MAN,")) {
    const int32_t record = MarkerRecord(rest.text, rest.length);
    if (record != 0) PostLog(record, 0, t);
  } else if (tag.Is("<PAUSED>")) {
    PostLog(QX_LOG_PAUSED, 0, t);
  } else if (tag.Is("<STOP>") || tag.Is("<FULL>")) {
    PostLog(QX_LOG_END, 0, t);
    return true;
  }
  // Lines with an unknown tag are passed over and the replay goes on.
  return false;
}

// Follows the same byte format as ParseCpr but with its own state and clock, and posts directly
// instead of queueing samples.
void TolvaProtocol::ParseLogCpr(const char* bytes, std::size_t length, int32_t t) {
  // The log clock only moves forward here. Samples may already have carried it past the whole
  // second the line gives.
  if (t > _logClock) _logClock = t;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (_logTagMarker) {
      _logTagMarker = false;
      _logTag = b;
      if (b == kTagSamples) {
        _logDepthExpected = true;
      } else if (b == kTagHand) {
        // The position byte is only looked at here. The loop meets it again as data under the '!'
        // tag and ignores it.
        if (i + 1 < length) PostLog(QX_LOG_HAND_POSITION, static_cast<uint8_t>(bytes[i + 1]) & kLowNibble, _logClock);
      } else if (b == kTagSkip) {
        i += kSkipBytes;
        // The clock has already stepped on after the last depth, so the zeros are stamped one step
        // back, at that depth's time.
        const int32_t at = _logClock - static_cast<int32_t>(kSampleStepMs);
        for (int32_t msgid : {QX_DEPTH, QX_VENT_LUNG1, QX_VENT_LUNG2, QX_VENT}) PostLog(msgid, 0, at);
      }
      continue;
    }
    if (b == kTagMarker) {
      _logTagMarker = true;
      continue;
    }
    if (_logTag != kTagSamples) continue;
    if (_logDepthExpected) {
      PostLog(QX_DEPTH, static_cast<uint16_t>(b - kValueBias), _logClock);
      // The step comes between the two halves of a pair, so a ventilation is stamped one step
      // after its depth.
      _logClock += static_cast<int32_t>(kSampleStepMs);
      _logDepthExpected = false;
    } else {
      // Byte 0x25 stands for 5 units, so 50 ml in total and 25 ml for each lung.
      const uint16_t w = static_cast<uint16_t>((b - kValueBias) * kVentUnit);
      PostLog(QX_VENT_LUNG1, w / 2, _logClock);
      PostLog(QX_VENT_LUNG2, w / 2, _logClock);
      PostLog(QX_VENT, w, _logClock);
      _logDepthExpected = true;
    }
  }
}

void TolvaProtocol::StartReplay(std::vector<uint8_t> bytes) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  _replay.swap(bytes);
  _replayPos = 0;
  _logClock = 0;
  // From here PumpStep works through the log and ParseLine drops live lines, until EndReplay
  // clears the flag.
  _replaying = true;
}

void TolvaProtocol::EndReplay() {
  // Declared before the lock so that it is destroyed after it: a large log is then freed with the
  // mutex released. When ReplayStep makes the call, its own hold on the recursive mutex still
  // remains.
  std::vector<uint8_t> freed;
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  _replaying = false;
  _replay.swap(freed);
  _replayPos = 0;
}

// Handles one line per call, so the pump's pace sets the speed of the replay. It ends at the end
// of the data, at a finishing line, or where no line feed is found.
void TolvaProtocol::ReplayStep() {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  if (_replay.empty() || _replayPos >= _replay.size()) {
    EndReplay();
    return;
  }
  const std::size_t left = _replay.size() - _replayPos;
  // The extra byte leaves room for the line feed after a line of full length. A longer line, or a
  // last one without a line feed, ends the replay unparsed.
  const std::size_t scan = std::min(left, kMaxLogLine + 1);
  const auto* start = reinterpret_cast<const char*>(_replay.data() + _replayPos);
  const void* lf = std::memchr(start, '\n', scan);
  if (lf == nullptr) {
    EndReplay();
    return;
  }
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
  _replayPos += length + 1;
  // The line still points into _replay, so the buffer may be released only after the parser has
  // returned.
  if (ParseLogLine(start, length)) EndReplay();
}

// Posts at most one queued sample per call. When none has come for a while it advances the clock
// itself and posts zeros, so that the records do not stop at the last depth.
void TolvaProtocol::PumpSamples(uint32_t now) {
  // Zero means no reference has been set yet.
  if (_lastSampleTick == 0) _lastSampleTick = now - kPumpReferenceBackMs;
  bool drop = false;
  {
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    drop = _timestampPaused || !_compSampling;
  }
  if (drop) {
    std::lock_guard<std::mutex> hold(_sampleLock);
    // While paused or with sampling off, queued samples are discarded, so old ones do not appear
    // after resuming.
    _samples.clear();
    _idleStart = 0;
    _lastSampleTick = now - kPumpReferenceBackMs;
    return;
  }
  // The sample is copied out under _sampleLock and posted after its release, so posting does not
  // hold up the queue.
  TolvaSample sample;
  bool have = false;
  {
    std::lock_guard<std::mutex> hold(_sampleLock);
    if (!_samples.empty()) {
      sample = _samples.front();
      _samples.pop_front();
      have = true;
    }
  }
  if (have) {
    _idleStart = 0;
    _lastSampleTick = now - kPumpReferenceBackMs;
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    // The time is the one taken on receipt, so a sample that waited in the queue is still placed
    // correctly.
    const int32_t at = static_cast<int32_t>(sample.time);
    // The hand position is posted only when it changes, unlike depth and ventilation, which go out
    // with each sample.
    if (sample.handPosition != _lastHandPosted) {
      Post(QX_HAND_POSITION, sample.handPosition, at);
      _lastHandPosted = sample.handPosition;
    }
    Post(QX_DEPTH, sample.depth, at);
    Post(QX_VENT, sample.ventilation * kVentUnit, at);
    Post(QX_VENT_LUNG1, sample.ventilation * kVentUnit / 2, at);
    Post(QX_VENT_LUNG2, sample.ventilation * kVentUnit / 2, at);
    return;
  }
  if (static_cast<int32_t>(now - _lastSampleTick) <= kIdleAfterMs) return;
  // The first idle step counts from the reference tick. After a sample posted at tick 10000 the
  // reference is 9800; a call at 10601 finds 801 ms and adds them to the clock. Later steps add
  // the time since the previous one, at least 50 ms.
  if (_idleStart == 0) _idleStart = _lastSampleTick;
  if (now - _idleStart < kIdleStepMs) return;
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  // Without samples nothing else moves the clock between lines, so elapsed host time is added
  // instead.
  _timestamp += static_cast<int32_t>(now - _idleStart);
  _idleStart = now;
  const int32_t at = _timestamp;
  if (_lastHandPosted != 0) {
    Post(QX_HAND_POSITION, 0, at);
    _lastHandPosted = 0;
  }
  for (int32_t msgid : {QX_DEPTH, QX_VENT, QX_VENT_LUNG1, QX_VENT_LUNG2}) Post(msgid, 0, at);
}

void TolvaProtocol::PumpStep(uint32_t now) {
  if (_replaying) {
    ReplayStep();
  } else {
    PumpSamples(now);
  }
}

std::size_t TolvaProtocol::QueuedSamples() {
  std::lock_guard<std::mutex> hold(_sampleLock);
  return _samples.size();
}

void TolvaProtocol::OnNoData() {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  // If the manikin then counts from a low time again, ParseLine places its lines after this point.
  // The record itself carries time 0 and is kept even when paused.
  _clockOffset = static_cast<uint32_t>(_timestamp.load());
  Post(QX_DISCONNECTED, 0, 0, true);
}

// ---- Clock and sampling. ----

void TolvaProtocol::ReStartTimeStamp() {
  // Both waits are outside the lock, so lines can still be parsed and samples pumped during them.
  SleepMs(kClockOpSettleMs);
  {
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    // Sent while the lock is held, so no line is parsed between the command and the reset of the
    // clock.
    LogStart();
    _timestamp = 0;
    _timestampPaused = false;
    _handPosition = 0;
    _handPositionTime = 0;
    // An old offset would push the low times of the new session far ahead.
    _clockOffset = 0;
  }
  SleepMs(kClockOpSettleMs);
}

void TolvaProtocol::PauseTimeStamp() {
  {
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    LogPause();
    // PumpSamples reads this flag and discards what is queued while it is set.
    _timestampPaused = true;
  }
  SleepMs(kClockOpSettleMs);
}

void TolvaProtocol::ContinueTimeStamp() {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  LogContinue();
  _timestampPaused = false;
}

bool TolvaProtocol::CompSamplingOn() {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  _compSampling = true;
  return true;
}

bool TolvaProtocol::CompSamplingOff() {
  {
    std::lock_guard<std::recursive_mutex> hold(_stateLock);
    _compSampling = false;
  }
  // The lock is released first, so the pump can see the flag and empty the queue during the wait.
  SleepMs(kClockOpSettleMs);
  return true;
}

// ---- Commands. ----

bool TolvaProtocol::SendFormat(const char* format, ...) {
  char text[kFormatRoom];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, even if it had to cut it, so an overlong
  // command is refused here and not sent in part.
  if (n < 0 || static_cast<std::size_t>(n) > kMaxCommandLength) return false;
  return SendText(text);
}

bool TolvaProtocol::SendBoth(const char* first, const char* second) {
  // Both results are taken before they are combined, so the second text goes out even if the first
  // fails. ECGRunning and ECGWaiting keep to the same pattern.
  const bool a = SendText(first);
  const bool b = SendText(second);
  return a && b;
}

bool TolvaProtocol::SendRemote(int32_t code) { return SendFormat(kAedRemoteTextFormat, static_cast<int>(code)); }

bool TolvaProtocol::PollRequest() {
  // Only every second call sends the request; the call in between reports success without sending.
  _pollToggle = !_pollToggle;
  return _pollToggle ? SendText("*?") : true;
}
bool TolvaProtocol::LogStart() { return SendText("EL"); }
bool TolvaProtocol::LogStop() { return SendText("SL"); }
bool TolvaProtocol::LogPause() { return SendText("PL"); }
bool TolvaProtocol::LogContinue() { return SendText("RL"); }

bool TolvaProtocol::ECGRunning(uint8_t rythm, int32_t qrstype, int32_t) {
  const bool a = SendFormat("R,%u", static_cast<unsigned>(rythm));
  const bool b = SendFormat("Q,%u", static_cast<unsigned>(qrstype));
  return a && b;
}
bool TolvaProtocol::ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t) {
  const bool a = SendFormat("W,%u", static_cast<unsigned>(rythm));
  const bool b = SendFormat("QW,%u", static_cast<unsigned>(qrstype));
  return a && b;
}
bool TolvaProtocol::ECGModeChange(uint8_t ecgmode) {
  // Bit 0 sets DE and bit 1 sets PEA. Both states are sent each time, so a cleared bit switches
  // its mode off: 2 sends "DE,0" and "PEA,1".
  return SendBoth((ecgmode & 1) ? "DE,1" : "DE,0", (ecgmode & 2) ? "PEA,1" : "PEA,0");
}
bool TolvaProtocol::SetBP(int32_t syst, int32_t diast) {
  return SendFormat("%s%u,%u", "B,", static_cast<unsigned>(static_cast<uint16_t>(syst)),
                    static_cast<unsigned>(static_cast<uint16_t>(diast)));
}
// Gives the pressures of the last status block, or zeros and false before the first one. Either
// pointer may be null.
bool TolvaProtocol::GetBP(uint16_t* syst, uint16_t* diast) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  const bool valid = _statusValid;
  if (syst != nullptr) *syst = valid ? _statusWords[2] : 0;
  if (diast != nullptr) *diast = valid ? _statusWords[3] : 0;
  return valid;
}
bool TolvaProtocol::SetFullObstruction(int32_t) { return SendText("AIR,1"); }
bool TolvaProtocol::ClearObstruction(int32_t) { return SendText("AIR,0"); }

// The sound number is appended directly to the prefix: sound 5 gives "BS,05" on channel 0 and
// "OS,5" on channel 4. Channels without a case give nullptr, and SoundOn and SoundOff then send
// nothing.
const char* TolvaProtocol::SoundPrefix(int32_t channel) const {
  switch (channel) {
    case 0:
    case 1: return "BS,0";
    case 2:
    case 3: return "BS,1";
    case 4: return "OS,";
    case 6: return "HS,";
    case 7: return "VS,";
    case kSoundAllChannel: return "BS,255";
    default: return nullptr;
  }
}
bool TolvaProtocol::SoundOn(int32_t soundid, int32_t soundchannel) {
  const char* prefix = SoundPrefix(soundchannel);
  return prefix != nullptr && SendFormat("%s%u", prefix, static_cast<unsigned>(soundid));
}
bool TolvaProtocol::SoundOff(int32_t soundchannel) {
  const char* prefix = SoundPrefix(soundchannel);
  return prefix != nullptr && SendFormat("%s0", prefix);
}
bool TolvaProtocol::SoundVolume(int32_t volume, int32_t soundchannel) {
  if (volume > kMaxVolume || soundchannel > kSoundAllChannel) return false;
  if (soundchannel == kSoundAllChannel) {
    const bool a = SendFormat("V,0%u", static_cast<unsigned>(volume));
    const bool b = SendFormat("V,2%u", static_cast<unsigned>(volume));
    return a && b;
  }
  return SendFormat("%s%u,%u", "V,", static_cast<unsigned>(soundchannel), static_cast<unsigned>(volume));
}
bool TolvaProtocol::SetBreathRate(int32_t rate) {
  return rate <= kMaxBreathRate && SendFormat("BR,%u", static_cast<unsigned>(rate));
}
bool TolvaProtocol::PulseAuscultationGap(bool on) { return SendText(on ? "G,1" : "G,0"); }
bool TolvaProtocol::ActivateWaitingRhythm() { return SendText("AW"); }
bool TolvaProtocol::Paroxysmal() { return SendText("PX"); }
bool TolvaProtocol::Chestrise(bool act) { return SendText(act ? "CHST,1" : "CHST,0"); }
bool TolvaProtocol::Apnea(bool act) { return SendText(act ? "APN,1" : "APN,0"); }
bool TolvaProtocol::O2Enriched(bool act) { return SendText(act ? "O2EN,1" : "O2EN,0"); }
bool TolvaProtocol::GetSystemStatus() { return SendText("SST?"); }
bool TolvaProtocol::RequestButtonNames() { return SendText("BN?"); }

const char* TolvaProtocol::GetButtonName(int32_t index) {
  if (index < 0 || index > kLastButton) return nullptr;
  // Points into the table itself, so a later BN line changes the text behind it; copy a name that
  // has to last.
  return _buttonNames[index];
}

bool TolvaProtocol::ScenarioStart(int32_t n) {
  return n >= 0 && n <= kLastScenario && SendFormat("ASC,%d", static_cast<int>(n));
}
bool TolvaProtocol::ScenarioStop() { return SendText("TSC"); }
bool TolvaProtocol::ScenarioPause() { return SendText("PSC"); }
bool TolvaProtocol::ScenarioResume() { return SendText("RSC"); }
bool TolvaProtocol::EventButton(int32_t n) {
  return n >= 0 && n <= kLastButton && SendFormat("BUT,%u", static_cast<unsigned>(n));
}
bool TolvaProtocol::LogEvent(const char* text) { return text != nullptr && SendFormat("LE,%s", text); }
bool TolvaProtocol::CalledHelp() { return LogEvent(kMarkers[0].text); }
bool TolvaProtocol::BreathChecked() { return LogEvent(kMarkers[1].text); }
bool TolvaProtocol::DefibArrival() { return LogEvent(kMarkers[2].text); }
bool TolvaProtocol::PerformedAbdominalThrust() { return LogEvent(kMarkers[3].text); }
bool TolvaProtocol::CirculationChecked() { return LogEvent(kPulseMarker); }

bool TolvaProtocol::AEDStatus() {
  // The second request follows only if the first was sent, after a gap that keeps the two apart.
  if (!SendText(kAedStatusRequestText)) return false;
  SleepMs(kAedStatusRequestGapMs);
  return SendText(kAedOnTimeRequestText);
}
bool TolvaProtocol::AEDRemoteScenario(int32_t s) { return IsAedScenario(s) && SendRemote(s); }
bool TolvaProtocol::AEDRemotePlayScenario() { return SendRemote(AED_REMOTE_PLAY_SCENARIO); }
bool TolvaProtocol::AEDRemotePauseScenario() { return SendRemote(AED_REMOTE_PAUSE_SCENARIO); }
bool TolvaProtocol::AEDRemoteMove() { return SendRemote(AED_REMOTE_MOVE); }
bool TolvaProtocol::AEDRemotePadsLoose() { return SendRemote(AED_REMOTE_PADS_LOOSE); }
bool TolvaProtocol::AEDRemotePadsOK() { return SendRemote(AED_REMOTE_PADS_OK); }
bool TolvaProtocol::AEDRemoteShockable() { return SendRemote(AED_REMOTE_SHOCKABLE); }
bool TolvaProtocol::AEDRemoteNonShockable() { return SendRemote(AED_REMOTE_NON_SHOCKABLE); }
bool TolvaProtocol::AEDRemoteChestLeds() { return SendRemote(AED_REMOTE_CHEST_LEDS); }
bool TolvaProtocol::AEDRemoteBatteryLow() { return SendRemote(AED_REMOTE_BATTERY_LOW); }
bool TolvaProtocol::AEDRemoteNeedsMaintenance() { return SendRemote(AED_REMOTE_NEEDS_MAINTENANCE); }
bool TolvaProtocol::AEDRemoteShowScenario() { return SendRemote(AED_REMOTE_SHOW_SCENARIO); }
bool TolvaProtocol::AEDRemoteVolumeDown() { return SendRemote(AED_REMOTE_VOLUME_DOWN); }
bool TolvaProtocol::AEDRemoteVolumeUp() { return SendRemote(AED_REMOTE_VOLUME_UP); }

bool TolvaProtocol::GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                              int32_t* ccorrect, int32_t* ctoomuch) {
  int32_t* outs[] = {vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch};
  // Cleared first so that a timeout leaves zeros. Null pointers are allowed for values the caller
  // does not want.
  for (int32_t* out : outs)
    if (out != nullptr) *out = 0;
  // Cleared before the request; otherwise an earlier answer would end the wait at once with old
  // values.
  _limitsReceived = false;
  SendText("CPRG?");
  // _stateLock must not be held during this wait, by the caller either: ParseLine on another
  // thread needs it to store the answer. A request that could not be sent also ends here, as a
  // timeout.
  if (!WaitUntil([this] { return _limitsReceived.load(); }, kLimitsPollMs, kLimitsPolls)) return false;
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  // The same order as outs, since the loop pairs them by index.
  const int32_t values[] = {_vattempt, _vcorrect, _vtoomuch, _cattempt, _ccorrect, _ctoomuch};
  for (std::size_t i = 0; i < std::size(outs); ++i)
    if (outs[i] != nullptr) *outs[i] = values[i];
  return true;
}

bool TolvaProtocol::SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt,
                              int32_t ccorrect, int32_t ctoomuch) {
  // Each set must rise strictly from at least 1: 1, 2, 3 passes and 2, 2, 3 is refused. Both sets
  // are checked before anything is sent, so a bad one does not leave the manikin half changed.
  if (!(1 <= vattempt && vattempt < vcorrect && vcorrect < vtoomuch)) return false;
  if (!(1 <= cattempt && cattempt < ccorrect && ccorrect < ctoomuch)) return false;
  // Limits of 30, 50 and 60 go out as "SETC,255,30,50,60". The ventilation command is sent even if
  // this one fails.
  const bool c = SendFormat("%s,255,%u,%u,%u", "SETC", static_cast<unsigned>(cattempt),
                            static_cast<unsigned>(ccorrect), static_cast<unsigned>(ctoomuch));
  SleepMs(kLimitsGapMs);
  const bool v = SendFormat("%s,100,%u,%u,%u", "SETV", static_cast<unsigned>(vattempt),
                            static_cast<unsigned>(vcorrect), static_cast<unsigned>(vtoomuch));
  return c && v;
}

bool TolvaProtocol::UpdateManikinFileSystem() {
  // Set before sending, so that a quick answer is not overwritten by the waiting state.
  _fileSystemStatus = kFsWaiting;
  if (!SendText("erasef")) {
    _fileSystemStatus = kFsNotSent;
    return false;
  }
  if (!WaitUntil([this] { return _fileSystemStatus != kFsWaiting; }, kFsPollMs, kFsPolls)) {
    _fileSystemStatus = kFsNoAnswer;
    return false;
  }
  // Something other than success ends the sequence, and the status keeps the reported value.
  if (_fileSystemStatus != kFsDone) return false;
  // The second command is not waited for: true means only that it was sent, and its outcome
  // reaches _fileSystemStatus later.
  _fileSystemStatus = kFsWaiting;
  if (SendText("savefl")) return true;
  _fileSystemStatus = kFsNotSent;
  return false;
}

// ---- Files. ----

void TolvaProtocol::SetFileList(const std::vector<std::string>& names) {
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  // Zeroing removes the old names and also supplies the terminators, since the copy below writes
  // only characters.
  std::memset(_files, 0, sizeof _files);
  // Names beyond the table and characters beyond the row length are dropped.
  const std::size_t kept = std::min(names.size(), kMaxFiles);
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t n = std::min(names[i].size(), kFileNameLength);
    std::memcpy(_files[i], names[i].data(), n);
  }
  _fileCount = static_cast<uint32_t>(kept);
}

const char* TolvaProtocol::NthFile(int32_t index, const char* mark, char (&buffer)[kNameBufferSize]) {
  std::string name;
  if (!NthListed(index, mark, &name)) return nullptr;
  // find gives the largest size_t when there is no dot, so the minimum then falls to the name's
  // length or the room in the buffer.
  const std::size_t n = std::min({name.find('.'), name.size(), sizeof buffer - 1});
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return buffer;
}

// The result points to a member buffer that the next call overwrites, and is null when there is no
// such entry.
const char* TolvaProtocol::GetScenName(int32_t index) { return NthFile(index, kScenarioMark, _scenName); }
const char* TolvaProtocol::GetLogName(int32_t index) { return NthFile(index, kLogMark, _logName); }

// The index counts only names containing mark: in a list of one scenario and then two logs, index
// 1 with kLogMark finds the third entry. On failure *name is left unchanged.
bool TolvaProtocol::NthListed(int32_t index, const char* mark, std::string* name) {
  if (index < 0) return false;
  std::lock_guard<std::recursive_mutex> hold(_stateLock);
  int32_t seen = -1;
  for (uint32_t i = 0; i < _fileCount; ++i) {
    // seen goes up only for a name that contains the mark, because || skips the increment for the
    // others.
    if (std::strstr(_files[i], mark) == nullptr || ++seen != index) continue;
    *name = _files[i];
    return true;
  }
  return false;
}

// Gives the name as listed on the manikin and its part before the first dot. Both are already
// filled in when a refused stem makes the result false, so check the result before using them.
bool TolvaProtocol::LogFileNames(int32_t index, std::string* stem, std::string* remote) {
  if (!NthListed(index, kLogMark, remote)) return false;
  *stem = remote->substr(0, remote->find('.'));
  return IsSafeFileStem(*stem);
}

bool TolvaProtocol::ScenarioFileName(int32_t index, std::string* remote) {
  return NthListed(index, kScenarioMark, remote);
}
