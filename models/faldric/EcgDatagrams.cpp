/*
 * Builds ECG datagrams as byte vectors and sorts the values an application supplies for such a
 * stream. A DatagramWriter starts with the group byte and two zero bytes for the length, the
 * builders append markers and samples behind them, and SetLength fills the field in last, once the
 * size is known. The synthesized datagram pulls its samples one by one from an EcgSampleSource,
 * while the templates and the waveform table are copied from constant arrays.
 */
#include "models/faldric/EcgDatagrams.h"

#include <iterator>

#include "models/faldric/FaldricQBWire.h"

namespace ecg_wire {
namespace {

constexpr uint8_t kByteMask = 0xFF;
constexpr uint32_t kByteBits = 8;
// Last index minus 2 equals the number of bytes behind the three-byte header: 100 bytes end at
// index 99 and give 97.
constexpr uint16_t kSynthesizedLengthBelowLast = 2;

constexpr uint8_t kTemplate1[] = {0x00, 0x00, 0x4B, 0x4B, 0x64, 0x64, 0x64, 0x64, 0x5A,
                                  0x50, 0x46, 0x3C, 0x2D, 0x1E, 0x14, 0x0A, 0x00, 0x00};
constexpr uint8_t kTemplate2[] = {0x00, 0x00, 0x4B, 0x96, 0xC8, 0xC8, 0xC8, 0xC8, 0xB4,
                                  0xA0, 0x8C, 0x78, 0x5A, 0x3C, 0x28, 0x14, 0x00, 0x00};
constexpr uint8_t kTemplate3[] = {0x00, 0x00, 0x70, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xF0, 0xD2, 0xB4, 0x87, 0x5A, 0x3C, 0x1E, 0x00, 0x00};
constexpr uint8_t kFastTemplateA[] = {0x00, 0x00, 0x4B, 0x4B, 0x64, 0x64, 0x5A, 0x50, 0x3C, 0x1E, 0x14, 0x0A, 0x00, 0x00};
constexpr uint8_t kFastTemplateB[] = {0x00, 0x00, 0x4B, 0x96, 0xB4, 0xC8, 0xC8, 0xB4, 0x8C, 0x6E, 0x46, 0x1E, 0x00, 0x00};
// The table ends at its first '$' marker.
constexpr uint8_t kWaveform[] = {0x00, 0x26, 0x00, 0x2A, 0x97, 0x8D, 0xA1, 0xBC, 0xDE, 0xF7, 0xFC, 0xF8,
                                 0xDE, 0xBF, 0xA7, 0x9B, 0x92, 0x8E, 0x8E, 0x90, 0x90, 0x90, 0x92, 0x94,
                                 0x94, 0x97, 0x9B, 0x9C, 0x9F, 0xA2, 0xA3, 0xA6, 0xA8, 0xA9, 0xAA, 0x00,
                                 0x25, 0xA9, 0xA5, 0xA3, 0x9F, 0x9B, 0x97, 0x95, 0x94, 0x93, 0x00, 0x24};

// External tag values of the application and what the manikin plays.
constexpr int32_t kTagQrsValue = 0xFF01, kTagTValue = 0xFF02, kTagPulseValue = 0xFF05;
constexpr int32_t kDroppedTags[] = {0xFF03, 0xFF04, 0xFF06, 0xFF07, 0xFF08};
constexpr int32_t kNoValue = -1;
constexpr int32_t kZeroTag = 0;

// Takes the array by reference so that its size is part of the type and the whole table is copied,
// bytes of 0x00 included.
template <std::size_t N>
void Append(Bytes& out, const uint8_t (&bytes)[N]) {
  out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

bool IsPvcRhythm(uint8_t r) { return r >= kFirstPvcRhythm && r <= kLastPvcRhythm; }

}  // namespace

DatagramWriter::DatagramWriter(uint8_t group) : _bytes{group, 0, 0} { _bytes.reserve(kMaxDatagramSize); }

// Low byte first: 697 is 0x02B9 and is stored as B9 02.
void DatagramWriter::SetLength(uint16_t value) {
  _bytes[kLengthPos] = static_cast<uint8_t>(value & kByteMask);
  _bytes[kLengthPos + 1] = static_cast<uint8_t>(value >> kByteBits);
}

Bytes BuildSynthesizedEcg(EcgSampleSource& source, uint8_t rythm, uint16_t systolic, bool& lastWasSample,
                          const std::function<void()>& pulsePause) {
  DatagramWriter w(faldric_qb::CMD_ECG);
  for (uint8_t c : {kTagStart, kTagHeader, kTagT, kTagQrs}) w.Marker(c);
  // These three start afresh in each datagram, unlike lastWasSample, which belongs to the caller.
  // Once endMayFollow is set it stays set until the datagram is finished.
  bool firstQrs = true, tMayFollow = false, endMayFollow = false;
  // What a zero-line sample repeats: the last wave byte written.
  uint8_t repeat = 0xFF;
  for (;;) {
    source.NextSample();
    const uint8_t s = source.Sample();
    if (s == kEcgQrsMarker) {
      repeat = kEcgZeroLine;
      // A later QRS first closes the complex before it; the first one has nothing to close.
      if (!firstQrs) w.Marker(kTagEnd);
      w.Marker(kTagQrs);
      if (systolic > kPulseSystolic) {
        // The first complex of a datagram gets the full pulse marker even in a PVC rhythm. The
        // pause below runs for both markers of this branch, so at systolic 75 it runs either way,
        // and at 65 it does not.
        w.Marker(IsPvcRhythm(rythm) && !firstQrs ? kTagWeakPulse : kTagPulse);
        if (pulsePause) pulsePause();
      } else if (systolic > kWeakPulseSystolic) {
        w.Marker(kTagWeakPulse);
      }
      tMayFollow = true;
      firstQrs = false;
      lastWasSample = true;
    } else if (s == kEcgTMarker) {
      // Only one T marker is written per QRS. A T marker that arrives before the datagram's first
      // QRS is not written, yet it still counts as a sample for the zero-line test.
      if (tMayFollow) {
        w.Marker(kTagT);
        endMayFollow = true;
      }
      tMayFollow = false;
      lastWasSample = true;
    } else if (s == kEcgZeroLine) {
      // Only the first zero-line sample after a wave becomes an end marker; the ones that follow
      // repeat the last wave byte.
      if (lastWasSample && endMayFollow) {
        w.Marker(kTagEnd);
      } else {
        w.Byte(repeat);
      }
      lastWasSample = false;
    } else {
      w.Byte(s);
      repeat = s;
      lastWasSample = true;
    }
    // Tested after writing, so a datagram holds at least one sample. From index 700 a QRS can
    // still add three markers, 6 bytes, and the trailer 4 more: last index 710, 711 bytes.
    if ((source.BeatDone() && s == kEcgZeroLine) || w.LastIndex() > kMaxSynthesizedIndex) break;
  }
  w.Close();
  w.SetLength(static_cast<uint16_t>(w.LastIndex() - kSynthesizedLengthBelowLast));
  // Out returns a reference, so without the move the bytes would be copied. The writer is not used
  // afterwards.
  return std::move(w.Out());
}

Bytes QrsTemplates(float scale) {
  DatagramWriter w(faldric_qb::CMD_ECG);
  w.Marker(kTagTemplate1);
  Append(w.Out(), kTemplate1);
  w.Marker(kTagClose);
  w.Marker(kTagTemplate2);
  // The fraction is cut and only the low byte is kept: 75 at scale 0.5 goes out as 37.
  for (uint8_t b : kTemplate2) w.Byte(static_cast<uint8_t>(static_cast<uint32_t>(b * scale) & kByteMask));
  w.Marker(kTagClose);
  w.Marker(kTagTemplate3);
  Append(w.Out(), kTemplate3);
  w.Close();
  // Here the field is the last index itself, 70 for 71 bytes, not the last index minus 2.
  w.SetLength(w.LastIndex());
  return std::move(w.Out());
}

Bytes FastRateQrsTemplates() {
  DatagramWriter w(faldric_qb::CMD_ECG);
  w.Marker(kTagTemplate1);
  Append(w.Out(), kFastTemplateA);
  for (uint8_t tag : {kTagTemplate2, kTagTemplate3}) {
    w.Marker(kTagClose);
    w.Marker(tag);
    Append(w.Out(), kFastTemplateB);
  }
  w.Close();
  w.SetLength(w.LastIndex());
  return std::move(w.Out());
}

Bytes WaveformTable() {
  DatagramWriter w(faldric_qb::CMD_WAVEFORM_TABLE);
  Append(w.Out(), kWaveform);
  w.SetLength(static_cast<uint16_t>(w.Out().size() - 2));
  return std::move(w.Out());
}

ExternalValue ClassifyExternal(int32_t data, bool dataIsTag) {
  // Must come first: the low byte of -1 is 0xFF, so it would otherwise pass as a sample.
  if (data == kNoValue) return {ExternalKind::None, 0};
  // A sample whose low byte is 0 would pose as a marker's lead byte: it
  // goes as the zero tag, as a sample of value 0 does.
  if (!dataIsTag && (data & kByteMask) != 0) return {ExternalKind::Sample, data};
  if (!dataIsTag) return {ExternalKind::Tag, kZeroTag};
  switch (data) {
    case kZeroTag: return {ExternalKind::Tag, kZeroTag};
    case kTagQrsValue: return {ExternalKind::Tag, kTagQrs};
    case kTagTValue: return {ExternalKind::Tag, kTagT};
    case kTagPulseValue: return {ExternalKind::Tag, kTagPulse};
    default: break;
  }
  // Known but unused tags are told apart from Unknown so that a caller can treat the two
  // differently.
  for (int32_t dropped : kDroppedTags) {
    if (data == dropped) return {ExternalKind::Dropped, 0};
  }
  return {ExternalKind::Unknown, 0};
}

}  // namespace ecg_wire
