// Every command the system sends, as its bytes, and parsed back by a
// second engine to the values it carries; the guideline block's layout.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/Elements.h"
#include "tests/protocol/Engine.h"
#include "tests/support/CaseName.h"

namespace {
using nordak::CommandApi;
using nordak_test::Bytes;
using nordak_test::Describe;
using nordak_test::Engine;

// Checks commands from both ends. The first table calls CommandApi methods on one engine, compares
// the payload sent, then has a second engine parse it and compares the elements found. The second
// table compares whole frames as the controller gets them. The remaining tests cover the guideline
// command: its selectors, the layout of its block, the longest identifier and the official flag.
// Several also check that pooled elements are given back, after a refused command as well.
struct CommandCase {
  const char* name;
  std::function<int(CommandApi&)> send;
  // Byte 0 is the command id with the top bit set, so 0x96 is id 22 (0x16). Three zero bytes
  // follow, then the elements.
  Bytes payload;
  std::string parsed;  // the elements a receiving engine finds in it
};

class CommandVectors : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandVectors, PayloadAndParsedBack) {
  const CommandCase& c = GetParam();
  Engine e;
  ASSERT_EQ(c.send(*e.Api()), 0);
  // The frame is decoded again here, so a bad CRC or encoding would show as an empty payload.
  const std::vector<Bytes> sent = e.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], c.payload);
  EXPECT_TRUE(e.Context()->PoolsFull()) << "elements of the command went back";

  // A fresh engine does the parsing, so nothing left over in the sender's state can help it.
  Engine device;
  ASSERT_EQ(device.Process(sent[0]), nordak::PARSED_COMMAND);
  EXPECT_EQ(Describe(device.Context()->InboundCommand()), c.parsed);
  EXPECT_TRUE(device.TakeSent().empty()) << "a well-formed command gets no error reply";
  // The parsed elements stay with the inbound command until it is cleared, so they are described
  // first and the pools checked last.
  device.Context()->InboundCommand().Clear();
  EXPECT_TRUE(device.Context()->PoolsFull());
}

// Multi-byte values travel low byte first: mask 0x3000 becomes 0x00, 0x30. Wave info keeps only
// the low byte, so 0x10C goes out as 0x0C and parses as 12. Not every byte yields an element: the
// 0xFB of Command4 and the last 0xFF of ReadGuidelines are missing from the parsed text.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandVectors,
    ::testing::Values(
        CommandCase{"Command4", [](CommandApi& a) { return a.SendCommand4(); }, {0x84, 0, 0, 0, 0xFB}, ""},
        CommandCase{"WaveInfo13", [](CommandApi& a) { return a.SendWaveInfo(13); }, {0x88, 0, 0, 0, 0x0D}, "WI=13"},
        CommandCase{"WaveInfoSendsTheLowByte", [](CommandApi& a) { return a.SendWaveInfo(0x10C); },
                    {0x88, 0, 0, 0, 0x0C}, "WI=12"},
        CommandCase{"RequestVersion", [](CommandApi& a) { return a.RequestVersion(); }, {0x89, 0, 0, 0}, ""},
        CommandCase{"TrainingMode51", [](CommandApi& a) { return a.SetTrainingMode(51); }, {0x8E, 0, 0, 0, 0x33}, "GN=51"},
        CommandCase{"Command21", [](CommandApi& a) { return a.SendCommand21(); }, {0x95, 0, 0, 0}, ""},
        CommandCase{"ReadGuidelines", [](CommandApi& a) { return a.ReadGuidelines(); }, {0x96, 0, 0, 0, 0x01, 0xFF}, "RM=1"},
        CommandCase{"StreamMask3000", [](CommandApi& a) { return a.SetStreamMask(0x3000); },
                    {0x98, 0, 0, 0, 0xFF, 0x00, 0x30}, "RM=255 CH=0x3000"},
        CommandCase{"StreamMask3200", [](CommandApi& a) { return a.SetStreamMask(0x3200); },
                    {0x98, 0, 0, 0, 0xFF, 0x00, 0x32}, "RM=255 CH=0x3200"},
        CommandCase{"Command39", [](CommandApi& a) { return a.SendCommand39(5); }, {0xA7, 0, 0, 0, 0x05}, "GN=5"},
        CommandCase{"Ping", [](CommandApi& a) { return a.Ping(); }, {0xAA, 0, 0, 0}, ""},
        CommandCase{"RequestDeviceName", [](CommandApi& a) { return a.RequestDeviceName(); }, {0xBF, 0, 0, 0, 0x00}, "RM=0"},
        CommandCase{"LogControl255False", [](CommandApi& a) { return a.SendLogControl(255, false); },
                    {0xF5, 0, 0, 0, 0xFF, 0xFF, 0x00}, "RM=255 GN=255 GN=0"},
        CommandCase{"LogControl0True", [](CommandApi& a) { return a.SendLogControl(0, true); },
                    {0xF5, 0, 0, 0, 0xFF, 0x00, 0x01}, "RM=255 GN=0 GN=1"},
        CommandCase{"CprProtocolType2", [](CommandApi& a) { return a.SetCprProtocolType(2); },
                    {0xF8, 0, 0, 0, 0xFF, 0x02}, "RM=255 GN=2"}),
    CaseName());

// The frames as the driver's link sees them (CRC and encoding included).
struct FrameCase {
  const char* name;
  std::function<int(CommandApi&)> send;
  // Both 0x00 delimiters are included, with the encoded payload and CRC between them.
  Bytes frame;
};

class CommandFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CommandFrames, AtTheController) {
  Engine e;
  ASSERT_EQ(GetParam().send(*e.Api()), 0);
  ASSERT_EQ(e.controller.frames.size(), 1u);
  EXPECT_EQ(e.controller.frames[0], GetParam().frame);
}

// Ping traced: the payload AA 00 00 00 has CRC 0x061D, appended low byte first as 1D 06. Encoding
// cuts it at the zeros into 02 AA, 01, 01 and 03 1D 06, where each code is the distance to the
// next zero or to the end. A 0x00 is then put at each end.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandFrames,
    ::testing::Values(
        FrameCase{"Ping", [](CommandApi& a) { return a.Ping(); }, {0x00, 0x02, 0xAA, 0x01, 0x01, 0x03, 0x1D, 0x06, 0x00}},
        FrameCase{"Version", [](CommandApi& a) { return a.RequestVersion(); },
                  {0x00, 0x02, 0x89, 0x01, 0x01, 0x03, 0x8F, 0xAA, 0x00}},
        FrameCase{"DeviceName", [](CommandApi& a) { return a.RequestDeviceName(); },
                  {0x00, 0x02, 0xBF, 0x01, 0x01, 0x01, 0x03, 0xCB, 0x5A, 0x00}},
        FrameCase{"GuidelineRead", [](CommandApi& a) { return a.ReadGuidelines(); },
                  {0x00, 0x02, 0x96, 0x01, 0x01, 0x05, 0x01, 0xFF, 0x94, 0x60, 0x00}},
        FrameCase{"StreamMask", [](CommandApi& a) { return a.SetStreamMask(0x3000); },
                  {0x00, 0x02, 0x98, 0x01, 0x01, 0x02, 0xFF, 0x04, 0x30, 0xD1, 0x07, 0x00}},
        FrameCase{"WaveInfo", [](CommandApi& a) { return a.SendWaveInfo(13); },
                  {0x00, 0x02, 0x88, 0x01, 0x01, 0x04, 0x0D, 0x5C, 0xE0, 0x00}},
        FrameCase{"LogControl", [](CommandApi& a) { return a.SendLogControl(255, false); },
                  {0x00, 0x02, 0xF5, 0x01, 0x01, 0x03, 0xFF, 0xFF, 0x03, 0x6D, 0x6B, 0x00}},
        FrameCase{"Command21", [](CommandApi& a) { return a.SendCommand21(); },
                  {0x00, 0x02, 0x95, 0x01, 0x01, 0x03, 0x1A, 0xFE, 0x00}}),
    CaseName());

TEST(CommandSender, GuidelineReadTakesOnlySelectors0And1) {
  Engine e;
  // Goes to the sender directly, because the selector is an argument there, while the call on the
  // API in the table above takes none and sends 1.
  nordak::CommandSender& s = *e.Context()->Sender();
  EXPECT_EQ(s.ReadGuidelines(0), 0);
  EXPECT_EQ(s.ReadGuidelines(2), -1);
  EXPECT_EQ(s.ReadGuidelines(255), -1);
  const std::vector<Bytes> sent = e.TakeSent();
  // Three calls but one payload: a refused selector returns -1 and sends nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x96, 0, 0, 0, 0x00, 0xFF}));
}

// ---- Guideline write ----

nordak::GuidelineSettings DistinctSettings() {
  // Most single-byte fields hold 0x40 plus their own offset in the block, so a field written to
  // the wrong place shows at once. For example, min_comp_rate is 0x53 and belongs at offset 19
  // (0x13).
  nordak::GuidelineSettings s;
  s.lower_comp_depth = 0x40;
  s.upper_comp_depth = 0x41;
  s.target_comp_rate = 0x42;
  // 300 is 0x012C and needs both bytes: 0x2C at offset 3 and 0x01 at offset 4. A value below 256
  // would not show a lost high byte.
  s.force_limit_for_incomplete_release = 300;
  s.depth_limit_for_incomplete_release = 0x45;
  s.comp_inactivity_level3_timeout = 0x4A;
  s.vent_rate_high_cpr = 0x4C;
  s.vent_rate_high_vents_only = 0x4D;
  s.vent_inactivity_timeout = 0x4E;
  s.comp_inactivity_level2_timeout = 0x4F;
  s.comp_inactivity_level1_timeout = 0x50;
  s.comp_inactivity_level0_timeout = 0x51;
  s.comp_inactivity_level0_timeout_w_vents = 0x52;
  s.min_comp_rate = 0x53;
  s.max_comp_rate = 0x54;
  s.attempt_depth = 0x55;
  // In these five 16-bit fields each byte equals its own offset: 0x1716 puts 0x16 at offset 22 and
  // 0x17 at offset 23, which also proves the byte order.
  s.vent_attempt_level = 0x1716;
  s.vent_adequate_level = 0x1918;
  s.vent_excessive_level = 0x1B1A;
  s.vent_inflation_time_min = 0x1D1C;
  s.vent_inflation_time_max = 0x1F1E;
  s.vent_rate_low_cpr = 0x60;
  s.vent_rate_low_vents_only = 0x61;
  s.useRelativeDepth = 1;
  s.num_comps_in_cycle = 0x63;
  s.num_vents_in_cycle = 0x64;
  s.num_comps_in_cycle_two_rescuer = 0x65;
  s.min_accepted_flowtime_percentage_comps_only = 0x66;
  s.min_accepted_flowtime_percentage_cpr = 0x67;
  s.min_accepted_flowtime_percentage_cpr_two_rescuer = 0x68;
  s.vent_rate_low_cpr_two_rescuer = 0x69;
  s.vent_rate_high_cpr_two_rescuer = 0x6A;
  // Neither 0 nor 1, to show that the flag is normalised: offset 43 of the expected block holds 1.
  s.isOfficial = 5;
  // This 7 appears nowhere in the expected block, so the field must not reach the wire.
  s.reserved2 = 7;
  return s;
}

// The block of DistinctSettings, byte by byte in wire order.
const Bytes kDistinctBlock = {
    0x40, 0x41, 0x42, 0x2C, 0x01, 0x45, 0x00, 0x00, 0x00, 0x00,  // 0-9
    0x4A, 0x00, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53,  // 10-19
    0x54, 0x55, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,  // 20-29
    0x1E, 0x1F, 0x60, 0x61, 0x01, 0x63, 0x64, 0x65, 0x66, 0x67,  // 30-39
    0x68, 0x69, 0x6A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,  // 40-49
};
// Four header bytes, one for RM and one 0xFF make six. The block's 50 bytes then end at offset 56,
// where the identifier starts.
constexpr std::size_t kBlockAt = 6;  // after the header, RM and the 255 byte

TEST(WriteGuidelines, BlockInWireOrder) {
  Engine e;
  nordak::GuidelineSettings s = DistinctSettings();
  s.guidelineID = "ERC-2021";
  ASSERT_EQ(e.Api()->WriteGuidelines(s), 0);
  const std::vector<Bytes> sent = e.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& p = sent[0];
  // 56 bytes come before the identifier and "ERC-2021" adds 8. It has neither a length byte nor a
  // terminator; it runs to the end of the payload.
  ASSERT_EQ(p.size(), 56u + 8u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + kBlockAt), (Bytes{0x96, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(p.begin() + kBlockAt, p.begin() + kBlockAt + 50), kDistinctBlock);
  EXPECT_EQ(std::string(p.begin() + 56, p.end()), "ERC-2021");
  EXPECT_TRUE(e.Context()->PoolsFull());
}

TEST(WriteGuidelines, ParsedBackToTheSameFields) {
  Engine e;
  nordak::GuidelineSettings s = DistinctSettings();
  s.guidelineID = "AHA";
  ASSERT_EQ(e.Api()->WriteGuidelines(s), 0);
  const std::vector<Bytes> sent = e.TakeSent();
  ASSERT_EQ(sent.size(), 1u);

  Engine device;
  ASSERT_EQ(device.Process(sent[0]), nordak::PARSED_COMMAND);
  const nordak::CMessage& m = device.Context()->InboundCommand();
  EXPECT_EQ(m.id, 22);
  // This must stop the test on a mismatch, because the cast below relies on the guideline element
  // being second.
  ASSERT_EQ(Describe(m), "RM=255 GL T12='AHA'");
  const auto* g = static_cast<const nordak::GuidelinesElement*>(m.Elements()[1]);
  // Block bytes 0 to 43 come back; isOfficial as 1, the reserved bytes not at all.
  Bytes again;
  g->Serialize(again);
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 44), Bytes(kDistinctBlock.begin(), kDistinctBlock.begin() + 44));
  EXPECT_EQ(g->settings.isOfficial, 1);
  EXPECT_EQ(g->settings.reserved2, 0);
  EXPECT_EQ(g->settings.force_limit_for_incomplete_release, 300);
  EXPECT_EQ(g->settings.vent_inflation_time_max, 0x1F1E);
}

TEST(WriteGuidelines, IdentifierLengthDecidesWhetherItFits) {
  Engine e;
  nordak::GuidelineSettings s;
  // With an empty identifier the command is still valid and is just the 56 fixed bytes.
  EXPECT_EQ(e.Api()->WriteGuidelines(s), 0);
  // 56 + 72 = 128 fills the largest payload exactly; one character more makes 129 and is refused.
  s.guidelineID = std::string(72, 'g');
  EXPECT_EQ(e.Api()->WriteGuidelines(s), 0);
  s.guidelineID = std::string(73, 'g');
  EXPECT_EQ(e.Api()->WriteGuidelines(s), -1);
  const std::vector<Bytes> sent = e.TakeSent();
  // Two payloads for three calls: the refused one left no partial frame behind.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 56u);
  EXPECT_EQ(sent[1].size(), 128u);
  EXPECT_TRUE(e.Context()->PoolsFull()) << "a refused command gives its elements back too";
  // The next command goes out as usual.
  EXPECT_EQ(e.Api()->Ping(), 0);
  EXPECT_EQ(e.TakeSent(), (std::vector<Bytes>{{0xAA, 0, 0, 0}}));
}

TEST(WriteGuidelines, OfficialFlagIsOneForAnyNonzero) {
  // 5 and 255 tell a real zero test from a plain copy of the byte. Each value gets its own engine,
  // so exactly one payload is expected.
  for (uint8_t official : {0, 1, 5, 255}) {
    Engine e;
    nordak::GuidelineSettings s;
    s.isOfficial = official;
    ASSERT_EQ(e.Api()->WriteGuidelines(s), 0);
    const std::vector<Bytes> sent = e.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The flag is byte 43 of the block, thus byte 49 of the payload.
    EXPECT_EQ(sent[0][kBlockAt + 43], official ? 1 : 0) << int(official);
  }
}

}  // namespace
