/*
 * Runs ManikinTables against the real registry, under the current user and the default profile.
 * ScopedVentKey creates a model's key, fills it and cleans up at the end of its scope. The tests
 * write their values before they construct a ManikinTables or call Reload, because the lists
 * change only on a load, and then compare whole lists through Adult and Baby.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/faldric/ManikinTables.h"
#include "platform/RegKey.h"
#include "tests/tables/FactorPrinting.h"

namespace {

const std::string kUserKey = "Software\\Vantrel Medical\\Manikins\\";
// Built from kUserKey, which must stay defined above it: strings in one file are initialised in
// order of definition.
const std::string kDefaultProfileKey = ".Default\\" + kUserKey;
const std::string kVentFactors = "\\ventfactors";

// One model's ventfactors key, made for the test. Every key of the path that
// the test created is removed again, deepest first; keys that existed before
// are left alone.
class ScopedVentKey {
 public:
  ScopedVentKey(HKEY root, const std::string& base, const char* model) : _root(root) {
    const std::string path = base + model + kVentFactors;
    RegDeleteTreeA(_root, path.c_str());  // left by an interrupted run
    size_t at = 0;
    for (;;) {
      // Walks the path one component further per round, so that each prefix is created by its own
      // call and its disposition tells whether the test made it. Without another backslash, at is
      // npos and part is the whole path, which ends the loop.
      at = path.find('\\', at + 1);
      const std::string part = path.substr(0, at);
      RegKey key;
      DWORD disposition = 0;
      EXPECT_EQ(RegCreateKeyExA(_root, part.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), &disposition),
                ERROR_SUCCESS)
          << part;
      if (disposition == REG_CREATED_NEW_KEY) _created.push_back(part);
      if (at == std::string::npos) break;
    }
    // A non-empty path marks the key as present; Remove relies on that.
    _path = path;
  }
  ~ScopedVentKey() { Remove(); }
  ScopedVentKey(const ScopedVentKey&) = delete;
  ScopedVentKey& operator=(const ScopedVentKey&) = delete;

  // The size is in bytes and stored as given, so a caller can leave out the terminating zero or
  // pair a type with unfitting data.
  void Set(const std::string& name, DWORD type, const void* data, DWORD size) {
    RegKey key;
    ASSERT_TRUE(key.Open(_root, _path, KEY_SET_VALUE));
    EXPECT_EQ(RegSetValueExA(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void SetText(const std::string& name, const std::string& text) {
    // The extra byte is the terminating zero, which belongs to the data of a REG_SZ value.
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }

  // Leaves everyone, the owner included, only read access to the key.
  void MakeReadOnly() { SetDacl(KEY_READ); }

  // Clears the path at the end, so a second call does nothing.
  void Remove() {
    if (_path.empty()) return;
    SetDacl(0);  // a null DACL again, so the key can be deleted
    EXPECT_EQ(RegDeleteTreeA(_root, _path.c_str()), ERROR_SUCCESS);
    // RegDeleteKeyA refuses a key that still has subkeys, so children go first. Results are not
    // checked: the deepest key is already gone with the tree, and a parent that gained other
    // subkeys stays.
    for (auto it = _created.rbegin(); it != _created.rend(); ++it) RegDeleteKeyA(_root, it->c_str());
    _path.clear();
  }

 private:
  // access 0: no DACL (full access for all).
  void SetDacl(DWORD access) {
    RegKey key;
    // An object's owner may rewrite its DACL even when that grants only reading, so the owner can
    // still open the key here after MakeReadOnly.
    ASSERT_TRUE(key.Open(_root, _path, WRITE_DAC));
    PACL acl = nullptr;
    EXPLICIT_ACCESS_A entry = {};
    if (access) {
      // A writable array, because the function takes a non-const string.
      char everyone[] = "EVERYONE";
      BuildExplicitAccessWithNameA(&entry, everyone, access, SET_ACCESS, NO_INHERITANCE);
      ASSERT_EQ(SetEntriesInAclA(1, &entry, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    }
    EXPECT_EQ(SetSecurityInfo(key.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    // SetEntriesInAclA allocates the list, and the caller has to release it with LocalFree.
    if (acl) LocalFree(acl);
  }

  HKEY _root;
  std::string _path;
  std::vector<std::string> _created;
};

// Returns a copy, so a list taken before a Reload does not change with it.
FactorList Adult(const ManikinTables& tables) {
  return tables.WithFactors(ManikinTables::Model::Adult, [](const FactorList& list) { return list; });
}
FactorList Baby(const ManikinTables& tables) {
  return tables.WithFactors(ManikinTables::Model::Baby, [](const FactorList& list) { return list; });
}

// One key with its texts and the lists expected from it. Both models' lists are given, so a value
// that lands in the wrong one fails as well. The name becomes part of the test's name and has to
// be unique, with letters and digits only.
struct RootCase {
  const char* name;
  HKEY root;
  const std::string* base;
  const char* model;
  std::vector<std::pair<std::string, std::string>> values;
  FactorList adult;
  FactorList baby;
};

class ReadsEitherRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(ReadsEitherRoot, IntoTheModelsList) {
  const RootCase& c = GetParam();
  // Must come before the tables, whose constructor does the first load.
  ScopedVentKey key(c.root, *c.base, c.model);
  for (const auto& [name, text] : c.values) key.SetText(name, text);
  ManikinTables tables;
  EXPECT_EQ(Adult(tables), c.adult);
  EXPECT_EQ(Baby(tables), c.baby);
}

// DOVREL feeds the adult list and PIKKAN the baby list. In the second case the a of 300 also
// applies to 1200, which has none of its own, and the higher volume comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsEitherRoot,
    ::testing::Values(RootCase{"CurrentUserAdult",
                               HKEY_CURRENT_USER,
                               &kUserKey,
                               "DOVREL",
                               {{"a1000", "1.25"}, {"l 1000", "700"}, {"c1000", "2"}},
                               {{1.25, 2.0, 1000, 700}},
                               {}},
                      RootCase{"DefaultProfileBaby",
                               HKEY_USERS,
                               &kDefaultProfileKey,
                               "PIKKAN",
                               {{"c300", "1"}, {"c1200", "3"}, {"a300", "0.9"}},
                               {},
                               {{0.9, 3.0, 1200, 0}, {0.9, 1.0, 300, 0}}}),
    [](const ::testing::TestParamInfo<RootCase>& param) { return param.param.name; });

// The two keys hold different volumes, so the result shows which was read: first 600 alone, not
// merged with 500, then 500 alone once the profile's key is read-only. Creating the profile key
// needs an account with full access below HKEY_USERS.
TEST(ManikinTablesRegistry, TheDefaultProfileWinsOnlyWhenItCanBeOpenedWithFullAccess) {
  ScopedVentKey user(HKEY_CURRENT_USER, kUserKey, "DOVREL");
  ScopedVentKey profile(HKEY_USERS, kDefaultProfileKey, "DOVREL");
  user.SetText("c500", "1");
  profile.SetText("c600", "2");
  {
    ManikinTables tables;
    EXPECT_EQ(Adult(tables), (FactorList{{1.0, 2.0, 600, 0}}));
  }
  profile.MakeReadOnly();
  ManikinTables tables;
  EXPECT_EQ(Adult(tables), (FactorList{{1.0, 1.0, 500, 0}}));
}

// Relies on neither model having a ventfactors key in the registry of the machine that runs it.
TEST(ManikinTablesRegistry, MissingKeysGiveEmptyLists) {
  ManikinTables tables;
  EXPECT_TRUE(Adult(tables).empty());
  EXPECT_TRUE(Baby(tables).empty());
}

TEST(ManikinTablesRegistry, MalformedValuesAreReadSafely) {
  ScopedVentKey key(HKEY_CURRENT_USER, kUserKey, "PIKKAN");
  const DWORD number = 7;
  key.Set("c300", REG_DWORD, &number, sizeof number);  // not a string: as if missing
  key.Set("a400", REG_SZ, "1.57", 3);                  // no terminating zero: "1.5"
  key.SetText("c400", "1");
  key.SetText("a500", "2" + std::string(300, '0'));    // longer than any number: as if missing
  key.SetText("c500", "2");
  // The size includes the terminating zero, so the type alone is what rules this value out.
  key.Set("l 600", REG_BINARY, "500", 4);              // not a string
  key.SetText("a600", "");                             // empty: as if missing
  key.SetText("c600", "abc");                          // no number: 0
  key.SetText("a700", "nan");                          // never scales a volume
  key.SetText("c700", "3");
  key.SetText("a800", "1e300");
  key.SetText("c800", "4");
  ManikinTables tables;
  // 300 is missing because its c was no string. The a of 400 carries through to 800, since none of
  // the later a values is usable, whereas the unreadable c600 still makes a point with 0.
  EXPECT_EQ(Baby(tables), (FactorList{{1.5, 4.0, 800, 0},
                                      {1.5, 3.0, 700, 0},
                                      {1.5, 0.0, 600, 0},
                                      {1.5, 2.0, 500, 0},
                                      {1.5, 1.0, 400, 0}}));
}

TEST(ManikinTablesRegistry, ReloadTakesUpAChange) {
  // Held by pointer so that the key can be deleted in the middle of the test.
  auto key = std::make_unique<ScopedVentKey>(HKEY_CURRENT_USER, kUserKey, "DOVREL");
  key->SetText("c1000", "2");
  ManikinTables tables;
  ASSERT_EQ(Adult(tables), (FactorList{{1.0, 2.0, 1000, 0}}));

  key->SetText("c1000", "3");
  key->SetText("a300", "1.1");
  key->SetText("c300", "5");
  EXPECT_EQ(Adult(tables), (FactorList{{1.0, 2.0, 1000, 0}})) << "lists change only on a load";
  tables.Reload();
  // The new a300 also changes the point at 1000, which has no a of its own and took 1.0 before.
  EXPECT_EQ(Adult(tables), (FactorList{{1.1, 3.0, 1000, 0}, {1.1, 5.0, 300, 0}}));

  // Deletes the key; the next load must then empty the list, not keep the old points.
  key.reset();
  tables.Reload();
  EXPECT_TRUE(Adult(tables).empty());
}

TEST(ManikinTablesRegistry, TheModuleInstanceReloadsToo) {
  {
    ScopedVentKey key(HKEY_CURRENT_USER, kUserKey, "PIKKAN");
    key.SetText("c700", "9");
    gManikinTables.Reload();
    EXPECT_EQ(Baby(gManikinTables), (FactorList{{1.0, 9.0, 700, 0}}));
  }
  // The instance is global, so this load, made after the key is gone, also keeps the point from
  // reaching later tests.
  gManikinTables.Reload();
  EXPECT_TRUE(Baby(gManikinTables).empty());
}

}  // namespace
