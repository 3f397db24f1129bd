/*
 * Tests the text handling behind the calibration lists without touching the registry. The first
 * part feeds single texts to ParseVentFactor and ParseVentInteger, including under a locale with a
 * decimal comma. The second passes BuildVentFactors a lookup into a map, in place of stored
 * values, and compares the whole resulting list, order included.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "models/faldric/ManikinTables.h"
#include "tests/tables/FactorPrinting.h"

namespace {

// ---- number conversions

struct FactorCase {
  const char* text;
  std::optional<double> value;  // nullopt: refused
};

class ParseVentFactorTest : public ::testing::TestWithParam<FactorCase> {};

TEST_P(ParseVentFactorTest, ConvertsLikeTheCLibraryAndRefusesUnsafeValues) {
  const FactorCase& c = GetParam();
  EXPECT_EQ(ParseVentFactor(c.text), c.value) << '"' << c.text << '"';
}

// Conversion stops at the first character that does not fit, so "1,5" gives 1, and a text that
// does not start with a number gives 0 rather than a refusal. Refused are values that are not
// finite or lie beyond 32767 in either direction: 32767 itself passes, 32767.5 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseVentFactorTest,
    ::testing::Values(FactorCase{"1.25", 1.25}, FactorCase{"  \t1.25", 1.25}, FactorCase{"+0.5", 0.5},
                      FactorCase{"-2", -2.0}, FactorCase{".5", 0.5}, FactorCase{"5.", 5.0},
                      FactorCase{"1e2", 100.0}, FactorCase{"1.5abc", 1.5}, FactorCase{"1,5", 1.0},
                      FactorCase{"abc", 0.0}, FactorCase{"", 0.0}, FactorCase{"+-1", 0.0},
                      FactorCase{"- 1", 0.0}, FactorCase{"32767", 32767.0}, FactorCase{"-32767", -32767.0},
                      // Never allowed to scale a volume:
                      FactorCase{"nan", std::nullopt}, FactorCase{"-NAN", std::nullopt},
                      FactorCase{"inf", std::nullopt}, FactorCase{"-infinity", std::nullopt},
                      FactorCase{"1e400", std::nullopt}, FactorCase{"1e300", std::nullopt},
                      FactorCase{"32767.5", std::nullopt}, FactorCase{"-40000", std::nullopt}));

struct IntegerCase {
  const char* text;
  int32_t value;
};

class ParseVentIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseVentIntegerTest, ConvertsLikeTheCLibraryAndSaturates) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(ParseVentInteger(c.text), c.value) << '"' << c.text << '"';
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// A fraction is cut off, not rounded: "1.9" gives 1. Both limits convert exactly, and one step
// beyond either gives that limit again instead of wrapping round to the other sign.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseVentIntegerTest,
    ::testing::Values(IntegerCase{"700", 700}, IntegerCase{" \n42", 42}, IntegerCase{"-5", -5},
                      IntegerCase{"+7", 7}, IntegerCase{"12abc", 12}, IntegerCase{"1.9", 1},
                      IntegerCase{"abc", 0}, IntegerCase{"", 0}, IntegerCase{"- 5", 0}, IntegerCase{"+-5", 0},
                      IntegerCase{"2147483647", kMax}, IntegerCase{"-2147483648", kMin},
                      IntegerCase{"2147483648", kMax}, IntegerCase{"-2147483649", kMin},
                      IntegerCase{"99999999999999999999999", kMax}, IntegerCase{"-99999999999999999999", kMin}));

// A host application may switch to a locale with a decimal comma; the
// registry texts still use a point.
TEST(VentNumbers, IgnoreTheHostLocale) {
  // The name of a German locale differs between platforms, so several spellings are tried in turn.
  const char* names[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "German", "de-DE"};
  // Copied at once, because later setlocale calls may overwrite the string returned here.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool comma = false;
  for (const char* name : names) {
    // An accepted name is not enough: strtod must really read the comma as the decimal point, or
    // the checks below would prove nothing.
    if (std::setlocale(LC_ALL, name) && std::strtod("1,5", nullptr) == 1.5) {
      comma = true;
      break;
    }
  }
#ifndef _WIN32
  // Elsewhere than on Windows the locale may not be installed, so the test is skipped; on Windows
  // its absence is a failure. The locale is put back first, since a name may have been accepted
  // without bringing a comma.
  if (!comma) {
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma installed on this host";
  }
#endif
  ASSERT_TRUE(comma) << "no locale with a decimal comma";
  // A parser that followed the locale would give 1 here and 1.25 for the text with the comma, so
  // the two checks tell them apart.
  EXPECT_EQ(ParseVentFactor("1.25"), 1.25);
  EXPECT_EQ(ParseVentFactor("1,25"), 1.0);
  // The locale applies to the whole process and would otherwise leak into later tests. The checks
  // above are EXPECTs, so a failed one still gets here.
  std::setlocale(LC_ALL, saved.c_str());
}

// ---- building one model's list

using Values = std::map<std::string, std::string>;

// A missing name gives nullopt, but an empty text is passed on as it is, so leaving it out is up
// to BuildVentFactors.
FactorList Build(const Values& values) {
  return BuildVentFactors([&](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// The name ends up in the test's name, so it must be unique and consist of letters and digits.
struct BuildCase {
  const char* name;
  Values values;
  FactorList expected;
};

class BuildVentFactorsTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildVentFactorsTest, GivesThePointsHighestVolumeFirst) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(Build(c.values), c.expected);
}

// The expected lists follow from going up through 300, 400 and so on to 1200 with a running a of 1
// and l of 0; a point arises only where c is given. In "AWithoutCChangesOnlyLaterPoints", 400 gets
// a 1, 500 only sets a to 2.5, and 600 gets 2.5; the list is then given from the top down. A
// refused text such as "nan" keeps the running a, while "x" sets it to 0. "l400" lacks the blank
// and is ignored, so l stays 100.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildVentFactorsTest,
    ::testing::Values(
        BuildCase{"NoValues", {}, {}},
        BuildCase{"OnePoint", {{"a1000", "1.25"}, {"l 1000", "700"}, {"c1000", "2"}}, {{1.25, 2.0, 1000, 700}}},
        BuildCase{"ACarriesToLaterPoints",
                  {{"c300", "1"}, {"c1200", "3"}, {"a300", "0.9"}},
                  {{0.9, 3.0, 1200, 0}, {0.9, 1.0, 300, 0}}},
        BuildCase{"AWithoutCChangesOnlyLaterPoints",
                  {{"c400", "1"}, {"a500", "2.5"}, {"c600", "4"}},
                  {{2.5, 4.0, 600, 0}, {1.0, 1.0, 400, 0}}},
        BuildCase{"LCarriesAndNeedsTheBlank",
                  {{"l 300", "100"}, {"c300", "1"}, {"l400", "999"}, {"c400", "2"}},
                  {{1.0, 2.0, 400, 100}, {1.0, 1.0, 300, 100}}},
        BuildCase{"EmptyTextsAreNotGiven",
                  {{"a300", "2"}, {"c300", "1"}, {"a400", ""}, {"l 400", ""}, {"c400", "5"}, {"c500", ""}},
                  {{2.0, 5.0, 400, 0}, {2.0, 1.0, 300, 0}}},
        BuildCase{"UnsafeFactorsKeepTheRunningA",
                  {{"a300", "2"}, {"c300", "1"}, {"a400", "nan"}, {"c400", "1"}, {"a500", "inf"},
                   {"c500", "1"}, {"a600", "1e300"}, {"c600", "1"}},
                  {{2.0, 1.0, 600, 0}, {2.0, 1.0, 500, 0}, {2.0, 1.0, 400, 0}, {2.0, 1.0, 300, 0}}},
        BuildCase{"TextsThatAreNoNumbersGiveZero",
                  {{"a300", "x"}, {"l 300", "y"}, {"c300", "z"}},
                  {{0.0, 0.0, 300, 0}}},
        BuildCase{"OnlyTheTenPointsAreRead",
                  {{"c200", "1"}, {"c350", "1"}, {"c1300", "1"}, {"C300", "1"}, {"c0300", "1"}},
                  {}},
        BuildCase{"AllTenPoints",
                  {{"c300", "1"}, {"c400", "2"}, {"c500", "3"}, {"c600", "4"}, {"c700", "5"},
                   {"c800", "6"}, {"c900", "7"}, {"c1000", "8"}, {"c1100", "9"}, {"c1200", "10"}},
                  {{1, 10, 1200, 0}, {1, 9, 1100, 0}, {1, 8, 1000, 0}, {1, 7, 900, 0}, {1, 6, 800, 0},
                   {1, 5, 700, 0}, {1, 4, 600, 0}, {1, 3, 500, 0}, {1, 2, 400, 0}, {1, 1, 300, 0}}}),
    [](const ::testing::TestParamInfo<BuildCase>& param) { return param.param.name; });

}  // namespace
