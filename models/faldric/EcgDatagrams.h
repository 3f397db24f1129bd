// The ECG datagrams the heart-sound skill trainer plays: 'I' with
// synthesized samples and beat markers, 'I' with samples the application
// supplies, 'I' with QRS templates, and the fixed 'J' waveform table. A
// marker is a 0x00 byte followed by one character; a sample byte goes as it
// is. Length fields are little-endian u16 at bytes 1-2; each datagram kind
// has its own rule for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "models/faldric/EcgSampleSource.h"

namespace ecg_wire {

constexpr uint8_t kMarkerLead = 0x00;
// Marker characters.
constexpr uint8_t kTagStart = ' ';
constexpr uint8_t kTagHeader = '-';
constexpr uint8_t kTagT = '&';
constexpr uint8_t kTagQrs = '%';
constexpr uint8_t kTagWeakPulse = ')';
constexpr uint8_t kTagPulse = '*';
constexpr uint8_t kTagEnd = '.';
constexpr uint8_t kTagClose = '$';
constexpr uint8_t kTagTemplate1 = '!';
constexpr uint8_t kTagTemplate2 = '"';
constexpr uint8_t kTagTemplate3 = '#';

constexpr std::size_t kLengthPos = 1;
constexpr std::size_t kHeaderEnd = 2;      // last byte of group and length field
// A synthesized datagram stops once its write index passes this; with the
// trailer it is then at most kMaxSynthesizedSize bytes.
constexpr uint16_t kMaxSynthesizedIndex = 700;
constexpr std::size_t kMaxSynthesizedSize = 711;
// The pulse marker at systolic pressures above this, the weak one above the second.
constexpr uint16_t kPulseSystolic = 70;
constexpr uint16_t kWeakPulseSystolic = 60;
// Rhythms whose later complexes in a datagram get the weak pulse marker
// (the premature ventricular rows), and the sinus-based rows.
constexpr uint8_t kFirstPvcRhythm = 16, kLastPvcRhythm = 60;
constexpr uint8_t kFirstSinusBasedRhythm = 16, kLastSinusBasedRhythm = 90;

// External datagrams: at most this many samples, sent only when the length
// field is above kMinExternalLengthField (five value bytes or more), and
// never longer than one datagram may be.
constexpr std::size_t kExternalSamples = 40;
constexpr uint16_t kMinExternalLengthField = 10;
constexpr std::size_t kMaxDatagramSize = 1024;

constexpr std::size_t kQrsTemplatesSize = 71;
constexpr std::size_t kFastRateTemplateSize = 59;
constexpr std::size_t kWaveformTableSize = 51;

using Bytes = std::vector<uint8_t>;

// Bytes written from index 0, with the write index of the last one.
class DatagramWriter {
 public:
  explicit DatagramWriter(uint8_t group);
  void Byte(uint8_t b) { _bytes.push_back(b); }
  void Marker(uint8_t c) {
    Byte(kMarkerLead);
    Byte(c);
  }
  void Close() {
    Marker(kTagClose);
    Marker(kTagClose);
  }
  uint16_t LastIndex() const { return static_cast<uint16_t>(_bytes.size() - 1); }
  void SetLength(uint16_t value);
  Bytes& Out() { return _bytes; }

 private:
  Bytes _bytes;
};

// One synthesized 'I' datagram from the source's next samples: a header,
// samples and markers up to the first zero-line sample that closes a beat
// (or past index 700), the trailer, length field = last index - 2.
// lastWasSample carries over between datagrams; pulsePause runs once for
// each pulse marker at a systolic pressure above 70.
Bytes BuildSynthesizedEcg(EcgSampleSource& source, uint8_t rythm, uint16_t systolic, bool& lastWasSample,
                          const std::function<void()>& pulsePause);

// The three QRS templates, the second multiplied by scale (71 bytes, length
// field 70); the fast-rate templates (59 bytes, field 58); the 'J' waveform
// table (51 bytes, field 49).
Bytes QrsTemplates(float scale);
Bytes FastRateQrsTemplates();
Bytes WaveformTable();

// An externally supplied value as the stream carries it.
enum class ExternalKind {
  Sample,   // its low byte goes as a sample
  Tag,      // 00 and the tag's character (0 for the zero tag)
  Dropped,  // a known tag the manikin has no use for
  Unknown,  // not a value the application may send
  None,     // -1: no value
};
struct ExternalValue {
  ExternalKind kind;
  int32_t value;  // the sample, or the tag's character
};
ExternalValue ClassifyExternal(int32_t data, bool dataIsTag);
// External datagram: 'I', length, 00 ' ', values, trailer; field = last index - 2.
constexpr std::size_t kExternalHeaderEnd = 4;
inline std::size_t ExternalEntrySize(bool tag) { return tag ? 2 : 1; }

}  // namespace ecg_wire
