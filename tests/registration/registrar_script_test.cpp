// The registrar script parser: the module's own script, and scripts that
// must be refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/RegistrarScript.h"
#include "tests/support/Files.h"

namespace {

using registrar::Key;
using registrar::KeyMode;
using registrar::Value;

// Searches one level only, with an exact match on the name, so nested keys are reached by calling
// it again on subkeys. The pointer leads into the vector and is good only as long as the script is
// kept unchanged; an absent name gives null.
const Key* Find(const std::vector<Key>& keys, const std::string& name) {
  for (const Key& key : keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::string DefaultText(const Key* key) {
  return key && key->defaultValue ? key->defaultValue->text : "<none>";
}

// The path holds spaces and an apostrophe, the script's own quote character. It has to come out
// whole where the script puts %MODULE% in quotes, so the inserted text must not be parsed as
// script.
const registrar::Replacements kModule{{"MODULE", "C:\\Program Files\\O'Brien\\Orlenspire2.dll"}};

TEST(RegistrarScript, TheModulesScriptWritesTheFactoryKeys) {
  // The script is read from the source tree, so the test needs ORL_SOURCE_DIR to be set and fails
  // without it.
  const char* source = std::getenv("ORL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string text = ReadWholeFile(std::string(source) + "/resources/Orlenspire2.rgs");
  ASSERT_FALSE(text.empty());
  std::string error;
  auto script = registrar::Parse(text, kModule, &error);
  ASSERT_TRUE(script) << error;
  ASSERT_EQ(script->roots.size(), 1u);
  EXPECT_EQ(script->roots[0].root, registrar::Root::ClassesRoot);
  const auto& keys = script->roots[0].keys;
  const char* clsid = "{96ADB0D7-F265-4421-B2D1-66AD182EDD91}";

  const Key* versioned = Find(keys, "Orlenspire2.ManikinFactory.1");
  EXPECT_EQ(DefaultText(versioned), "ManikinFactory Class");
  ASSERT_TRUE(versioned);
  EXPECT_EQ(DefaultText(Find(versioned->subkeys, "CLSID")), clsid);

  const Key* progId = Find(keys, "Orlenspire2.ManikinFactory");
  ASSERT_TRUE(progId);
  EXPECT_EQ(progId->mode, KeyMode::Normal);
  EXPECT_EQ(DefaultText(Find(progId->subkeys, "CLSID")), clsid);
  EXPECT_EQ(DefaultText(Find(progId->subkeys, "CurVer")), "Orlenspire2.ManikinFactory.1");

  const Key* classes = Find(keys, "CLSID");
  ASSERT_TRUE(classes);
  // CLSID is shared by all registered COM classes. NoRemove keeps it in place when this module is
  // unregistered.
  EXPECT_EQ(classes->mode, KeyMode::NoRemove);
  const Key* factory = Find(classes->subkeys, clsid);
  ASSERT_TRUE(factory);
  // The key below belongs to this class alone, so it may be removed with everything in it before
  // it is written anew.
  EXPECT_EQ(factory->mode, KeyMode::ForceRemove);
  EXPECT_EQ(DefaultText(factory), "ManikinFactory Class");
  EXPECT_EQ(DefaultText(Find(factory->subkeys, "ProgID")), "Orlenspire2.ManikinFactory.1");
  EXPECT_EQ(DefaultText(Find(factory->subkeys, "VersionIndependentProgID")), "Orlenspire2.ManikinFactory");
  const Key* programmable = Find(factory->subkeys, "Programmable");
  ASSERT_TRUE(programmable);
  EXPECT_EQ(programmable->mode, KeyMode::ForceRemove);
  // This key counts by being there and carries no default value.
  EXPECT_FALSE(programmable->defaultValue);
  const Key* server = Find(factory->subkeys, "InprocServer32");
  ASSERT_TRUE(server);
  EXPECT_EQ(DefaultText(server), kModule.at("MODULE"));
  // The default value is kept apart from the named ones, so ThreadingModel is the only entry here.
  ASSERT_EQ(server->values.size(), 1u);
  EXPECT_EQ(server->values[0].first, "ThreadingModel");
  EXPECT_EQ(server->values[0].second.text, "Apartment");
  EXPECT_EQ(DefaultText(Find(factory->subkeys, "TypeLib")), "{96DABC5A-9A2F-4006-B7FA-D075AAC6F687}");
}

TEST(RegistrarScript, ReadsQuotesDwordsRootsAndPercentSigns) {
  std::string error;
  // A doubled quote inside quotes stands for one quote, %% for one percent sign, and 0x10 is read
  // as hexadecimal 16. The roots appear once in short and once in long form, and the line break
  // counts as a mere space.
  auto script = registrar::Parse(
      "HKLM { Delete Old\n 'A ''quoted'' name' = s '%MODULE%' { val Count = d 0x10 val '100%%' = s '' } }"
      " HKEY_CURRENT_USER { K }",
      kModule, &error);
  ASSERT_TRUE(script) << error;
  ASSERT_EQ(script->roots.size(), 2u);
  EXPECT_EQ(script->roots[0].root, registrar::Root::LocalMachine);
  EXPECT_EQ(script->roots[1].root, registrar::Root::CurrentUser);
  const auto& keys = script->roots[0].keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "Old");
  EXPECT_EQ(keys[0].mode, KeyMode::Delete);
  EXPECT_EQ(keys[1].name, "A 'quoted' name");
  EXPECT_EQ(DefaultText(&keys[1]), kModule.at("MODULE"));
  ASSERT_EQ(keys[1].values.size(), 2u);
  EXPECT_EQ(keys[1].values[0].second.type, Value::Type::Dword);
  EXPECT_EQ(keys[1].values[0].second.number, 16u);
  // Escapes are resolved in value names as well as in value texts.
  EXPECT_EQ(keys[1].values[1].first, "100%");
}

struct BadScript {
  const char* text;
  const char* fault;  // part of the error message
};

class RegistrarScriptFaults : public ::testing::TestWithParam<BadScript> {};

TEST_P(RegistrarScriptFaults, AreRefused) {
  std::string error;
  auto script = registrar::Parse(GetParam().text, kModule, &error);
  // A faulty script must give no result at all, not the part read before the fault, so that
  // nothing of it can be written.
  EXPECT_FALSE(script);
  EXPECT_NE(error.find(GetParam().fault), std::string::npos) << error;
}

// 4294967296 is 2 to the power of 32, one more than 32 bits can hold; 12x must not pass as 12, and
// a sign is refused. '%MODULE' uses a known name, so only the missing second percent sign can be
// at fault. The scripts that break off early must name what was left open, such as key A.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrarScriptFaults,
    ::testing::Values(BadScript{"HKXX { A }", "a root key"},
                      BadScript{"HKCR { A = s 'open }", "unterminated text"},
                      BadScript{"HKCR { A = s '%NOPE%' }", "unknown replacement"},
                      BadScript{"HKCR { A = s '%MODULE' }", "unterminated %NAME%"},
                      BadScript{"HKCR { ForceRemove '' }", "empty key name"},
                      BadScript{"HKCR { A = d 12x }", "a 32-bit number"},
                      BadScript{"HKCR { A = d 4294967296 }", "a 32-bit number"},
                      BadScript{"HKCR { A = d -1 }", "a 32-bit number"},
                      BadScript{"HKCR { A = q 'x' }", "a value type"},
                      BadScript{"HKCR { A { val B s 'x' } }", "'=' after the value name"},
                      BadScript{"HKCR { A {", "closing key A"},
                      BadScript{"HKCR { A", "closing the root key"},
                      BadScript{"HKCR A", "'{' after the root key"}));

TEST(RegistrarScript, RefusesNestingBeyondAnyRealScript) {
  // The braces balance, with 101 opened and 101 closed, so the depth is the only thing wrong with
  // this script.
  std::string text = "HKCR {";
  for (int i = 0; i < 100; ++i) text += " K {";
  for (int i = 0; i < 100; ++i) text += " }";
  text += " }";
  std::string error;
  EXPECT_FALSE(registrar::Parse(text, kModule, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

}  // namespace
