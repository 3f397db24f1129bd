/*
 * Checks the cache of detection results and the list of serial ports against the real registry,
 * under keys the fixtures have emptied. The cache tests set or read values through the fixture as
 * well as through the functions under test, so a mistake shared by storing and reading would still
 * show. The port tests write the values themselves and compare the resulting list, order included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/DetectionRegistry.h"
#include "server/DetectionValues.h"
#include "tests/detection/RegistryFixtures.h"

namespace {

std::string Cached(uint32_t port, bool* found = nullptr) {
  char buffer[kPrevDetectionSize];
  // The filler makes a missing closing zero visible, and an empty result then proves that the call
  // wrote to the buffer.
  std::memset(buffer, 'x', sizeof buffer);
  bool ok = GetPrevDetectionValue(port, buffer);
  if (found) *found = ok;
  EXPECT_LT(strnlen(buffer, sizeof buffer), sizeof buffer) << "buffer always ends in a zero";
  return buffer;
}

TEST(PrevDetectionCache, StoresAndReadsBackPerPort) {
  ScopedPrevDetections cache;
  EXPECT_EQ(StorePrevDetectionValue("VORM", 31), ERROR_SUCCESS);
  EXPECT_EQ(StorePrevDetectionValue("TOLVA", 0), ERROR_SUCCESS);  // a manikin without a serial port
  EXPECT_EQ(cache.Read(31), "VORM");
  EXPECT_EQ(cache.Read(0), "TOLVA");
  bool found = false;
  EXPECT_EQ(Cached(31, &found), "VORM");
  EXPECT_TRUE(found);
  EXPECT_EQ(Cached(0), "TOLVA");

  // Only ever overwritten.
  EXPECT_EQ(StorePrevDetectionValue("NONE", 31), ERROR_SUCCESS);
  EXPECT_EQ(Cached(31), "NONE");
}

struct StoredCase {
  const char* what;
  DWORD type;
  std::string bytes;
  bool present;
  const char* text;
};

class PrevDetectionReadTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(PrevDetectionReadTest, ChecksTypeAndSize) {
  const StoredCase& c = GetParam();
  ScopedPrevDetections cache;
  // The bytes go in unconverted, so text cases must be spelled in UTF-16: "GARVEL" is (6 + 1) x 2
  // = 14 bytes. The explicit lengths in the table keep the embedded zeros, at which a plain
  // literal would be cut off.
  cache.SetRaw(L"COM32", c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
  bool found = true;
  EXPECT_EQ(Cached(32, &found), c.text) << c.what;
  EXPECT_EQ(found, c.present) << c.what;
}

const uint32_t kDword = 5;

// The limit lies between the second and third case: 19 characters are read whole, while 20 are
// refused rather than shortened. A refused value looks just like a missing one, false with an
// empty buffer, and so does a text that is only its closing zero.
INSTANTIATE_TEST_SUITE_P(
    Table, PrevDetectionReadTest,
    ::testing::Values(
        StoredCase{"text", REG_SZ, std::string("G\0A\0R\0V\0E\0L\0\0\0", 14), true, "GARVEL"},
        StoredCase{"19 characters", REG_SZ,
                   std::string("A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0P\0Q\0R\0S\0\0\0", 40), true,
                   "ABCDEFGHIJKLMNOPQRS"},
        StoredCase{"20 characters", REG_SZ,
                   std::string("A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0P\0Q\0R\0S\0T\0\0\0", 42), false, ""},
        StoredCase{"empty", REG_SZ, std::string("\0\0", 2), false, ""},
        StoredCase{"a number", REG_DWORD, std::string(reinterpret_cast<const char*>(&kDword), 4), false, ""},
        StoredCase{"bytes", REG_BINARY, std::string("VORM\0", 5), false, ""},
        StoredCase{"expandable text", REG_EXPAND_SZ, std::string("V\0O\0R\0M\0\0\0", 10), false, ""}));

TEST(PrevDetectionCache, MissingValueEmptiesTheBuffer) {
  ScopedPrevDetections cache;
  bool found = true;
  EXPECT_EQ(Cached(33, &found), "");
  EXPECT_FALSE(found);
}

TEST(SerialCommPorts, ListsThePortsOfTheRuleInValueOrder) {
  // Written in the order the registry lists them (Wine sorts value names, ignoring case).
  ScopedSerialComm serialComm;
  // Longer than the usual room for a name and for data: still examined whole.
  serialComm.SetText(std::wstring(L"\\Device\\") + std::wstring(300, L'L'), L"COM35" + std::wstring(300, L' '));
  serialComm.SetText(L"\\Device\\Parallel0", L"LPT1");
  serialComm.SetText(L"\\Device\\Serial0", L"COM34");
  serialComm.SetText(L"\\Device\\Serial1", L"COM1");
  // This gives port 5, not 7: the number comes from the data, which need not begin with COM.
  serialComm.SetText(L"COM7", L"XYZ5");
  DWORD number = 9;
  // Name and data both say 9, yet no 9 is expected, since the value is not text.
  serialComm.SetRaw(L"COM9", REG_DWORD, &number, sizeof number);
  serialComm.SetText(L"Winachsf0", L"COM3");

  // The 99 must be gone afterwards: the call replaces what the vector held and does not append.
  std::vector<uint32_t> ports = {99};
  EXPECT_TRUE(EnumerateSerialCommPorts(ports));
  EXPECT_EQ(ports, (std::vector<uint32_t>{35, 34, 1, 5}));
}

TEST(SerialCommPorts, EmptyKeyListsNothing) {
  ScopedSerialComm serialComm;
  std::vector<uint32_t> ports = {99};
  // A key without values still counts as success, with an empty list.
  EXPECT_TRUE(EnumerateSerialCommPorts(ports));
  EXPECT_TRUE(ports.empty());
}

}  // namespace
