// UFTP against a scripted device: the request records, status words, block
// split, list parsing, hostile replies and the device lock on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "links/Uftp.h"
#include "tests/support/Bytes.h"
#include "tests/support/Files.h"
#include "tests/usb/FakeKriUsb.h"

namespace {

using test_support::Bytes;
using test_support::Cat;

// Drives the UFTP functions against FakeKriUsb, which notes requests, reads, writes and lock depth
// and answers from queues or from its own small file store. The fixture opens a handle on a fresh
// fake for each test and checks the lock balance at the end. Tests either fill fake.files and let
// the fake serve them, or replace fake.onRequest to script replies, a status first and then the
// data. Bad handles and the opening itself are tested without the fixture, as they need their own
// setup.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Lowest byte first, the order of numbers in requests and replies: 0x20000 becomes 00 00 02 00.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The records the fake notes must equal these seven bytes whatever the request is.
const Bytes kRecord = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Members are destroyed in reverse order, so the handle goes before the fake it was opened on.
class UftpTest : public ::testing::Test {
 protected:
  // ServeFiles installs the handler that answers from fake.files; a test that assigns onRequest
  // replaces it. The call counter is zeroed last so that the calls made while opening don't count.
  void SetUp() override {
    fake.ServeFiles();
    handle.reset(UftpOpen(fake.Api(), fake.Device()));
    ASSERT_NE(handle, nullptr);
    fake.calls = 0;
  }
  // The lock is checked before UftpClose, because closing takes a lock of its own that the fake
  // counts separately.
  void TearDown() override {
    // Every path releases exactly what it took.
    EXPECT_EQ(fake.lockDepth, 0);
    EXPECT_EQ(fake.releasesWithoutHold, 0u);
    UftpClose(handle.get());
  }
  UftpHandle* h() { return handle.get(); }

  FakeKriUsb fake;
  std::unique_ptr<UftpHandle> handle;
  ScopedScratchDir scratch;
};

// A get is three requests: the size, the block size and the get itself. A put announces its block
// size first, then sends the file size in four bytes, the name's length and the name. For
// Scene.scn with 3 bytes that is 02, 03 00 00 00, 09 and the nine characters.
TEST_F(UftpTest, RequestRecordsAsTheDeviceReadsThem) {
  fake.files = {{"A.scn", Bytes{}}, {"B.KTL", Bytes{1, 2}}};
  WriteFile("Scene.scn", {7, 8, 9});
  struct Case {
    const char* what;
    std::function<void(UftpHandle*)> run;
    std::vector<Bytes> expected;
  };
  const Case cases[] = {
      {"list", [](UftpHandle* u) { std::vector<std::string> n; uint32_t c; UftpListFiles(u, &n, &c); }, {{0x04}}},
      {"size", [](UftpHandle* u) { uint32_t s; UftpGetFileSize(u, "B.KTL", &s); },
       {{0x03, 0x05, 'B', '.', 'K', 'T', 'L'}}},
      {"get", [](UftpHandle* u) { UftpGetFile(u, "b.out", "B.KTL"); },
       {{0x03, 0x05, 'B', '.', 'K', 'T', 'L'}, {0x05, 0x00, 0x00, 0x02, 0x00}, {0x01, 0x05, 'B', '.', 'K', 'T', 'L'}}},
      {"delete", [](UftpHandle* u) { UftpDeleteFile(u, "A.scn"); }, {{0x06, 0x05, 'A', '.', 's', 'c', 'n'}}},
      {"stream on", [](UftpHandle* u) { UftpSetStreamMode(u, 1); }, {{0x08, 0x01}}},
      {"stream off", [](UftpHandle* u) { UftpSetStreamMode(u, 0); }, {{0x08, 0x00}}},
      {"put", [](UftpHandle* u) { UftpPutFile(u, "Scene.scn"); },
       {{0x05, 0x00, 0x00, 0x02, 0x00}, Cat({{0x02, 0x03, 0x00, 0x00, 0x00, 0x09}, Text("Scene.scn")})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so the comparison sees the requests of this call alone.
    fake.requests.clear();
    fake.records.clear();
    c.run(h());
    EXPECT_EQ(fake.requests, c.expected);
    for (const Bytes& r : fake.records) EXPECT_EQ(r, kRecord);
  }
}

TEST_F(UftpTest, PutSendsTheFileNameOfAWindowsPath) {
  EXPECT_EQ(UftpFileNameOf("C:\\x\\Scene.scn"), "Scene.scn");
  EXPECT_EQ(UftpFileNameOf("Scene.scn"), "Scene.scn");
  EXPECT_EQ(UftpBuildRequest(UftpKind::Put, UftpFileNameOf("C:\\x\\Scene.scn"), 3),
            Cat({{0x02, 0x03, 0x00, 0x00, 0x00, 0x09}, Text("Scene.scn")}));
}

TEST_F(UftpTest, ListReplyGivesTheNamesInOrder) {
  fake.onRequest = [](FakeKriUsb& f, const Bytes&) {
    f.QueueStatus(0);
    // The header holds the byte count and then the entry count: 0x12 is 18, three entries of one
    // length byte and five characters.
    f.QueueIn({0x12, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
    f.QueueIn(Cat({{5}, Text("A.scn"), {5}, Text("B.KTL"), {5}, Text("C.scn")}));
  };
  std::vector<std::string> names;
  // Starts at a wrong value so that the 3 can only come from the call.
  uint32_t count = 99;
  ASSERT_EQ(UftpListFiles(h(), &names, &count), 1);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names, (std::vector<std::string>{"A.scn", "B.KTL", "C.scn"}));
  // The header is read with one call of 8 bytes, the entries with one more.
  EXPECT_EQ(fake.inReads, (std::vector<uint32_t>{8, 0x12}));
}

TEST_F(UftpTest, StatusBecomesTheModuleErrorWithItsText) {
  uint32_t size = 0;
  EXPECT_FALSE(UftpGetFileSize(h(), "missing.KTL", &size));
  // A failed size query sets the output to 0xFFFFFFFF, which keeps it apart from an empty file's
  // 0.
  EXPECT_EQ(size, 0xFFFFFFFFu);
  EXPECT_EQ(UftpGetLastError(h()), 0xEF001100u);
  // The text belongs to the caller and goes back through UftpFreeText.
  char* text = UftpGetErrorText(fake.Api(), UftpGetLastError(h()));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Specified file doesn't exist");
  UftpFreeText(text);
}

// A code with the module's 0xEF prefix but no entry, such as 0xEF00ABCD, gets the general text,
// while 0xE0000005 is answered by the library behind the API table. Texts are compared exactly,
// spelling included.
TEST_F(UftpTest, ErrorTextsOfTheModuleAndTheLibrary) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0xEF002100u, "Device memory allocation failure"},
      {0xEF003100u, "File count restriction error"},
      {0xEF004100u, "No enought free space"},
      {0xFFFFFFFFu, "Invalid UFTP handle"},
      {0xEF00ABCDu, "Unknown UFTP error"},
      {0xE0000005u, "fake library error"},
  };
  for (const auto& c : cases) {
    char* text = UftpGetErrorText(fake.Api(), c.first);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.second) << std::hex << c.first;
    UftpFreeText(text);
  }
}

TEST_F(UftpTest, ResetAndRetryThenStatusAndDataAsUsual) {
  fake.files = {{"B.KTL", Bytes{1, 2, 3, 4, 5}}};
  // One scripted result: the first request fails with it and the repeated one goes through.
  fake.requestResults = {KRIUSB_ERROR_RESET_AND_RETRY};
  uint32_t size = 0;
  ASSERT_TRUE(UftpGetFileSize(h(), "B.KTL", &size));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fake.resets, 1u);
  ASSERT_EQ(fake.requests.size(), 2u);
  // The retry must send the very same bytes after the reset.
  EXPECT_EQ(fake.requests[0], fake.requests[1]);
  EXPECT_EQ(UftpGetLastError(h()), 0u);
}

// Just the reset-and-retry code leads to a second attempt; another error ends the call at once and
// stays as the last error.
TEST_F(UftpTest, OtherRequestErrorsAreNotRetried) {
  fake.requestResults = {0xE0000101u};
  EXPECT_EQ(UftpSetStreamMode(h(), 1), 0);
  EXPECT_EQ(fake.resets, 0u);
  EXPECT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(UftpGetLastError(h()), 0xE0000101u);
}

TEST_F(UftpTest, BigFileMovesInBlocksBothWays) {
  Bytes big(0x30000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  fake.files = {{"Big.KTL", big}};
  ASSERT_EQ(UftpGetFile(h(), "big.out", "Big.KTL"), 1);
  // The first read of 4 bytes is the size reply. The 0x30000 bytes then come as one full block of
  // 0x20000 and a rest of 0x10000.
  EXPECT_EQ(fake.inReads, (std::vector<uint32_t>{4, 0x20000, 0x10000}));
  EXPECT_EQ(ReadWholeFile("big.out"), std::string(big.begin(), big.end()));

  WriteFile("Big.scn", big);
  ASSERT_TRUE(UftpPutFile(h(), "Big.scn"));
  EXPECT_EQ(fake.outWrites, (std::vector<uint32_t>{0x20000, 0x10000}));
  EXPECT_EQ(fake.written, big);
}

TEST_F(UftpTest, BlockSizeChangesTheSplit) {
  fake.files = {{"F", Bytes(10, 1)}};
  ASSERT_TRUE(UftpSetBlockSize(h(), 4));
  ASSERT_EQ(UftpGetFile(h(), "f.out", "F"), 1);
  // After the 4-byte size reply, 10 bytes in blocks of 4 are read as 4, 4 and 2.
  EXPECT_EQ(fake.inReads, (std::vector<uint32_t>{4, 4, 4, 2}));
  // Index 1 follows the size request, which shows that UftpSetBlockSize sent nothing itself; the
  // get tells the device the new size.
  EXPECT_EQ(fake.requests[1], (Bytes{0x05, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(UftpSetBlockSize(h(), 0));
  // A refused size of zero leaves the earlier value in place.
  EXPECT_EQ(h()->blockSize, 4u);
}

TEST_F(UftpTest, EmptyPutSendsSizeZeroAndNoData) {
  WriteFile("Empty.scn", {});
  ASSERT_TRUE(UftpPutFile(h(), "Empty.scn"));
  EXPECT_EQ(fake.requests.back(), Cat({{0x02, 0, 0, 0, 0, 9}, Text("Empty.scn")}));
  EXPECT_TRUE(fake.outWrites.empty());
}

// A size of zero ends the exchange after the size request, yet the local file must still be
// replaced: its three old bytes have to go.
TEST_F(UftpTest, EmptyGetMakesAnEmptyFileWithoutAGetRequest) {
  fake.files = {{"E.KTL", Bytes{}}};
  WriteFile("e.out", {1, 2, 3});
  ASSERT_EQ(UftpGetFile(h(), "e.out", "E.KTL"), 1);
  EXPECT_TRUE(FileExists("e.out"));
  EXPECT_EQ(ReadWholeFile("e.out"), "");
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0][0], 0x03);
}

TEST_F(UftpTest, FailedGetKeepsTheOldFileAndLeavesNoPartialOne) {
  fake.onRequest = [](FakeKriUsb& f, const Bytes& r) {
    f.QueueStatus(0);
    // The size reply promises 100 bytes but the get delivers 40, so the transfer breaks after data
    // has already arrived.
    if (r[0] == 0x03) f.QueueIn(U32(100));
    if (r[0] == 0x01) f.QueueIn(Bytes(40, 9));  // then the device stops
  };
  WriteFile("keep.KTL", {1, 2, 3});
  EXPECT_EQ(UftpGetFile(h(), "keep.KTL", "X.KTL"), 0);
  EXPECT_EQ(ReadWholeFile("keep.KTL"), std::string("\1\2\3"));
  EXPECT_FALSE(FileExists("keep.KTL.part"));
  EXPECT_EQ(UftpGetLastError(h()), UFTP_ERROR_SHORT_READ);
}

// A device that lies: every reply part comes short, or claims too much.
TEST_F(UftpTest, HostileRepliesFailWithTheModulesOwnErrors) {
  struct Case {
    const char* what;
    std::function<void(FakeKriUsb&, const Bytes&)> device;
    uint32_t error;
  };
  const Case cases[] = {
      {"short status", [](FakeKriUsb& f, const Bytes&) { f.QueueInterrupt({0}); }, UFTP_ERROR_SHORT_READ},
      {"short size",
       [](FakeKriUsb& f, const Bytes&) {
         f.QueueStatus(0);
         f.QueueIn({1, 0, 0});
       },
       UFTP_ERROR_SHORT_READ},
      {"huge size",
       [](FakeKriUsb& f, const Bytes&) {
         // A claim of 2147483647 bytes must be refused for its size, not end later as a short
         // read.
         f.QueueStatus(0);
         f.QueueIn(U32(0x7FFFFFFF));
       },
       UFTP_ERROR_FILE_TOO_LARGE},
      {"short block",
       [](FakeKriUsb& f, const Bytes& r) {
         f.QueueStatus(0);
         // The size reply promises 8 bytes and the block read then finds 3.
         f.QueueIn(r[0] == 0x03 ? U32(8) : Bytes{1, 2, 3});
       },
       UFTP_ERROR_SHORT_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.onRequest = c.device;
    // A call that fails early can leave replies queued, which the next case would otherwise read
    // as its own.
    fake.in.clear();
    fake.interrupt.clear();
    EXPECT_EQ(UftpGetFile(h(), "hostile.out", "H.KTL"), 0);
    EXPECT_EQ(UftpGetLastError(h()), c.error);
    EXPECT_FALSE(FileExists("hostile.out"));
    EXPECT_FALSE(FileExists("hostile.out.part"));
  }
}

// The byte count bounds the parsing and the entry count bounds the names. Four bytes with nine
// entries counted give the one name present; six bytes with one counted give "ab" and drop "cd".
// An entry of length 200 with one byte left ends the list, keeping "x". Zero bytes are valid just
// when zero entries are counted.
TEST_F(UftpTest, HostileListsAreBoundedAndParsedWithinTheirBytes) {
  struct Case {
    const char* what;
    Bytes header;
    Bytes entries;
    int result;
    uint32_t error;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"huge byte count", Cat({U32(0x7FFFFFF0), U32(0x10000000)}), {}, 0, UFTP_ERROR_LIST_TOO_LARGE, {}},
      {"short header", {0x12, 0, 0}, {}, 0, UFTP_ERROR_SHORT_READ, {}},
      {"short entries", Cat({U32(10), U32(1)}), {3, 'a', 'b'}, 0, UFTP_ERROR_SHORT_READ, {}},
      {"no bytes but entries", Cat({U32(0), U32(2)}), {}, 0, UFTP_ERROR_BAD_LIST, {}},
      {"no bytes no entries", Cat({U32(0), U32(0)}), {}, 1, 0, {}},
      {"fewer entries than counted", Cat({U32(4), U32(9)}), {3, 'a', '.', 'b'}, 1, 0, {"a.b"}},
      {"more entries than counted", Cat({U32(6), U32(1)}), {2, 'a', 'b', 2, 'c', 'd'}, 1, 0, {"ab"}},
      {"entry past the end", Cat({U32(4), U32(2)}), {1, 'x', 200, 'y'}, 1, 0, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.in.clear();
    fake.interrupt.clear();
    fake.onRequest = [&c](FakeKriUsb& f, const Bytes&) {
      f.QueueStatus(0);
      f.QueueIn(c.header);
      // Nothing is queued for a case without entries, so no empty transfer stands in for them.
      if (!c.entries.empty()) f.QueueIn(c.entries);
    };
    // The stale name and the 77 must be gone even after a failure, where names is empty and count
    // is 0.
    std::vector<std::string> names{"stale"};
    uint32_t count = 77;
    EXPECT_EQ(UftpListFiles(h(), &names, &count), c.result);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(count, c.names.size());
    if (c.result != 1) {
      EXPECT_EQ(UftpGetLastError(h()), c.error);
    }
  }
}

TEST_F(UftpTest, AFailedStatusReadKeepsTheLibrarysCode) {
  // The status read fails with a code and no bytes; that code must win over a short read error.
  fake.onRequest = [](FakeKriUsb& f, const Bytes&) { f.QueueInterrupt({}, 0xE0000005u); };
  EXPECT_EQ(UftpSetStreamMode(h(), 1), 0);
  // The release after the read leaves 0 as the thread's error; the handle
  // keeps the read's code.
  EXPECT_EQ(UftpGetLastError(h()), 0xE0000005u);
}

// With the lock refused, neither a request nor a release may follow. The release is checked in
// TearDown through releasesWithoutHold.
TEST_F(UftpTest, AFailedLockIsNotReleased) {
  fake.lockResult = 0xE0000001u;
  EXPECT_EQ(UftpSetStreamMode(h(), 1), 0);
  EXPECT_EQ(UftpGetLastError(h()), 0xE0000001u);
  std::vector<std::string> names;
  uint32_t count = 0;
  EXPECT_EQ(UftpListFiles(h(), &names, &count), 0);
  EXPECT_EQ(UftpGetFile(h(), "x.out", "X"), 0);
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(UftpTest, TheLockNestsAroundGetPutAndList) {
  int deepest = 0;
  fake.files = {{"N", Bytes{1}}};
  // The capture copies the file serving handler before the assignment replaces it, so the wrapper
  // can note the depth and pass the request on.
  fake.onRequest = [&deepest, inner = fake.onRequest](FakeKriUsb& f, const Bytes& r) {
    deepest = std::max(deepest, f.lockDepth);
    inner(f, r);
  };
  ASSERT_EQ(UftpGetFile(h(), "n.out", "N"), 1);
  // The get holds the lock around the whole transfer and its requests take it again, which makes
  // two levels.
  EXPECT_EQ(deepest, 2);
}

TEST_F(UftpTest, RefusedArgumentsMakeNoRequest) {
  // A name's length travels in one byte, so 256 characters cannot be expressed.
  const std::string tooLong(256, 'a');
  uint32_t size = 0;
  EXPECT_FALSE(UftpGetFileSize(h(), "", &size));
  EXPECT_FALSE(UftpGetFileSize(h(), tooLong, &size));
  EXPECT_FALSE(UftpDeleteFile(h(), ""));
  EXPECT_FALSE(UftpDeleteFile(h(), tooLong));
  EXPECT_EQ(UftpGetFile(h(), "x.out", tooLong), 0);
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(UftpGetLastError(h()), UFTP_ERROR_INVALID_ARGUMENT);
  // 255 characters still fit the length byte.
  UftpDeleteFile(h(), std::string(255, 'a'));
  // The result of the delete is ignored; what counts is that the request went out.
  EXPECT_EQ(fake.requests.size(), 1u);
}

TEST_F(UftpTest, LocalPathsThatNameNoFileAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call failed
    uint32_t error;
  };
  const Case cases[] = {
      {"get into no path", [&] { return UftpGetFile(h(), nullptr, "A.KTL") == 0; }, UFTP_ERROR_INVALID_ARGUMENT},
      {"get into an empty path", [&] { return UftpGetFile(h(), "", "A.KTL") == 0; }, UFTP_ERROR_INVALID_ARGUMENT},
      {"put of no path", [&] { return !UftpPutFile(h(), nullptr); }, UFTP_ERROR_INVALID_ARGUMENT},
      {"put of a missing file", [&] { return !UftpPutFile(h(), "Missing.scn"); }, UFTP_ERROR_LOCAL_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset directly in the handle so that an error from the case before cannot satisfy this one.
    h()->lastError = 0;
    EXPECT_TRUE(c.call());
    EXPECT_EQ(UftpGetLastError(h()), c.error);
    EXPECT_TRUE(fake.requests.empty());
  }
}

// UftpClose ends the use of a handle but does not free it: the unique_ptr still owns the memory,
// so a closed handle can be passed in again and must be recognised. Closing it a second time must
// do nothing.
TEST(UftpHandleTest, BadHandlesMakeNoDeviceCall) {
  FakeKriUsb fake;
  fake.ServeFiles();
  std::unique_ptr<UftpHandle> closed(UftpOpen(fake.Api(), fake.Device()));
  ASSERT_NE(closed, nullptr);
  UftpClose(closed.get());
  EXPECT_EQ(fake.closingLocks, 1u);
  EXPECT_EQ(fake.closedPipes, 3u);
  ScopedScratchDir scratch;
  for (UftpHandle* bad : {static_cast<UftpHandle*>(nullptr), closed.get()}) {
    // Zeroed for each handle, so the check at the end covers the whole series of calls.
    fake.calls = 0;
    uint32_t size = 0, count = 5;
    std::vector<std::string> names{"x"};
    EXPECT_FALSE(UftpGetFileSize(bad, "A", &size));
    EXPECT_EQ(size, 0xFFFFFFFFu);
    EXPECT_EQ(UftpGetFile(bad, "a.out", "A"), 0);
    EXPECT_FALSE(UftpPutFile(bad, "a.out"));
    EXPECT_EQ(UftpListFiles(bad, &names, &count), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(UftpDeleteFile(bad, "A"));
    // The two setters that return an int report a bad handle as -1, apart from the 0 of a failed
    // request; get and list return 0 for both.
    EXPECT_EQ(UftpSetStreamMode(bad, 1), -1);
    EXPECT_EQ(UftpSetDeviceBlockSize(bad, 64), -1);
    EXPECT_FALSE(UftpSetBlockSize(bad, 64));
    EXPECT_EQ(UftpGetLastError(bad), 0xFFFFFFFFu);
    UftpClose(bad);
    EXPECT_EQ(fake.calls, 0u);
    EXPECT_FALSE(FileExists("a.out"));
  }
}

TEST(UftpOpenTest, FindsTheVendorInterfaceAndConfiguresTheDevice) {
  FakeKriUsb fake;
  // The device starts unconfigured, so opening has to set a configuration, exactly once.
  fake.configuration = 0;
  std::unique_ptr<UftpHandle> h(UftpOpen(fake.Api(), fake.Device()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fake.setConfigurations, 1u);
  // The fake's pipe handles carry the endpoint address as their value, which shows that each pipe
  // was matched to the right endpoint.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->inPipe), kFakeInEndpoint);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->outPipe), kFakeOutEndpoint);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->interruptPipe), kFakeInterruptEndpoint);
  EXPECT_EQ(h->blockSize, 0x20000u);
  EXPECT_EQ(h->tag, 108u);
  UftpClose(h.get());
}

TEST(UftpOpenTest, RefusesInterfacesOfTheWrongShape) {
  struct Case {
    const char* what;
    std::size_t offset;
    uint8_t value;
    uint32_t pipesLeftOpen;
  };
  // Offsets into the standard configuration.
  const Case cases[] = {
      {"subclass not vendor", 15, 0x06, 0},
      {"class not 8", 14, 0x03, 0},
      {"two endpoints", 13, 0x02, 0},
      {"second bulk IN", 27, 0x82, 0},
      {"isochronous endpoint", 35, 0x01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKriUsb fake;
    // Configuration and interface descriptors take 9 bytes each, so the interface starts at 9,
    // with its endpoint count at 13, class at 14 and subclass at 15. Endpoints of 7 bytes follow
    // from 18: the second one's address is at 27 and the third one's attributes are at 35.
    fake.configDescriptor[c.offset] = c.value;
    std::unique_ptr<UftpHandle> h(UftpOpen(fake.Api(), fake.Device()));
    EXPECT_EQ(h, nullptr);
    // A refused open must close whatever pipes it had opened on the way.
    EXPECT_EQ(fake.openPipes - fake.closedPipes, c.pipesLeftOpen);
  }
}

}  // namespace
