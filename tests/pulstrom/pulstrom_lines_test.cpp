// The stand-in library's reading of its simulator's lines: good lines,
// over-long and bad ones, and the bound of the event queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/pulstrom/PulstromEvents.h"
#include "standins/pulstromcom/LineProtocol.h"

using namespace pulstromcom;

namespace {
constexpr int32_t kParseError = Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR;
constexpr int32_t kDisconnected = Pulstrom1ComDefs::QX_DISCONNECTED;

struct Ev {
  int32_t code, value;
  bool operator==(const Ev& o) const { return code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Ev& e) { return os << "{" << e.code << ", " << e.value << "}"; }

// Empties the queue, so a later call on the same queue returns only what was queued in between.
std::vector<Ev> Drain(EventQueue& q) {
  std::vector<Ev> out;
  Event e{};
  while (q.Pop(&e)) out.push_back({e.code, e.value});
  return out;
}

// One line with the events it must queue and the text Type() must give afterwards.
struct LineCase {
  const char* name;
  std::string line;  // without its LF
  std::vector<Ev> events;
  std::string type;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

// Every case gets a fresh reader, so an expected type of "" means that the line did not set any
// text.
TEST_P(Lines, QueueTheirEventsOrOneParseError) {
  EventQueue events;
  LineReader reader(events);
  const std::string bytes = GetParam().line + "\n";
  reader.Receive(bytes.data(), bytes.size());
  EXPECT_EQ(Drain(events), GetParam().events);
  EXPECT_EQ(reader.Type(), GetParam().type);
}

// What a rejected line leaves behind: a single parse error with value 0, whatever was wrong and
// however long the line was.
const std::vector<Ev> kBad = {{kParseError, 0}};

// The table probes both sides of each limit. "EV 1 " has 5 characters, so 250 zeros make a line of
// 255, which is read, and 251 zeros make 256, which is rejected. A type may have 63 characters but
// not 64, and values span the int32 range while codes may not be negative. Only LF ends a line: a
// CR before it counts as part of the line and spoils it.
INSTANTIATE_TEST_SUITE_P(
    Table, Lines,
    ::testing::Values(
        LineCase{"Event", "EV 1122 500", {{1122, 500}}, ""},
        LineCase{"NegativeValue", "EV 1122 -17", {{1122, -17}}, ""},
        LineCase{"LargestValue", "EV 1 2147483647", {{1, 2147483647}}, ""},
        LineCase{"SmallestValue", "EV 1 -2147483648", {{1, INT32_MIN}}, ""},
        LineCase{"LeadingZeros", "EV 01036 007", {{1036, 7}}, ""},
        LineCase{"Type", "TYPE CORVIT", {}, "CORVIT"},
        LineCase{"TypeWithBlanks", "TYPE A B", {}, "A B"},
        LineCase{"TypeOf63", "TYPE " + std::string(63, 'Z'), {}, std::string(63, 'Z')},
        LineCase{"TypeOf64", "TYPE " + std::string(64, 'Z'), kBad, ""},
        LineCase{"EmptyType", "TYPE ", kBad, ""},
        LineCase{"TypeWithATab", "TYPE COR\tVIT", kBad, ""},
        LineCase{"TypeWithHighBytes", "TYPE CORV\xC3\x89T", kBad, ""},
        LineCase{"ValueTooLarge", "EV 1 2147483648", kBad, ""},
        LineCase{"ValueTooSmall", "EV 1 -2147483649", kBad, ""},
        LineCase{"CodeTooLarge", "EV 2147483648 1", kBad, ""},
        LineCase{"NegativeCode", "EV -1 1", kBad, ""},
        LineCase{"PlusSign", "EV 1 +5", kBad, ""},
        LineCase{"LoneMinus", "EV 1 -", kBad, ""},
        LineCase{"NoValue", "EV 1122", kBad, ""},
        LineCase{"TwoBlanks", "EV  1122 5", kBad, ""},
        LineCase{"TrailingBlank", "EV 1122 5 ", kBad, ""},
        LineCase{"TrailingCr", "EV 1122 5\r", kBad, ""},
        LineCase{"HexValue", "EV 1122 0x10", kBad, ""},
        LineCase{"LowerCase", "ev 1122 5", kBad, ""},
        LineCase{"Empty", "", kBad, ""},
        LineCase{"Unknown", "HELLO 1", kBad, ""},
        LineCase{"Longest", "EV 1 " + std::string(250, '0'), {{1, 0}}, ""},
        LineCase{"OneTooLong", "EV 1 " + std::string(251, '0'), kBad, ""},
        LineCase{"FarTooLong", std::string(5000, 'X'), kBad, ""}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The second event is cut in the middle of its code: "EV 10" and "36 0" must join to EV 1036 0.
// The 300 Q's exceed the line limit and give one parse error, queued in its place between the two
// good events.
TEST(LineReader, JoinsLinesAcrossReceivesAndKeepsTheirOrder) {
  EventQueue events;
  LineReader reader(events);
  const std::string stream = "TYPE CORVIT\nEV 1145 0\nEV 10";
  reader.Receive(stream.data(), stream.size());
  // The unfinished "EV 10" must not have queued anything yet.
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{1145, 0}}));
  const std::string rest = "36 0\n" + std::string(300, 'Q') + "\nEV 1122 270\n";
  reader.Receive(rest.data(), rest.size());
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{1036, 0}, {kParseError, 0}, {1122, 270}}));
  EXPECT_EQ(reader.Type(), "CORVIT");
}

// The third line has no text after its blank. It queues the only parse error here and leaves
// CORVIT in place.
TEST(LineReader, ALaterTypeReplacesTheTextAndABadOneKeepsIt) {
  EventQueue events;
  LineReader reader(events);
  const std::string stream = "TYPE PIKKAN\nTYPE CORVIT\nTYPE \n";
  reader.Receive(stream.data(), stream.size());
  EXPECT_EQ(reader.Type(), "CORVIT");
  EXPECT_EQ(Drain(events), kBad);
}

// The second Disconnected adds nothing. Reset clears the type and the partial line and lets a new
// loss be reported, as the last expectation shows.
TEST(LineReader, ALostConnectionIsOneEventUntilReset) {
  EventQueue events;
  LineReader reader(events);
  const std::string partial = "TYPE CORVIT\nEV 11";
  reader.Receive(partial.data(), partial.size());
  reader.Disconnected();
  reader.Disconnected();
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{kDisconnected, 0}}));
  reader.Reset();
  EXPECT_EQ(reader.Type(), "");
  // Were "EV 11" still held, this would complete it to EV 1122 5; on its own "22 5" is a parse
  // error.
  const std::string next = "22 5\nEV 1 2\n";  // the old partial line is gone
  reader.Receive(next.data(), next.size());
  reader.Disconnected();
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{kParseError, 0}, {1, 2}, {kDisconnected, 0}}));
}

// A full queue drops its oldest event for each new one. Values count up from 0 and 1000 more than
// the bound are pushed, so 0 to 999 are lost and the first one kept is 1000.
TEST(EventQueue, KeepsTheNewest4096) {
  EventQueue events;
  const int32_t pushed = static_cast<int32_t>(kMaxPendingEvents) + 1000;
  for (int32_t i = 0; i < pushed; ++i) events.Push({1122, i});
  EXPECT_EQ(events.Size(), kMaxPendingEvents);
  const std::vector<Ev> kept = Drain(events);
  ASSERT_EQ(kept.size(), kMaxPendingEvents);
  EXPECT_EQ(kept.front(), (Ev{1122, 1000}));
  EXPECT_EQ(kept.back(), (Ev{1122, pushed - 1}));
  Event e{};
  EXPECT_FALSE(events.Pop(&e));
}

TEST(EventQueue, ClearDropsEverything) {
  EventQueue events;
  events.Push({1, 1});
  events.Clear();
  EXPECT_EQ(events.Size(), 0u);
}

}  // namespace
