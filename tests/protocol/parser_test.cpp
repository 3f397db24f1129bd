// The inbound side: headers, reply reading, every classification of
// ProcessFrame with the controller calls and error replies it produces.
#include <gtest/gtest.h>

#include <string>

#include "protocol/Elements.h"
#include "protocol/Ids.h"
#include "tests/protocol/Engine.h"
#include "tests/support/Bytes.h"
#include "tests/support/CaseName.h"

namespace {
using nordak_test::Bytes;
using nordak_test::Call;
using nordak_test::Describe;
using nordak_test::Engine;
using test_support::Cat;

// The payload of the error reply a payload gets.
Bytes ErrorReply(uint8_t status, const Bytes& offending) {
  const std::size_t n = std::min<std::size_t>(offending.size(), nordak::kMaxErrorEcho);
  return Cat({{0xA2, 0, 0, 0, status, 0x04, static_cast<uint8_t>(n)}, Bytes(offending.begin(), offending.begin() + n)});
}

TEST(HeaderElement, LoadedFromTheWire) {
  nordak::HeaderElement h;
  const Bytes b = {0x85, 0x01, 0x02, 0x03};
  h.Load(b.data());
  EXPECT_TRUE(h.HasIdFlag());
  EXPECT_EQ(h.GetMessageId(), 5);
  EXPECT_EQ(static_cast<uint32_t>(h.GetValue()), 0x85030201u);
  Bytes out;
  h.Serialize(out);
  EXPECT_EQ(out, b);
}

TEST(HeaderElement, IdOnlyWithTheIdFlag) {
  nordak::HeaderElement h;
  EXPECT_EQ(h.SetMessageId(5), -1);
  EXPECT_EQ(h.GetMessageId(), -1);
  EXPECT_EQ(h.GetValue(), 0);
  nordak::HeaderElement c(true, 0x2A + 0x80, 0x1234567);
  EXPECT_EQ(c.GetMessageId(), 0x2A);
  EXPECT_EQ(c.HeaderValue(), 0x234567u);
}

TEST(Elements, GenericNumericWidths) {
  nordak::GenericNumericElement g;
  Bytes out;
  EXPECT_EQ(g.Serialize(out), -1);
  EXPECT_TRUE(out.empty());
  g.SetByte(0x12);
  EXPECT_EQ(g.Serialize(out), 0);
  EXPECT_EQ(out, (Bytes{0x12}));
  g.SetWord(0x3456);
  g.SetByte(0x99);
  out.clear();
  g.Serialize(out);
  EXPECT_EQ(out, (Bytes{0x56, 0x34})) << "a byte after a word changes nothing";
}

TEST(Elements, RelativeDepthIsADepthOfItsOwnId) {
  nordak::RelativeDepthElement r;
  nordak::DepthElement& d = r;
  d.Set(-5);
  EXPECT_EQ(d.GetId(), nordak::kRelativeDepthId);
  EXPECT_EQ(d.GetValue(), -5);
}

class Reply : public ::testing::Test {
 protected:
  // A received reply 66 with the given body.
  const nordak::RMessage& Received(const Bytes& body) {
    EXPECT_EQ(engine.Process(Cat({{0xC2, 0, 0, 0}, body})), nordak::PARSED_REPLY);
    return engine.Context()->InboundReply();
  }
  Engine engine;
};

TEST_F(Reply, GetByteCountsFromOne) {
  const nordak::RMessage& r = Received({0x11, 0x22, 0x33});
  bool found = true;
  EXPECT_EQ(r.GetByte(0, &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(r.GetByte(1, &found), 0x11);
  EXPECT_TRUE(found);
  EXPECT_EQ(r.GetByte(3, &found), 0x33);
  EXPECT_TRUE(found);
  EXPECT_EQ(r.GetByte(4, &found), 0);
  EXPECT_FALSE(found);
}

TEST_F(Reply, GetStringCountsFromOneLikeGetByte) {
  const nordak::RMessage& r = Received({'A', 'B', 'C', 0, 'D'});
  struct Case {
    std::size_t start, stop;
    bool found;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, false, ""}, {1, 0, true, "ABC"}, {2, 0, true, "BC"}, {4, 0, true, ""},
      {5, 0, true, "D"},  // the last byte alone
      {6, 0, false, ""}, {1, 3, true, "AB"}, {1, 1, true, ""},
  };
  for (const Case& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(r.GetString(c.start, &found, c.stop), c.text) << c.start << "," << c.stop;
    EXPECT_EQ(found, c.found) << c.start << "," << c.stop;
  }
}

TEST_F(Reply, OneCharacterName) {
  bool found = false;
  EXPECT_EQ(Received({'Q'}).GetString(1, &found), "Q");
  EXPECT_TRUE(found);
}

TEST_F(Reply, HeaderValueAndEmptyPayload) {
  ASSERT_EQ(engine.Process({0xA6, 0x01, 0x02, 0x03}), nordak::PARSED_REPLY);
  const nordak::RMessage& r = engine.Context()->InboundReply();
  EXPECT_EQ(r.id, 38);
  EXPECT_EQ(r.headerValue, 0x030201u);
  EXPECT_TRUE(r.Payload().empty());
  EXPECT_EQ(engine.controller.calls, (std::vector<Call>{{"reply", 38, 0}}));
}

// ---- ProcessFrame ----

struct FrameCase {
  const char* name;
  Bytes payload;
  int result;
  std::vector<Call> calls;
  std::vector<Bytes> sent;  // error replies
};

class ProcessFrameVectors : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ProcessFrameVectors, ResultCallsAndReplies) {
  const FrameCase& c = GetParam();
  Engine e;
  EXPECT_EQ(e.Process(c.payload), c.result);
  EXPECT_EQ(e.controller.calls, c.calls);
  EXPECT_EQ(e.TakeSent(), c.sent);
  e.Context()->InboundCommand().Clear();
  EXPECT_TRUE(e.Context()->PoolsFull());
}

const Bytes kDepthVent = {0x05, 0, 0, 0, 0x01, 0x00, 0x30, 0xE8, 0x03, 0x2C, 0x01};
const Bytes kDepthVentCut(kDepthVent.begin(), kDepthVent.begin() + 9);
const Bytes kCommand8Long = {0x88, 0, 0, 0, 0x0D, 0x00};
const Bytes kUnknownId = {0x81, 0, 0, 0};
const Bytes kCommand0Long = {0x80, 0, 0, 0, 1, 2, 3, 4, 5};
Bytes Long8(std::size_t n) {
  Bytes b(n, 0x44);
  b[0] = 0x88, b[1] = b[2] = b[3] = 0;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessFrameVectors,
    ::testing::Values(
        FrameCase{"DepthAndVentilation", kDepthVent, 2,
                  {{"value24", 0, 0}, {"status", 0, 0}, {"value", 13, 1000}, {"value", 12, 300}}, {}},
        FrameCase{"HeaderValueOfValues", {0x05, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00}, 2,
                  {{"value24", 0x030201, 0}, {"status", 0, 0}}, {}},
        FrameCase{"ValuesCutShort", kDepthVentCut, -1, {}, {ErrorReply(2, kDepthVentCut)}},
        // The error reply's frame, byte for byte.
        FrameCase{"SkippedFieldsComeFirst", {0x05, 0, 0, 0, 0x01, 0x00, 0xA0, 0x11, 0x22, 0xE8, 0x03}, 2,
                  {{"value24", 0, 0}, {"status", 0, 0}, {"value", 13, 1000}}, {}},
        FrameCase{"SkippedFieldsNeedTheirBytes", {0x05, 0, 0, 0, 0x01, 0x00, 0xA0, 0x11, 0x22, 0xE8}, -1, {},
                  {ErrorReply(2, {0x05, 0, 0, 0, 0x01, 0x00, 0xA0, 0x11, 0x22, 0xE8})}},
        FrameCase{"HandPosition", {0x05, 0, 0, 0, 0x01, 0x00, 0x04, 0x07}, 2,
                  {{"value24", 0, 0}, {"status", 0, 0}, {"value", 10, 7}}, {}},
        FrameCase{"RelativeDepthIsSigned", {0x05, 0, 0, 0, 0x01, 0x00, 0x02, 0xFE, 0xFF}, 2,
                  {{"value24", 0, 0}, {"status", 0, 0}, {"value", 9, -2}}, {}},
        FrameCase{"AllFields", {0x05, 0, 0, 0, 0x01, 0xFF, 0xFF, 1, 1, 2, 2, 0x18, 0xFC, 0x05, 0, 3, 3, 0x09, 0x10, 0x00}, 2,
                  {{"value24", 0, 0}, {"status", 0, 0}, {"value", 13, -1000}, {"value", 12, 5}, {"value", 10, 9}, {"value", 9, 16}},
                  {}},
        FrameCase{"Command8WrongLength", kCommand8Long, -9, {}, {ErrorReply(2, kCommand8Long)}},
        FrameCase{"Command14WrongLengthGetsNoReply", {0x8E, 0, 0, 0, 1, 2}, -22, {}, {}},
        FrameCase{"Command0WithExtraBytes", kCommand0Long, 1, {{"command", 0, 0}}, {}},
        FrameCase{"UnknownId", kUnknownId, -2, {}, {ErrorReply(0, kUnknownId)}},
        FrameCase{"ThreeBytes", {0x05, 0, 0}, -1, {}, {}},
        FrameCase{"Empty", {}, -1, {}, {}},
        FrameCase{"Guidelines49Bytes", Cat({{0x96, 0, 0, 0, 0xFF, 0xFF}, Bytes(43, 1)}), -16, {},
                  {ErrorReply(2, Cat({{0x96, 0, 0, 0, 0xFF, 0xFF}, Bytes(43, 1)}))}},
        FrameCase{"Command55Short", {0xB7, 0, 0, 0, 0xFF}, -43, {}, {}},
        FrameCase{"WiFiWithoutName", {0xB5, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5, 0x00, 'p', 'w', 'd'}, -42, {}, {}},
        // An echo is cut to 121 bytes, so that the reply still fits.
        FrameCase{"LongOffenderEchoedIn121Bytes", Long8(122), -9, {}, {ErrorReply(2, Long8(122))}},
        FrameCase{"FullOffenderEchoedIn121Bytes", Long8(128), -9, {}, {ErrorReply(2, Long8(128))}}),
    CaseName());

TEST(ProcessFrame, ErrorReplyFrameOnTheWire) {
  Engine e;
  EXPECT_EQ(e.Process(kDepthVentCut), -1);
  ASSERT_EQ(e.controller.frames.size(), 1u);
  EXPECT_EQ(e.controller.frames[0], (Bytes{0x00, 0x02, 0xA2, 0x01, 0x01, 0x05, 0x02, 0x04, 0x09, 0x05, 0x01, 0x01,
                                          0x02, 0x01, 0x06, 0x30, 0xE8, 0x03, 0xE5, 0xA7, 0x00}));
}

TEST(ProcessFrame, EchoOfAFullOffenderFitsOneFrame) {
  Engine e;
  EXPECT_EQ(e.Process(Long8(128)), -9);
  ASSERT_EQ(e.controller.frames.size(), 1u);
  EXPECT_LE(e.controller.frames[0].size(), nordak::kMaxFrame);
  EXPECT_EQ(nordak_test::PayloadOf(e.controller.frames[0]).size(), 128u);
}

TEST(ProcessFrame, UnknownIdClearsTheCommandId) {
  Engine e;
  ASSERT_EQ(e.Process({0xAA, 0, 0, 0}), 1);
  EXPECT_EQ(e.Context()->InboundCommand().id, 42);
  EXPECT_EQ(e.Process(kUnknownId), -2);
  EXPECT_EQ(e.Context()->InboundCommand().id, -10);
}

struct ParsedCase {
  const char* name;
  Bytes payload;
  std::string parsed;
};

class ParsedCommands : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedCommands, Elements) {
  Engine e;
  ASSERT_EQ(e.Process(GetParam().payload), 1);
  EXPECT_EQ(Describe(e.Context()->InboundCommand()), GetParam().parsed);
  e.Context()->InboundCommand().Clear();
  EXPECT_TRUE(e.Context()->PoolsFull());
}

Bytes Guidelines(std::size_t n) {
  Bytes b = {0x96, 0, 0, 0, 0xFF, 0xFF};
  while (b.size() < n) b.push_back(static_cast<uint8_t>('a' + b.size() % 26));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParsedCommands,
    ::testing::Values(
        ParsedCase{"GuidelinesWithoutIdentifier", Guidelines(56), "RM=255 GL T12=''"},
        ParsedCase{"GuidelinesWithIdentifier", Guidelines(59), "RM=255 GL T12='efg'"},
        ParsedCase{"GuidelineIdentifier", Cat({{0x96, 0, 0, 0, 0x02, 0x00}, Bytes(25, 'x')}),
                   "RM=2 T12='" + std::string(25, 'x') + "'"},
        ParsedCase{"SerialNumber", {0x92, 0, 0, 0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, "T3='0123456789'"},
        ParsedCase{"Lifetime", {0x90, 0, 0, 0, 0x01, 0x07}, "RM=1 LT=7"},
        ParsedCase{"Command40", {0xA8, 0, 0, 0, 0xFF, 4, 5}, "RM=255 GN=4 GN=5"},
        ParsedCase{"Command40Read", {0xA8, 0, 0, 0, 0x01}, "RM=1"},
        ParsedCase{"Command49", {0xB1, 0, 0, 0, 4, 5}, "GN=4 GN=5"},
        ParsedCase{"Command113SkipsItsGuardByte", {0xF1, 0, 0, 0, 0x8E, 9}, "GN=9"},
        ParsedCase{"LogControlWithoutSecondByte", {0xF5, 0, 0, 0, 0xFF, 3}, "RM=255 GN=3 GN=0"},
        ParsedCase{"MfgTest", {0xFD, 0, 0, 0, 7, 8, 9}, "MT=7,8,9"},
        ParsedCase{"DeviceNameToTheEnd", {0xBF, 0, 0, 0, 0xFF, 'M', 'a', 'x'}, "RM=255 T17='Max'"},
        ParsedCase{"EventTextEndsAtZero", {0xC3, 0, 0, 0, 'h', 'i', 0, 'x'}, "T18='hi'"},
        ParsedCase{"DeviceNameAtMost32", Cat({{0xBF, 0, 0, 0, 0xFF}, Bytes(40, 'n')}), "RM=255 T17='" + std::string(32, 'n') + "'"},
        // Texts that reach their limit end there; the next starts right after.
        ParsedCase{"WiFi", Cat({{0xB5, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5}, Bytes(33, 's'), {'p', 0}, {'1', '.', '2', 0}, {'3'}}),
                   "RM=255 GN=1 GN=2 GN=3 GN=4 GN=5 T14='" + std::string(32, 's') + "' T15='sp' T16='1.2' T16='3'"},
        ParsedCase{"WiFiRead", {0xB5, 0, 0, 0, 0x01}, "RM=1"}),
    CaseName());

TEST(ProcessFrame, NothingDispatchedBeforeStart) {
  Engine e(false);
  EXPECT_EQ(e.Process(kDepthVent), 2);
  EXPECT_TRUE(e.controller.calls.empty());
  EXPECT_TRUE(e.Context()->PoolsFull()) << "the fields went back all the same";
  e.Context()->Start();
  EXPECT_EQ(e.Process(kDepthVent), 2);
  EXPECT_EQ(e.controller.calls.size(), 4u);
}

TEST(ProcessFrame, ReplyStaysReadableUntilTheNextPayload) {
  Engine e;
  ASSERT_EQ(e.Process({0xC2, 0, 0, 0, 'x'}), 3);
  EXPECT_EQ(e.Process(kDepthVent), 2);
  EXPECT_EQ(e.Context()->InboundReply().id, 66);
  EXPECT_EQ(e.Process({0xAA, 0, 0, 0}), 1);
  EXPECT_EQ(e.Context()->InboundReply().id, nordak::kNoReplyId);
}

TEST(ProcessFrame, WithoutAParserOrContext) {
  EXPECT_EQ(nordak::ProcessFrame(nullptr, kDepthVent), -1);
  nordak::ProtocolContext bare(nullptr);
  EXPECT_EQ(nordak::ProcessFrame(&bare, kDepthVent), -1);
}

TEST(ErrorReplyStatus, Table) {
  for (int code : {-36, -35, -34, -33, -30, -29, -28, -23, -18, -16, -6, -3, -1}) {
    EXPECT_EQ(nordak::ErrorReplyStatus(code), 2) << code;
  }
  EXPECT_EQ(nordak::ErrorReplyStatus(-2), 0);
  for (int code : {-37, -32, -31, -27, -24, -22, -19, -17, -5, -4, 0, 1, -100}) {
    EXPECT_EQ(nordak::ErrorReplyStatus(code), -1) << code;
  }
}

TEST(ReplyIds, FortyNineAndDisjointFromCommands) {
  int replies = 0;
  for (int id = 0; id < 128; ++id) {
    if (nordak::IsReplyId(id)) {
      ++replies;
      EXPECT_FALSE(nordak::IsCommandId(id)) << id;
    }
  }
  EXPECT_EQ(replies, 49);
}

}  // namespace
