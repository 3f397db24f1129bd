// The announcements of network manikins as bytes: what one datagram says,
// how the records of a search are ordered and merged, what the trace shows
// of a datagram's texts, and which heard manikin the application's texts
// and port select.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/nordak/NetworkAnnouncement.h"

namespace {
using namespace nordak;
using Bytes = std::vector<uint8_t>;

// Builds the bytes of one announcement. The vector has at least kAnnounceMinLength bytes while the
// fields are written, and only the last step cuts or keeps it at the requested size; cutting first
// would put the field writes past the end for a size such as 17. The id may have at most
// kAnnounceIdLength bytes, as the copy has no bound of its own.
Bytes Datagram(uint16_t port, uint8_t flags, const std::string& id, std::size_t size = kAnnounceBufferSize) {
  Bytes d(std::max(size, kAnnounceMinLength), 0xA5);  // what is not read is not zero either
  d[kAnnounceListenPortAt] = static_cast<uint8_t>(port >> 8);
  d[kAnnounceListenPortAt + 1] = static_cast<uint8_t>(port);
  d[kAnnounceFlagsAt] = flags;
  // The id field is zeroed over the 0xA5 filler, so a short id is followed by zero bytes up to the
  // field's end.
  std::fill(d.begin() + kAnnounceIdAt, d.begin() + kAnnounceIdAt + kAnnounceIdLength, 0);
  std::copy(id.begin(), id.end(), d.begin() + kAnnounceIdAt);
  d.resize(size);
  return d;
}

// A record as decoding would leave it, with the id padded by zero bytes to its full length: "ID"
// gets 30 of them. An id longer than kAnnounceIdLength would make the unsigned subtraction wrap.
NetworkedManikinInfo Heard(const std::string& address, uint16_t port, const std::string& id = "ID",
                           bool busy = false) {
  NetworkedManikinInfo info;
  info.ipAddress = address;
  info.listenPort = port;
  info.id = id + std::string(kAnnounceIdLength - id.size(), '\0');
  info.hasConnection = busy;
  return info;
}

TEST(Announcement, FieldsOfOneDatagram) {
  struct Case {
    const char* name;
    uint8_t portHigh, portLow, flags;
    uint16_t port;
    bool hasConnection;
  };
  // The port is high byte times 256 plus low byte: 0x07 and 0xD1 give 7 * 256 + 209 = 2001. 0xBF
  // is every bit but 0x40, so it must read as no connection.
  const Case cases[] = {
      {"port 07 D1 is 2001", 0x07, 0xD1, 0x00, 2001, false},
      {"high byte first", 0xD1, 0x07, 0x00, 0xD107, false},
      {"flag 0x40 is a connection", 0x07, 0xD0, 0x40, 2000, true},
      {"the other bits are not", 0x07, 0xD0, 0xBF, 2000, false},
      {"all bits", 0xFF, 0xFF, 0xFF, 65535, true},
  };
  for (const Case& c : cases) {
    // The port bytes are written straight from the table afterwards, so the expected byte order
    // does not rest on the helper's own shift.
    Bytes d = Datagram(0, c.flags, "MANIKIN");
    d[kAnnounceListenPortAt] = c.portHigh;
    d[kAnnounceListenPortAt + 1] = c.portLow;
    NetworkedManikinInfo info;
    ASSERT_TRUE(DecodeAnnouncement(d.data(), d.size(), "10.0.0.7", &info)) << c.name;
    EXPECT_EQ(info.listenPort, c.port) << c.name;
    EXPECT_EQ(info.hasConnection, c.hasConnection) << c.name;
    EXPECT_EQ(info.ipAddress, "10.0.0.7") << c.name;
  }
}

TEST(Announcement, TheIdIsThe32BytesWholeZerosKept) {
  const Bytes d = Datagram(2001, 0, "ABCDEFGHIJ");  // 10 characters, 22 zeros
  NetworkedManikinInfo info;
  ASSERT_TRUE(DecodeAnnouncement(d.data(), d.size(), "127.0.0.10", &info));
  EXPECT_EQ(info.id.size(), kAnnounceIdLength);
  // This comparison ends at the first zero byte; the one against the padded string below covers
  // all 32.
  EXPECT_STREQ(info.id.c_str(), "ABCDEFGHIJ");
  EXPECT_EQ(IdText(info), "ABCDEFGHIJ");
  EXPECT_EQ(info.id, std::string("ABCDEFGHIJ") + std::string(22, '\0'));

  // The explicit length 5 carries the zero byte into the string; built from the literal alone it
  // would end after "AB".
  const Bytes inner = Datagram(2001, 0, std::string("AB\0CD", 5));
  ASSERT_TRUE(DecodeAnnouncement(inner.data(), inner.size(), "127.0.0.10", &info));
  EXPECT_EQ(info.id.size(), kAnnounceIdLength);
  EXPECT_EQ(info.id.substr(0, 5), std::string("AB\0CD", 5)) << "zero bytes inside are kept";
  EXPECT_EQ(IdText(info), "AB");
}

TEST(Announcement, OnlyDatagramsThatCarryEveryFieldAndFitTheBuffer) {
  // Both limits are inclusive: 92 and 128 are read, while their neighbours 91 and 129 are not.
  const struct {
    std::size_t size;
    bool read;
  } cases[] = {{0, false}, {17, false}, {91, false}, {92, true}, {100, true}, {128, true}, {129, false}, {200, false}};
  for (const auto& c : cases) {
    const Bytes d = Datagram(2000, 0x40, "X", c.size);
    // Filled beforehand, so that a refused datagram can be seen to leave the caller's address as
    // it was.
    NetworkedManikinInfo info = Heard("untouched", 1);
    EXPECT_EQ(DecodeAnnouncement(d.data(), d.size(), "127.0.0.9", &info), c.read) << c.size;
    if (!c.read) {
      EXPECT_EQ(info.ipAddress, "untouched") << c.size;
    }
  }
  NetworkedManikinInfo info;
  // 128 is a length that is accepted with real data, so only the null pointer can cause the
  // refusal.
  EXPECT_FALSE(DecodeAnnouncement(nullptr, 128, "127.0.0.9", &info));
}

TEST(Announcement, RecordsOrderByAddressTextThenPort) {
  std::set<NetworkedManikinInfo> set;
  InsertNetworkedManikin(set, Heard("192.168.1.10", 2001));
  InsertNetworkedManikin(set, Heard("192.168.1.9", 2000));
  InsertNetworkedManikin(set, Heard("192.168.1.10", 2000));
  InsertNetworkedManikin(set, Heard("192.168.1.1", 2002));  // a prefix of .10 comes first
  std::vector<std::pair<std::string, uint16_t>> order;
  for (const auto& r : set) order.emplace_back(r.ipAddress, r.listenPort);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, uint16_t>>{
                       {"192.168.1.1", 2002}, {"192.168.1.10", 2000}, {"192.168.1.10", 2001}, {"192.168.1.9", 2000}}));
}

TEST(Announcement, RepeatsMakeOneRecordTheFirstHeardKept) {
  std::set<NetworkedManikinInfo> set;
  InsertNetworkedManikin(set, Heard("127.0.0.10", 2001, "FIRST", false));
  // The repeats differ in id and busy flag, which shows that neither makes a record distinct and
  // that a later announcement does not update the one already held.
  for (int i = 0; i < 4; ++i) InsertNetworkedManikin(set, Heard("127.0.0.10", 2001, "LATER", true));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(IdText(*set.begin()), "FIRST");
  EXPECT_FALSE(set.begin()->hasConnection);
}

TEST(Announcement, TraceLine) {
  const Bytes d = Datagram(2001, 0x40, "SIM-7");
  NetworkedManikinInfo info;
  ASSERT_TRUE(DecodeAnnouncement(d.data(), d.size(), "127.0.0.10", &info));
  // 40123 is the port handed in by the caller, while 2001 is the listening port decoded from the
  // datagram.
  EXPECT_EQ(AnnouncementTrace(info, 40123, d.data(), d.size()),
            "Message received from 127.0.0.10 (SIM-7) on port 40123: SIM-7\n listening on port 2001\n"
            "Has connection: true\n");
}

TEST(Announcement, TraceShowsThePeersTextsEscapedAndStopsAtTheDatagramsEnd) {
  // An id without a zero byte in a datagram that ends with it.
  const std::string full(kAnnounceIdLength, 'Z');
  Bytes d = Datagram(2000, 0, full, kAnnounceMinLength);
  NetworkedManikinInfo info;
  ASSERT_TRUE(DecodeAnnouncement(d.data(), d.size(), "127.0.0.9", &info));
  std::string line = AnnouncementTrace(info, 1, d.data(), d.size());
  EXPECT_NE(line.find("(" + full + ") on port 1: " + full + "\n"), std::string::npos) << line;

  // Line ends and other control bytes would write lines of their own.
  d = Datagram(2000, 0, "A\nassert: forged\r\x01\\");
  ASSERT_TRUE(DecodeAnnouncement(d.data(), d.size(), "127.0.0.9", &info));
  line = AnnouncementTrace(info, 1, d.data(), d.size());
  // The backslash is escaped too, as \x5C, so an id that spells out "\x0A" cannot pass for an
  // escaped line end.
  EXPECT_NE(line.find("(A\\x0Aassert: forged\\x0D\\x01\\x5C)"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 3) << "only the line's own line ends";
  EXPECT_EQ(line.find('\r'), std::string::npos);
  // 0x7F is escaped although it lies above the printable start, and the text ends at the zero byte
  // even though the length of 9 reaches beyond it.
  EXPECT_EQ(TraceableText("\x7F" "ok\0hidden", 9), "\\x7Fok");
}

TEST(Announcement, WhichHeardManikinTheApplicationsTextsSelect) {
  // In set order these are GAMMA-3 (.10, 2000), ALPHA-1 (.10, 2001) and BETA-2 (.9, 2000). The
  // insertion order differs, so the cases show that "first" means first in the set.
  std::set<NetworkedManikinInfo> heard;
  InsertNetworkedManikin(heard, Heard("192.168.1.10", 2001, "ALPHA-1"));
  InsertNetworkedManikin(heard, Heard("192.168.1.9", 2000, "BETA-2"));
  InsertNetworkedManikin(heard, Heard("192.168.1.10", 2000, "GAMMA-3"));
  struct Case {
    const char* name;
    std::string id, address;
    int32_t port;
    const char* selected;  // id text, null for none
  };
  // The low 16 bits of 65536 + 2001 = 67537 are 2001, and those of 2000 - 65536 = -63536 are 2000.
  // The last case matches only because Heard pads the ids: "ALPHA-1" is followed by a zero byte.
  const Case cases[] = {
      {"empty texts: the first with the port", "", "", 2000, "GAMMA-3"},
      {"an address prefix matches the longer address", "", "192.168.1.1", 2001, "ALPHA-1"},
      {"a part of the id", "TA-", "", 2000, "BETA-2"},
      {"a port beyond 16 bits counts by its low 16", "", "", 65536 + 2001, "ALPHA-1"},
      {"a negative port too", "", "", 2000 - 65536, "GAMMA-3"},
      {"case-sensitive", "alpha", "", 2001, nullptr},
      {"no such port", "", "", 2002, nullptr},
      {"address and port of different records", "", "192.168.1.9", 2001, nullptr},
      {"the zero bytes after the id are part of it", std::string("1\0", 2), "", 2001, "ALPHA-1"},
  };
  for (const Case& c : cases) {
    const NetworkedManikinInfo* found = FindAnnouncedManikin(heard, c.id, c.address, c.port);
    if (!c.selected) {
      EXPECT_EQ(found, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(IdText(*found), c.selected) << c.name;
  }

  // Allowing the same manikin twice leaves one record.
  std::set<NetworkedManikinInfo> allowed;
  // The result is dereferenced unchecked, which holds because heard has records on port 2000; both
  // turns select GAMMA-3.
  for (int i = 0; i < 2; ++i) InsertNetworkedManikin(allowed, *FindAnnouncedManikin(heard, "", "", 2000));
  EXPECT_EQ(allowed.size(), 1u);
}

}  // namespace
