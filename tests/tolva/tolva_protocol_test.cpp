// The Tolva text protocol without its link: lines in, records and stored
// state out; the pump's steps with an injected clock; the log replay; every
// command text; the manikin's file names and their rules.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "tests/support/TestManikin.h"
#include "tests/tolva/FakeTolva.h"

namespace {

// One posted record cut down to the four fields these tests compare. Timestamps are in
// milliseconds, so a line that begins with "7," is expected at 7000.
struct Rec {
  int32_t msgid, data, timestamp;
  bool fromlog;
  bool operator==(const Rec& o) const {
    return msgid == o.msgid && data == o.data && timestamp == o.timestamp && fromlog == o.fromlog;
  }
};
// Lets a failed EXPECT_EQ print the records as values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "{" << r.msgid << ", " << r.data << ", t" << r.timestamp << (r.fromlog ? ", log}" : "}");
}
// Takes the records out of the manikin, so a second call sees just what was posted after the
// first. Several tests rely on that to check one step at a time.
std::vector<Rec> Records(Manikin& m) {
  std::vector<Rec> out;
  for (const ManikinData& d : DrainAll(m)) out.push_back({d.msgid, d.data, d.timestamp, d.fromlog == kVariantTrue});
  return out;
}
// R builds an expected live record, L one that must be marked as coming from the log.
Rec R(int32_t msgid, int32_t data, int32_t ts) { return {msgid, data, ts, false}; }
Rec L(int32_t msgid, int32_t data, int32_t ts) { return {msgid, data, ts, true}; }
// Builds a CPR line at 7 s from raw byte values. Passing numbers avoids the trap of string
// literals, where a \x escape swallows every hex digit that follows it.
std::string Cpr(std::initializer_list<int> bytes) {
  std::string s = "7,CPR,";
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// ---- Live lines ----

struct LineCase {
  // One row: the line fed in, then the full list of records and of command texts it must cause, in
  // order. An empty list means that nothing may come out.
  const char* name;
  std::string line;
  std::vector<Rec> records;
  std::vector<std::string> sent;
};

// The rows pin the mappings that are easy to get wrong. The airway value is inverted (AOP,0 posts
// 1), pulse site 2 posts no site record of its own, ON_TIME,2 posts 3, and button 9 alone reports
// the names as ready. In the status block each field but the third and fourth holds its own
// position, so an expected 19 or 20 shows which field it was read from.
TEST(TolvaLineTest, TagsPostTheirRecords) {
  const int32_t t = 7000;
  const LineCase cases[] = {
      {"ping", "7,!", {R(QX_PING, 0, t)}, {}},
      {"shock", "7,D", {R(QX_DEFIB_SHOCK, 255, t)}, {}},
      {"shake", "7,SHA", {R(QX_SHAKE, 0, t)}, {}},
      {"airway open", "7,AOP,0", {R(QX_AIRWAY, 1, t)}, {}},
      {"airway closed", "7,AOP,1", {R(QX_AIRWAY, 0, t)}, {}},
      {"pulse up 2", "7,PUP,2", {R(QX_PULSE_CHECK, 1, t)}, {}},
      {"pulse up 0", "7,PUP,0", {R(QX_PULSE_CHECK, 1, t), R(QX_PULSE_1B, 1, t)}, {}},
      {"pulse up 1", "7,PUP,1", {R(QX_PULSE_CHECK, 1, t), R(QX_PULSE_1A, 1, t)}, {}},
      {"pulse up 3", "7,PUP,3", {R(QX_PULSE_CHECK, 1, t), R(QX_PULSE_4B, 1, t)}, {}},
      {"pulse down 4", "7,PUD,4", {R(QX_PULSE_CHECK, 0, t), R(QX_PULSE_4A, 0, t)}, {}},
      {"sfr", "7,SFR,12", {R(QX_SFR, 12, t)}, {}},
      {"sct", "7,SCT,-3", {R(QX_SCT, -3, t)}, {}},
      {"o2 on", "7,O2,1", {R(QX_O2_ENRICHED, 1, t)}, {}},
      {"o2 off", "7,O2,0", {R(QX_O2_ENRICHED, 0, t)}, {}},
      {"battery", "7,BAT,5", {R(QX_BATTERY, 5, t)}, {}},
      {"battery past the end", "7,BAT,", {R(QX_BATTERY, 0, t)}, {}},
      {"help marker", "7,MAN,##qx_mark_cld_hlp", {R(QX_CALLED_HELP, 0, t)}, {}},
      {"breath marker", "7,MAN,##qx_mark_br_chk", {R(QX_BREATH_CHECKED, 0, t)}, {}},
      {"defib marker", "7,MAN,##qx_mark_def_arr", {R(QX_DEFIB_ARRIVAL, 0, t)}, {}},
      {"thrust marker", "7,MAN,##qx_mark_abd_thr", {R(QX_ABDOMINAL_THRUST, 0, t)}, {}},
      {"pulse marker", "7,MAN,##qx_mark_pulse", {R(QX_CIRCULATION_CHECKED, 0, t)}, {}},
      {"other marker", "7,MAN,##qx_mark_other", {R(QX_CIRCULATION_CHECKED, 0, t)}, {}},
      {"not a marker", "7,MAN,qx_mark_cld_hlp", {}, {}},
      {"button 3", "7,BN,3,Start", {}, {}},
      {"button 9", "7,BN,9,Last", {R(QX_BUTTON_NAMES_READY, 1, t)}, {}},
      {"button 10", "7,BN,10,x", {}, {}},
      {"unknown", "7,XYZ,1", {}, {}},
      {"aed on", "7,AEDT,STATUS,STATE,ON", {R(QX_MSG_1092, 0, t), R(QX_AEDT_ON, 0, t)}, {}},
      {"aed analyzing interrupted", "7,AEDT,STATUS,STATE,ANALYZING_INTERRUPTED", {R(QX_AEDT_ANALYZING_INTERRUPTED, 0, t)}, {}},
      {"aed analyzing", "7,AEDT,STATUS,STATE,ANALYZING", {R(QX_AEDT_ANALYZING, 0, t)}, {}},
      {"aed on time", "7,AEDT,STATUS,ON_TIME,2", {R(QX_AEDT_ON_TIME, 3, t)}, {}},
      {"aed other status", "7,AEDT,STATUS,OTHER,2", {}, {}},
      {"aed battery 1", "7,AEDT,PSTATUS,BATT,1", {R(QX_AEDT_BATTERY_LOW, 0, t)}, {}},
      {"aed battery 3", "7,AEDT,PSTATUS,BATT,3", {}, {}},
      {"aed ecgstat", "7,AEDT,PSTATUS,ECGSTAT,18", {R(QX_AEDT_ECGSTAT, 2, t)}, {}},
      {"aed remote", "7,AEDT,REM_CONTROL,19", {R(QX_REM_CONTROL, 19, t)}, {}},
      {"aed remote all", "7,AEDT,REM_CONTROLALL,5", {R(QX_REM_CONTROLALL, 5, t)}, {}},
      {"status block",
       "7,*,1,2,120,80,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
       {R(QX_ECG_WAITING, 2 | 15 << 16 | 2 << 24, t), R(QX_COMPRESSION_DEPTH, 20, t), R(QX_MSG_1048, 19, t),
        R(QX_COMPRESSION_UP_DEPTH, 6, t), R(QX_BP_SYSTOLIC, 120, t), R(QX_BP_DIASTOLIC, 80, t)},
       {"SST?"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manikin for each row, so that a clock, a status block or a half-read pair from one row
    // cannot change the next.
    FakeTolva m;
    m.Line(c.line);
    EXPECT_EQ(Records(m), c.records);
    EXPECT_EQ(m.sent, c.sent);
  }
}

TEST(TolvaLineTest, SystemStatusAfterTheStatusBlock) {
  FakeTolva m;
  // The 4 and the 9 occur in this line only. Finding them in the ECG record after the SST line
  // proves that the status block's fields are stored until the system status arrives.
  m.Line("1,*,4,0,0,0,0,0,0,0,0,0,0,0,0,9,0,1,0,0,0,0");
  DrainAll(m);
  // The record from this line joins both answers: 33 comes from here, while 4 and 9 << 16 come
  // from the block one second earlier. Both records carry this line's time, 2000.
  m.Line("2,SST,0,0,0,0,0,0,0,0,0,1,0,33,0");
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_MSG_1120, 33, 2000), R(QX_ECG_RUNNING, 4 | 9 << 16 | 3 << 24, 2000)}));
  // Starts at 1 so that the 0 below can only have been written by GetBP.
  uint16_t s = 1, d = 1;
  EXPECT_TRUE(m.GetBP(&s, &d));
  EXPECT_EQ(s, 0);
}

TEST(TolvaLineTest, CprPairBecomesOneSampleAndThePumpPostsIt) {
  FakeTolva m;
  m.SetSampling(true);
  // 0x01 and a space select plain samples, then 0x23 is the depth (0x23 - 0x20 = 3) and 0x28 the
  // ventilation, posted as 40 for each lung and 80 for both.
  m.Line(Cpr({0x01, ' ', 0x23, 0x28}));
  EXPECT_EQ(m.Queued(), 1u);
  // One sample moves the clock on by 20 ms from the line's 7000.
  EXPECT_EQ(m.Clock(), 7020);
  // The tick handed in is on another scale than the clock: the records below still carry the
  // sample's own 7000, not 100000.
  m.PumpSamples(100000);
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_DEPTH, 3, 7000), R(QX_VENT, 80, 7000), R(QX_VENT_LUNG1, 40, 7000),
                                          R(QX_VENT_LUNG2, 40, 7000)}));
}

TEST(TolvaLineTest, APairSplitOverTwoLinesIsStillOneSample) {
  FakeTolva m;
  m.SetSampling(true);
  // The pair lacks its second byte here, so nothing can be queued yet; the depth has to be kept
  // for the next line.
  m.Line(Cpr({0x01, ' ', 0x23}));
  EXPECT_EQ(m.Queued(), 0u);
  // This line has no tag of its own. Its single byte must complete the waiting pair and not start
  // a new one.
  m.Line(Cpr({0x28}));
  EXPECT_EQ(m.Queued(), 1u);
}

TEST(TolvaLineTest, WithSamplingOffNothingIsQueuedAndTheLineClockStays) {
  FakeTolva m;
  // Two whole pairs. With sampling on they would move the clock to 7040; with it off, as in a new
  // manikin, the clock must stay at the line's time.
  m.Line(Cpr({0x01, ' ', 0x23, 0x28, 0x23, 0x28}));
  EXPECT_EQ(m.Queued(), 0u);
  EXPECT_EQ(m.Clock(), 7000);
}

TEST(TolvaLineTest, HandTagSetsTheSamplesHandPosition) {
  FakeTolva m;
  m.SetSampling(true);
  // The first tag sets hand position 3 (0x33), the second returns to samples, and 0x30 gives depth
  // 0x30 - 0x20 = 16.
  m.Line(Cpr({0x01, '!', 0x33, 0x01, ' ', 0x30, 0x22}));
  m.PumpSamples(100000);
  const auto records = Records(m);
  ASSERT_FALSE(records.empty());
  // The hand position is posted ahead of the depth of the same sample.
  EXPECT_EQ(records[0], R(QX_HAND_POSITION, 3, 7000));
  EXPECT_EQ(records[1], R(QX_DEPTH, 16, 7000));
}

TEST(TolvaLineTest, AHandPositionOlderThan1500msCountsAsNone) {
  FakeTolva m;
  m.SetSampling(true);
  m.Line(Cpr({0x01, '!', 0x33, 0x01, ' ', 0x30, 0x22}));  // at 7 s
  // The lines at 8 s and 9 s carry no tag, so their bytes are read as a pair in the mode the first
  // line left behind.
  m.Line("8,CPR,\x30\x22");                              // 1 s after the tag: kept
  m.Line("9,CPR,\x30\x22");                              // 2 s after it: none
  // The pump posts one sample a step, so three samples need three calls, each a full step apart.
  for (uint32_t step = 1; step <= 3; ++step) m.PumpSamples(100000 + step * tolva::kPumpStepMs);
  std::vector<Rec> hands;
  for (const Rec& r : Records(m))
    if (r.msgid == QX_HAND_POSITION) hands.push_back(r);
  // The sample at 8000 is 1000 ms after the tag and keeps position 3, which is not posted again
  // because it has not changed. At 9000 the age is 2000 ms, past the 1500 limit, so 0 is posted.
  EXPECT_EQ(hands, (std::vector<Rec>{R(QX_HAND_POSITION, 3, 7000), R(QX_HAND_POSITION, 0, 9000)}));
}

TEST(TolvaLineTest, LineClockAndItsOffset) {
  FakeTolva m;
  m.SetOffset(20000);
  // 2000 lies far behind the offset of 20000, so the offset is added: 22000. The 18000 further
  // down is only 2000 behind it and is therefore taken as it stands.
  m.Line("2,!");
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_PING, 0, 22000)}));
  EXPECT_EQ(m.Clock(), 22000);
  m.Line("18,!");  // less than 3 s behind the offset: kept, and the clock does not move back
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_PING, 0, 18000)}));
  EXPECT_EQ(m.Clock(), 22000);
  // Loss of data turns the clock reached so far into the new offset, so lines that count from 0
  // again continue after 22000. The disconnect record itself is stamped 0.
  m.OnNoData();
  EXPECT_EQ(m.Offset(), 22000u);
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_DISCONNECTED, 0, 0)}));
}

TEST(TolvaLineTest, ButtonNames) {
  FakeTolva m;
  m.Line("1,BN,3,A very long button name");
  // Names are cut to 14 characters. Indexes 0 to 9 are valid: outside them the answer is null,
  // while a valid button with no name yet gives an empty string.
  EXPECT_STREQ(m.GetButtonName(3), "A very long bu");
  EXPECT_EQ(m.GetButtonName(-1), nullptr);
  EXPECT_EQ(m.GetButtonName(10), nullptr);
  EXPECT_STREQ(m.GetButtonName(4), "");
}

TEST(TolvaLineTest, FileSystemAnswers) {
  FakeTolva m;
  // ERA,0 means success and ERA,1 becomes the status 304, but the number after ERR is passed on
  // unchanged.
  m.Line("1,ERA,0");
  EXPECT_EQ(m.GetFileSystemStatus(), 0);
  m.Line("1,ERA,1");
  EXPECT_EQ(m.GetFileSystemStatus(), 304);
  m.Line("1,ERR,42");
  EXPECT_EQ(m.GetFileSystemStatus(), 42);
}

// Malformed packets: empty, over-long, fields and tags past the end, huge
// numbers. Nothing reads beyond the line; nothing overflows.
TEST(TolvaLineTest, MalformedLinesReadNothingPastTheirEnd) {
  FakeTolva m;
  m.SetSampling(true);
  // The pointer is valid but the length is 0, so even the first byte must not be read.
  m.ParseLine(reinterpret_cast<const uint8_t*>("x"), 0);
  EXPECT_TRUE(Records(m).empty());
  const std::string longLine(200, '7');
  m.Line(longLine);
  // Twenty digits exceed even 64 bits, so the number has to be bounded while it is read and not
  // afterwards.
  m.Line("99999999999999999999,!");
  m.Line("1,*,1,2");  // fields past the end read 0
  // Starts at 9 so that the 0 below proves the missing field was stored as 0 and the old value was
  // not left in place.
  uint16_t s = 9, d = 9;
  EXPECT_TRUE(m.GetBP(&s, &d));
  EXPECT_EQ(s, 0);
  // A tag byte that ends the line, then tags that end it before their argument.
  m.Line(Cpr({0x01}));
  m.Line(Cpr({0x01, '!'}));
  m.Line(Cpr({0x01, '$'}));
  m.Line("1,BN,9");
  m.Line("1,SST,1");
  // The smallest 32-bit number, exactly as long as the 11 characters a number field takes. Turning
  // such seconds into milliseconds would overflow 32 bits.
  m.Line("-2147483648,!");
  m.Line("1,AEDT,STATUS,ON_TIME,99999999999");
  m.Line("1,AEDT,PSTATUS,");
  m.Line("1,CPRG,");
  // What these lines post is not compared; the point is that they are parsed to the end without
  // harm.
  DrainAll(m);
}

// ---- The pump ----

TEST(TolvaPumpTest, ZerosComeAbout600msAfterTheLastSampleThenEvery50) {
  FakeTolva m;
  m.SetSampling(true);
  m.SetClock(1000);
  // The sample must have a hand position other than 0, or the zeros below would have no change of
  // position to post.
  m.Line("1,CPR,\x01!\x31\x01 \x40\x22");  // hand position 1
  const uint32_t t0 = 50000;
  // This call posts the one queued sample and so starts the wait of about 600 ms, measured in
  // ticks from t0.
  m.PumpSamples(t0);
  DrainAll(m);
  m.PumpSamples(t0 + 600);
  EXPECT_TRUE(Records(m).empty());
  m.PumpSamples(t0 + 610);
  // Read after the pump call, since the zeros are stamped with the clock as that call left it.
  const int32_t clock = m.Clock();
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_HAND_POSITION, 0, clock), R(QX_DEPTH, 0, clock), R(QX_VENT, 0, clock),
                                          R(QX_VENT_LUNG1, 0, clock), R(QX_VENT_LUNG2, 0, clock)}));
  m.PumpSamples(t0 + 640);
  EXPECT_TRUE(Records(m).empty());
  // 51 ms after the zeros at t0 + 610, so the 50 ms gap has just passed; at t0 + 640 only 30 ms
  // had. The clock moves on by the same 51.
  m.PumpSamples(t0 + 661);
  const auto again = Records(m);
  ASSERT_EQ(again.size(), 4u);  // the hand position 0 only once
  EXPECT_EQ(again[0].msgid, QX_DEPTH);
  EXPECT_EQ(m.Clock(), clock + 51);
}

TEST(TolvaPumpTest, PausedOrSamplingOffDropsSamplesAndPostsNoZeros) {
  for (bool paused : {true, false}) {
    FakeTolva m;
    m.SetSampling(true);
    m.Line(Cpr({0x01, ' ', 0x23, 0x28, 0x24, 0x29}));
    ASSERT_EQ(m.Queued(), 2u);
    if (paused) m.SetPaused(true);
    else m.SetSampling(false);
    // One call clears both samples at once, unlike normal pumping, which takes one a step.
    m.PumpSamples(1000);
    EXPECT_EQ(m.Queued(), 0u);
    // Two seconds in 5 ms ticks, well beyond the 600 ms after which zeros would otherwise start.
    for (uint32_t t = 1000; t < 3000; t += 5) m.PumpSamples(t);
    EXPECT_TRUE(Records(m).empty());
  }
}

TEST(TolvaPumpTest, OneSamplePerStepAndTheQueueIsCapped) {
  FakeTolva m;
  m.SetSampling(true);
  std::string many = "1,CPR,\x01 ";
  for (int i = 0; i < 29; ++i) many += "\x23\x28";
  // Up to 40 * 29 = 1160 pairs are offered, more than the queue may hold.
  for (int k = 0; k < 40; ++k) m.Line(many);
  EXPECT_EQ(m.Queued(), tolva::kMaxQueuedSamples);
  // Even with a full queue one call takes a single sample; a backlog is not posted in a burst.
  m.PumpSamples(100);
  EXPECT_EQ(m.Queued(), tolva::kMaxQueuedSamples - 1);
}

// ---- Replay ----

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(TolvaReplayTest, LogLinesPostRecordsMarkedFromTheLog) {
  FakeTolva m;
  // Eight lines, with a pause in the middle and a stop before the last. The line at 10 s lies
  // behind <STOP> and must never be posted.
  m.StartReplay(Bytes(std::string("3,O2,1\n4,R,7\n5,CPR,\x01 \x23\x28\n6,MAN,##qx_mark_br_chk\n7,<PAUSED>\n"
                                  "8,CPR,\x01!\x32\n9,<STOP>\n10,O2,0\n")));
  m.Line("1,O2,1");  // live lines are dropped during a replay
  // The step limit makes a replay that does not end fail the check below instead of hanging the
  // run.
  for (int i = 0; i < 20 && m.Replaying(); ++i) m.ReplayStep();
  EXPECT_FALSE(m.Replaying());
  // A replay differs from live lines: O2, pause and hand position have log ids of their own, depth
  // and hand position are posted without the pump, and the ventilation values come 20 ms after the
  // depth (5000 and 5020), lungs first.
  EXPECT_EQ(Records(m), (std::vector<Rec>{
                            L(QX_LOG_O2_ENRICHED, 1, 3000), L(QX_ECG_RUNNING, 7 | 1 << 24, 4000),
                            L(QX_DEPTH, 3, 5000), L(QX_VENT_LUNG1, 40, 5020), L(QX_VENT_LUNG2, 40, 5020),
                            L(QX_VENT, 80, 5020), L(QX_BREATH_CHECKED, 0, 6000), L(QX_LOG_PAUSED, 0, 7000),
                            L(QX_LOG_HAND_POSITION, 2, 8000), L(QX_LOG_END, 0, 9000)}));
  // Once the replay is over live lines count again, and the log's clock, which had reached 9000,
  // does not affect the new time of 1000.
  m.Line("1,O2,1");
  EXPECT_EQ(Records(m), (std::vector<Rec>{R(QX_O2_ENRICHED, 1, 1000)}));
}

TEST(TolvaReplayTest, AnEmptyLineOrAnOverlongOneEndsIt) {
  // A blank line, a line of 90 characters and a last line without its LF. In all three the record
  // at 1 s must be the only one.
  for (const std::string& log : {std::string("1,D\n\n2,D\n"), std::string("1,D\n") + std::string(90, 'x') + "\n2,D\n",
                                 std::string("1,D\n2,D")}) {
    FakeTolva m;
    m.StartReplay(Bytes(log));
    for (int i = 0; i < 10 && m.Replaying(); ++i) m.ReplayStep();
    EXPECT_FALSE(m.Replaying());
    EXPECT_EQ(Records(m), (std::vector<Rec>{L(QX_DEFIB_SHOCK, 255, 1000)}));
  }
}

TEST(TolvaReplayTest, SkipTagPostsZerosBehindTheLogClock) {
  FakeTolva m;
  // The line's clock is 2000 and the zeros are stamped one 20 ms sample earlier, at 1980.
  m.StartReplay(Bytes(std::string("2,CPR,\x01$ab\n")));
  m.ReplayStep();
  EXPECT_EQ(Records(m), (std::vector<Rec>{L(QX_DEPTH, 0, 1980), L(QX_VENT_LUNG1, 0, 1980), L(QX_VENT_LUNG2, 0, 1980),
                                          L(QX_VENT, 0, 1980)}));
}

// ---- Commands ----

struct CommandCase {
  // One command with the result it must return and the exact texts it must send. In this table a
  // command that returns false has sent nothing.
  const char* name;
  std::function<bool(FakeTolva&)> run;
  bool result;
  std::vector<std::string> sent;
};

// The rows probe the limits of the arguments: AED scenario 13 passes but 0 and 14 do not, and 41
// is too high for a breath rate. Channel 4 uses another command text than channel 8, which stands
// for all channels and makes the volume go out as two texts. The log row chains its calls with &&,
// so one false would also cut its list short.
TEST(TolvaCommandTest, TextsSent) {
  const CommandCase cases[] = {
      {"sound on", [](FakeTolva& m) { return m.SoundOn(7, 8); }, true, {"BS,2557"}},
      {"sound off", [](FakeTolva& m) { return m.SoundOff(0); }, true, {"BS,00"}},
      {"sound channel 5", [](FakeTolva& m) { return m.SoundOn(1, 5); }, false, {}},
      {"sound channel 4", [](FakeTolva& m) { return m.SoundOn(2, 4); }, true, {"OS,2"}},
      {"volume all", [](FakeTolva& m) { return m.SoundVolume(5, 8); }, true, {"V,05", "V,25"}},
      {"volume one", [](FakeTolva& m) { return m.SoundVolume(5, 3); }, true, {"V,3,5"}},
      {"volume too loud", [](FakeTolva& m) { return m.SoundVolume(10, 3); }, false, {}},
      {"limits refused", [](FakeTolva& m) { return m.SetLimits(10, 10, 20, 1, 2, 3); }, false, {}},
      {"limits", [](FakeTolva& m) { return m.SetLimits(1, 2, 3, 1, 2, 3); }, true, {"SETC,255,1,2,3", "SETV,100,1,2,3"}},
      {"ecg running", [](FakeTolva& m) { return m.ECGRunning(4, 2, 9); }, true, {"R,4", "Q,2"}},
      {"ecg waiting", [](FakeTolva& m) { return m.ECGWaiting(4, 2, 9); }, true, {"W,4", "QW,2"}},
      {"ecg mode", [](FakeTolva& m) { return m.ECGModeChange(3); }, true, {"DE,1", "PEA,1"}},
      {"bp", [](FakeTolva& m) { return m.SetBP(120, 80); }, true, {"B,120,80"}},
      {"breath rate", [](FakeTolva& m) { return m.SetBreathRate(12); }, true, {"BR,12"}},
      {"breath rate high", [](FakeTolva& m) { return m.SetBreathRate(41); }, false, {}},
      {"scenario", [](FakeTolva& m) { return m.ScenarioStart(3); }, true, {"ASC,3"}},
      {"scenario 10", [](FakeTolva& m) { return m.ScenarioStart(10); }, false, {}},
      {"event button", [](FakeTolva& m) { return m.EventButton(2); }, true, {"BUT,2"}},
      {"marker", [](FakeTolva& m) { return m.CirculationChecked(); }, true, {"LE,##qx_mark_pulse"}},
      {"long event", [](FakeTolva& m) { return m.LogEvent(std::string(61, 'x').c_str()); }, false, {}},
      {"aed status", [](FakeTolva& m) { return m.AEDStatus(); }, true, {"AEDT,REQSTAT", "AEDT,REQPWRON"}},
      {"aed scenario", [](FakeTolva& m) { return m.AEDRemoteScenario(13); }, true, {"AEDT,REMOTE,13"}},
      {"aed scenario 0", [](FakeTolva& m) { return m.AEDRemoteScenario(0); }, false, {}},
      {"aed scenario 14", [](FakeTolva& m) { return m.AEDRemoteScenario(14); }, false, {}},
      {"aed volume up", [](FakeTolva& m) { return m.AEDRemoteVolumeUp(); }, true, {"AEDT,REMOTE,47"}},
      {"obstruction", [](FakeTolva& m) { return m.SetFullObstruction(1); }, true, {"AIR,1"}},
      {"log", [](FakeTolva& m) { return m.LogStart() && m.LogStop() && m.LogPause() && m.LogContinue(); }, true,
       {"EL", "SL", "PL", "RL"}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTolva m;
    // The command has to run before the sent texts are compared.
    EXPECT_EQ(c.run(m), c.result);
    EXPECT_EQ(m.sent, c.sent);
  }
}

TEST(TolvaCommandTest, PollRequestSendsEveryOtherCall) {
  FakeTolva m;
  // The first and third calls send; the second sends nothing and still returns true, so the result
  // does not tell whether a request went out.
  EXPECT_TRUE(m.PollRequest());
  EXPECT_TRUE(m.PollRequest());
  EXPECT_TRUE(m.PollRequest());
  EXPECT_EQ(m.sent, (std::vector<std::string>{"*?", "*?"}));
}

TEST(TolvaCommandTest, UnsentCommandsReportFalse) {
  FakeTolva m;
  // The fake still notes each text but reports it as not sent.
  m.sendResult = false;
  EXPECT_FALSE(m.SetLimits(1, 2, 3, 1, 2, 3));
  EXPECT_FALSE(m.ECGRunning(1, 1, 1));
  EXPECT_FALSE(m.SoundVolume(1, 8));
  EXPECT_FALSE(m.AEDStatus());
  // The last text is the first of AEDStatus's two: after a failed send the command stops and does
  // not try the second.
  EXPECT_EQ(m.sent.back(), "AEDT,REQSTAT");
  EXPECT_FALSE(m.UpdateManikinFileSystem());
  // A request that could not be sent leaves its own status, 306, so callers can tell it from an
  // answer by the manikin.
  EXPECT_EQ(m.GetFileSystemStatus(), 306);
}

// ---- Files ----

TEST(TolvaFilesTest, ScenarioAndLogNamesFromTheList) {
  FakeTolva m;
  m.SetFileList({"A.scn", "B.KTL", "C.scn"});
  // Indexes count within one kind of file and not through the whole list: C.scn is the third entry
  // but scenario 1, and B.KTL is log 0. The extension is removed.
  EXPECT_STREQ(m.GetScenName(1), "C");
  EXPECT_STREQ(m.GetLogName(0), "B");
  EXPECT_EQ(m.GetScenName(2), nullptr);
  EXPECT_EQ(m.GetScenName(-1), nullptr);
  EXPECT_EQ(m.GetLogName(-1), nullptr);
  m.SetFileList({});
  EXPECT_EQ(m.GetScenName(0), nullptr);
}

TEST(TolvaFilesTest, TheListIsCutTo40NamesOf29Characters) {
  FakeTolva m;
  std::vector<std::string> names;
  for (int i = 0; i < 45; ++i) names.push_back(std::string(35, 'a') + std::to_string(i) + ".KTL");
  // Each name is 35 letters, a number and the extension, so the first 29 characters are letters
  // alone.
  m.SetFileList(names);
  EXPECT_EQ(m.FileCount(), 40u);
  EXPECT_EQ(m.GetLogName(0), nullptr);  // ".KTL" was cut off
}

TEST(TolvaFilesTest, OnlySafeStemsAreDownloadedUnderTheListedName) {
  FakeTolva m;
  m.SetFileList({"COM1.KTL", "a.b.KTL", "..\\x.KTL", "c:d.KTL", "lpt9.KTL", "Nul.KTL", "Good Log_1-2.KTL", " x.KTL"});
  std::string stem, remote;
  // One answer per name above. Refused are device names in upper, lower or mixed case, a path, a
  // drive letter and a leading space; a space, hyphen or underscore inside the name is allowed.
  const bool expected[] = {false, true, false, false, false, false, true, false};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.LogFileNames(i, &stem, &remote), expected[i]);
  }
  ASSERT_TRUE(m.LogFileNames(1, &stem, &remote));
  // The local name ends at the first dot, but the name asked of the manikin has to stay as listed
  // or it would not be found there.
  EXPECT_EQ(stem, "a");
  EXPECT_EQ(remote, "a.b.KTL");
  EXPECT_FALSE(m.LogFileNames(8, &stem, &remote));
  EXPECT_FALSE(m.LogFileNames(-1, &stem, &remote));
  // Only the exact device names are refused: COM1 is one, COM10 is not.
  EXPECT_TRUE(tolva::IsSafeFileStem("COM10"));
  EXPECT_FALSE(tolva::IsSafeFileStem("aux"));
}

// The host's locale may count bytes above 127 as letters or digits: the
// rule stays ASCII, so "COM" and a superscript one (a device name on
// Windows) is no file name in any locale.
TEST(TolvaFilesTest, SafeStemsDoNotDependOnTheHostsLocale) {
  // Copied into a string because a later setlocale call may overwrite the text its pointer refers
  // to.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, ".1252") == nullptr) GTEST_SKIP() << "no Western European code page here";
  const bool superscript = tolva::IsSafeFileStem("COM\xB9");
  const bool accented = tolva::IsSafeFileStem("R\xE9sum\xE9");
  // The locale belongs to the whole process, so it is put back before the checks and before later
  // tests run.
  std::setlocale(LC_CTYPE, before.c_str());
  EXPECT_FALSE(superscript);
  EXPECT_FALSE(accented);
}

// The device's product string: its length byte, never more than was read,
// and only a string descriptor at all.
TEST(TolvaProductStringTest, StringDescriptorText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // The expected return value. The text must be empty whenever this is false.
    bool ok;
    std::u16string text;
  } cases[] = {
      {"plain", {8, 3, 'T', 0, 'O', 0, 'L', 0}, true, u"TOL"},
      {"beyond ASCII", {4, 3, 0xAC, 0x20}, true, u"\u20AC"},
      {"longer than read", {40, 3, 'T', 0, 'O', 0}, true, u"TO"},
      {"read beyond its length", {4, 3, 'T', 0, 'O', 0}, true, u"T"},
      {"an odd length drops the half unit", {5, 3, 'T', 0, 'O', 0}, true, u"T"},
      {"empty", {2, 3}, true, u""},
      {"another descriptor type", {4, 2, 'T', 0}, false, u""},
      {"a length byte below its head", {1, 3, 'T', 0}, false, u""},
      {"one byte read", {8}, false, u""},
      {"nothing read", {}, false, u""},
  };
  // The number of units is (min(length byte, bytes read) - 2) / 2, rounded down. With 40 claimed
  // and 6 read that is 2, "TO"; with a length byte of 5 it is 1, "T".
  for (const Case& c : cases) {
    // Filled beforehand to show that a refused descriptor also clears the text. In the last row
    // data() may be null, so the length of 0 must prevent any read.
    std::u16string text = u"stale";
    EXPECT_EQ(tolva::StringDescriptorText(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &text), c.ok)
        << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(TolvaFilesTest, ScenarioUploadNames) {
  EXPECT_EQ(tolva::ScenarioUploadName("ABC.SCN"), "ABC.scn");
  // The stem is cut to 20 characters and the extension is added again in lower case.
  EXPECT_EQ(tolva::ScenarioUploadName(std::string(30, 'S') + ".scn"), std::string(20, 'S') + ".scn");
  EXPECT_EQ(tolva::ScenarioUploadName("Lesson.one.scn"), "Lesson.one.scn");
  // The stem has 25 characters here, too many, and a dotted stem that must be shortened loses
  // everything from its first dot. The 10 characters of "Lesson.one" above fit and keep their dot.
  EXPECT_EQ(tolva::ScenarioUploadName("Lesson.one.very.long.name.scn"), "Lesson.scn");
}

TEST(TolvaNumberTest, FieldsAndTheirCursor) {
  FakeTolva m;
  EXPECT_EQ(m.ParseNumberField("12,34", 5), 12);
  // The cursor ends behind the comma, at the start of the next field.
  EXPECT_EQ(m.Cursor(), 3);
  // Only the first 11 of the 15 digits are read, and 12345678901 is then reduced to 32 bits, which
  // gives -539222987. The cursor stops at 11, in the middle of the digits.
  EXPECT_EQ(m.ParseNumberField("123456789012345", 15), static_cast<int32_t>(12345678901u & 0xFFFFFFFFu));
  EXPECT_EQ(m.Cursor(), 11);
  EXPECT_EQ(m.ParseNumberField("  -7\n", 5), -7);
  EXPECT_EQ(m.ParseNumberField("", 0), 0);
  EXPECT_EQ(m.Cursor(), 0);
  EXPECT_EQ(tolva::DecimalValue("x1", 2), 0);
}

}  // namespace
