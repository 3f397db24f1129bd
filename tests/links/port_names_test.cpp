// The text rules of port names.
#include <gtest/gtest.h>

#include "links/PortNames.h"

namespace {

TEST(IsNumericText, DigitsAndColons) {
  EXPECT_TRUE(IsNumericText("0123", false));
  EXPECT_FALSE(IsNumericText("", false));
  EXPECT_FALSE(IsNumericText(nullptr, false));
  EXPECT_FALSE(IsNumericText("12:3", false));
  EXPECT_TRUE(IsNumericText("12:3", true));
  EXPECT_FALSE(IsNumericText("1a", true));
  EXPECT_FALSE(IsNumericText("-1", false));
}

TEST(ParseComPortName, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t number;
  };
  const Case cases[] = {
      {"COM7", true, 7},       {"com7", true, 7},          {"Com12", true, 12},
      {"COM0", true, 0},       {"COM", false, 0},          {"COM7x", false, 0},
      {"LPT1", false, 0},      {"COM 7", false, 0},        {"", false, 0},
      {"COM4294967295", true, 4294967295u},
      // A digit run beyond 32 bits would wrap to a real port's number.
      {"COM4294967296", false, 0}, {"COM99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t n = 12345;
    EXPECT_EQ(ParseComPortName(c.text, &n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
}

}  // namespace
