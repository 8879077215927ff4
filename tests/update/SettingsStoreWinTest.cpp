/*
 * Runs TSettingsStore against the real system registry, with reg.exe as the independent other
 * side: it queries what the store wrote and adds values for the store to read. The two key
 * constants spell one key in two notations and must be changed together. The cases need the right
 * to write under HKLM, and they delete the parent key with all that is in it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SettingsStore.h"
#include "WinProcess.h"

namespace morvane {
namespace {

using testwin::RunToEnd;

constexpr const char* kKey = "Software\\Morvane\\MorvaneUpd\\TaronDir";
constexpr const wchar_t* kRegKey = L"HKLM\\Software\\Morvane\\MorvaneUpd\\TaronDir";

// Every case starts without the key, whatever the one before left.
class SettingsStoreWin : public ::testing::Test {
 protected:
  // The exit code is left unchecked, since reg.exe fails when the key is not there to delete.
  void SetUp() override { RunToEnd(L"reg.exe delete HKLM\\Software\\Morvane /f"); }

  static void RegAdd(const std::wstring& type, const std::wstring& data) {
    // The closing /f overwrites without asking, so a loop can put one value after another under
    // the same name.
    const auto added = RunToEnd(L"reg.exe add " + std::wstring(kRegKey) + L" /v Dir /t " + type + L" /d \"" +
                                data + L"\" /f");
    ASSERT_EQ(added.exitCode, 0u) << added.output;
  }

  static std::string ReadDir() {
    // A store of its own makes the text come from the registry, not from the state of a store that
    // wrote it. The open is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    TSettingsStore store("unused");
    EXPECT_TRUE(store.OpenKeyReadOnly(kKey));
    return store.ReadString("Dir");
  }
};

TEST_F(SettingsStoreWin, WrittenTextIsAStringValueOfTheSystemRegistry) {
  TSettingsStore store("unused");
  store.CreateKey(kKey);
  ASSERT_TRUE(store.OpenKey(kKey));
  store.WriteString("Dir", "C:\\Gry\\TaRoN");

  const auto query = RunToEnd(L"reg.exe query " + std::wstring(kRegKey) + L" /v Dir");
  ASSERT_EQ(query.exitCode, 0u) << query.output;
  // The pattern runs to the line end, so a longer path that merely begins this way does not match.
  EXPECT_TRUE(std::regex_search(query.output, std::regex(R"(Dir\s+REG_SZ\s+C:\\Gry\\TaRoN\r?\n)")))
      << query.output;

  // Created again, the key keeps its value.
  store.CreateKey(kKey);
  EXPECT_EQ(ReadDir(), "C:\\Gry\\TaRoN");
}

TEST_F(SettingsStoreWin, ValuesStoredByOthersReadAsUtf8Text) {
  struct Case {
    const wchar_t* type;
    const wchar_t* data;
    std::string text;
  };
  const Case cases[] = {
      {L"REG_SZ", L"D:\\Gry\\Zażółć gęślą jaźń", "D:\\Gry\\Zażółć gęślą jaźń"},
      // Read as written, variables not put in.
      {L"REG_EXPAND_SZ", L"%ProgramFiles%\\Morvane\\TaRoN", "%ProgramFiles%\\Morvane\\TaRoN"},
      {L"REG_SZ", L"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RegAdd(c.type, c.data);
    EXPECT_EQ(ReadDir(), c.text);
    TSettingsStore store("unused");
    ASSERT_TRUE(store.OpenKey(kKey));
    EXPECT_EQ(store.ReadString("dir"), c.text) << "value names ignore letter case";
  }
}

TEST_F(SettingsStoreWin, ValueOfAnotherTypeIsRefused) {
  const std::pair<const wchar_t*, const wchar_t*> values[] = {
      {L"REG_DWORD", L"1"}, {L"REG_BINARY", L"01"}, {L"REG_MULTI_SZ", L"a"}};
  for (const auto& [type, data] : values) {
    RegAdd(type, data);
    TSettingsStore store("unused");
    ASSERT_TRUE(store.OpenKeyReadOnly(kKey));
    try {
      store.ReadString("Dir");
      ADD_FAILURE() << "read a value of another type";
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'Dir'");
    }
  }
}

TEST_F(SettingsStoreWin, MissingKeyOrValueReadsAsNothing) {
  TSettingsStore store("unused");
  EXPECT_FALSE(store.OpenKey(kKey));
  EXPECT_FALSE(store.OpenKeyReadOnly(kKey));
  // Both opens failed, so the store has no key: reading gives empty text, while writing throws.
  EXPECT_EQ(store.ReadString("Dir"), "");
  EXPECT_THROW(store.WriteString("Dir", "C:\\"), ERegistryException);

  store.CreateKey(kKey);
  EXPECT_EQ(ReadDir(), "");
}

TEST_F(SettingsStoreWin, KeyOpenForReadingIsNotWritten) {
  TSettingsStore store("unused");
  store.CreateKey(kKey);
  ASSERT_TRUE(store.OpenKeyReadOnly(kKey));
  try {
    store.WriteString("Dir", "C:\\");
    ADD_FAILURE() << "wrote through a key open for reading";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Dir'");
  }
  // reg.exe fails for a value that does not exist, which shows that nothing was stored.
  EXPECT_NE(RunToEnd(L"reg.exe query " + std::wstring(kRegKey) + L" /v Dir").exitCode, 0u);
}

}  // namespace
}  // namespace morvane
