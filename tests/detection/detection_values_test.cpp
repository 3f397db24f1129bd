#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/DetectionValues.h"

namespace {

struct SerialCommCase {
  const char16_t* name;
  bool isText;
  const char16_t* data;
  bool taken;
  uint32_t port;
};

class SerialCommTest : public ::testing::TestWithParam<SerialCommCase> {};

TEST_P(SerialCommTest, TakesThePortsOfTheRule) {
  const SerialCommCase& c = GetParam();
  std::optional<uint32_t> port = SerialCommPort(c.name, c.isText, c.data);
  ASSERT_EQ(port.has_value(), c.taken);
  if (c.taken) {
    EXPECT_EQ(*port, c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialCommTest,
    ::testing::Values(
        SerialCommCase{u"\\Device\\Serial0", true, u"COM1", true, 1},
        SerialCommCase{u"\\Device\\VCP0", true, u"COM12", true, 12},
        // A software modem's entry is not a port, whatever its data says.
        SerialCommCase{u"Winachsf0", true, u"COM3", false, 0},
        SerialCommCase{u"Winachsf", true, u"COM3", false, 0},
        // The name alone can make a value a port; the number is still the data's.
        SerialCommCase{u"COM7", true, u"XYZ5", true, 5},
        SerialCommCase{u"COM7", true, u"", true, 0},
        SerialCommCase{u"COM7", true, u"AB", true, 0},
        SerialCommCase{u"Winachsf1", true, u"XYZ5", false, 0},
        // Case-sensitive prefixes.
        SerialCommCase{u"\\Device\\Serial1", true, u"com4", false, 0},
        SerialCommCase{u"com7", true, u"XYZ5", false, 0},
        SerialCommCase{u"winachsf0", true, u"COM3", true, 3},
        // Blanks before the number are skipped; digits end at the first other character.
        SerialCommCase{u"\\Device\\Serial2", true, u"COM  42x9", true, 42},
        SerialCommCase{u"\\Device\\Serial3", true, u"COMx", true, 0},
        SerialCommCase{u"\\Device\\Serial4", true, u"COM-5", true, 0},
        SerialCommCase{u"\\Device\\Serial5", true, u"COM4294967295", true, 4294967295u},
        // A number beyond 32 bits names no port.
        SerialCommCase{u"\\Device\\Serial6", true, u"COM4294967296", false, 0},
        SerialCommCase{u"\\Device\\Serial7", true, u"COM99999999999999999999999", false, 0},
        // Only text values list ports.
        SerialCommCase{u"COM8", false, u"COM8", false, 0},
        SerialCommCase{u"\\Device\\Serial8", true, u"LPT1", false, 0}));

TEST(SerialCommText, EndsAtTheFirstZeroOrTheBuffer) {
  const char16_t withZero[] = {u'C', u'O', u'M', u'9', u'\0', u'1', u'2'};
  EXPECT_EQ(TextUpToZero(withZero, 7), u"COM9");
  const char16_t noZero[] = {u'C', u'O', u'M', u'3', u'4'};
  EXPECT_EQ(TextUpToZero(noZero, 4), u"COM3");
  EXPECT_EQ(TextUpToZero(noZero, 0), u"");
}

struct CacheCase {
  const char* what;
  bool isText;
  std::string bytes;  // exactly what the read returned
  bool present;
  const char* text;
};

class PrevDetectionTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(PrevDetectionTest, ReadsOnlyWellFormedTexts) {
  const CacheCase& c = GetParam();
  std::optional<std::string> text = ParsePrevDetection(c.isText, c.bytes.data(), c.bytes.size());
  ASSERT_EQ(text.has_value(), c.present) << c.what;
  if (c.present) {
    EXPECT_EQ(*text, c.text) << c.what;
  }

  char buffer[kPrevDetectionSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CopyPrevDetection(text, buffer), c.present) << c.what;
  EXPECT_STREQ(buffer, c.present ? c.text : "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrevDetectionTest,
    ::testing::Values(
        CacheCase{"model", true, std::string("VORM\0", 5), true, "VORM"},
        CacheCase{"none found", true, std::string("NONE\0", 5), true, "NONE"},
        CacheCase{"longest identifier", true, std::string("Nordak_Adult_TCP\0", 17), true, "Nordak_Adult_TCP"},
        CacheCase{"19 characters", true, std::string("ABCDEFGHIJKLMNOPQRS\0", 20), true, "ABCDEFGHIJKLMNOPQRS"},
        CacheCase{"20 characters without room for the zero", true, std::string("ABCDEFGHIJKLMNOPQRST", 20), false, ""},
        CacheCase{"stored without its zero", true, std::string("GARVEL"), true, "GARVEL"},
        CacheCase{"text after an inner zero is ignored", true, std::string("MIMLET\0junk", 11), true, "MIMLET"},
        CacheCase{"empty", true, std::string("\0", 1), false, ""},
        CacheCase{"no bytes", true, std::string(), false, ""},
        CacheCase{"wrong type", false, std::string("VORM\0", 5), false, ""},
        CacheCase{"a read larger than the room is cut to it", true, std::string(40, 'A'), false, ""}));

TEST(PrevDetectionName, IsComAndThePortInDecimal) {
  EXPECT_EQ(PrevDetectionValueName(0), "COM0");  // manikins without a serial port
  EXPECT_EQ(PrevDetectionValueName(4), "COM4");
  EXPECT_EQ(PrevDetectionValueName(255), "COM255");
}

TEST(PrevDetectionCopy, RefusesTextsThatDoNotFit) {
  char buffer[kPrevDetectionSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(CopyPrevDetection(std::string(kPrevDetectionSize, 'A'), buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(CopyPrevDetection(std::nullopt, nullptr));
}

}  // namespace
