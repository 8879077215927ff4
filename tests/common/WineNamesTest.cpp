// Names of installed files as Wine finds them.
#include "WineNames.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempDir.h"
#include "UniqueFd.h"

using namespace morvane;

TEST(WineNames, LettersCompareWithoutCaseThePolishOnesToo) {
  struct Case {
    const char* onDisk;  // UTF-8
    const char* entry;   // Windows-1250
    bool same;
  } cases[] = {
      {"Grafika.DLL", "grafika.dll", true},
      {"grafika.dll", "GRAFIKA.DLL", true},
      {"ZAŻÓŁĆ.TXT", "za\xBF\xF3\xB3\xE6.txt", true},
      {"ĄĘŚŹŃ", "\xB9\xEA\x9C\x9F\xF1", true},
      {"šťžľ", "\x8A\x8D\x8E\xBC", true},
      {"zazolc.txt", "za\xBF\xF3\xB3\xE6.txt", false},  // no accent folding
      {"grafika.dl", "grafika.dll", false},
      {"grafika.dll", "grafika.dl", false},
      {"x€.dll", "X\x80.DLL", true},
      {"x日.dll", "x?.dll", false},    // a character Windows-1250 lacks
      {"x\xFF.dll", "x?.dll", false},  // malformed UTF-8
      {"ß", "SS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSameWineName(c.onDisk, c.entry), c.same) << c.onDisk;
}

TEST(WineNames, ResolvesToTheInstalledSpelling) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // in the folder
    const char* resolved;
  } cases[] = {
      {"grafika.dll", {"Grafika.DLL", "other.dll"}, "Grafika.DLL"},
      {"grafika.dll", {}, "grafika.dll"},
      {"Grafika.dll", {"GRAFIKA.DLL", "grafika.DLL", "grafika.dll"}, "GRAFIKA.DLL"},  // first in byte order
      {"grafika.dll", {"GRAFIKA.DLL", "grafika.dll", "Grafika.dll"}, "grafika.dll"},  // the exact one wins
      {"\xA3\xF3"
       "d\x9F.exe",
       {"łÓDŹ.EXE"},
       "łÓDŹ.EXE"},
      {"sub", {"SUB/"}, "SUB"},  // whatever the folder holds under the name
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const char* f : c.files) {
      const std::string name = f;
      if (name.back() == '/')
        std::filesystem::create_directories(tmp / name);
      else
        tmp.write(name);
    }
    EXPECT_EQ(ResolveWineName(tmp.path(), c.name), c.resolved) << c.name;
    EXPECT_EQ(ResolveWineName(tmp.path() + "/", c.name), c.resolved) << c.name;
    const TUniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
    TWineFolderNames names(dir.Get());
    EXPECT_EQ(names.Resolve(c.name), c.resolved) << c.name;
  }
  EXPECT_EQ(ResolveWineName("/nonexistent-folder", "A.dll"), "A.dll");
}

// A folder that has stayed unchanged for a while is read once for many
// names; any change to it is seen at the next name.
TEST(WineNames, ASettledFolderIsReadAgainOnceItChanges) {
  TempDir tmp;
  tmp.write("Grafika.DLL");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(ResolveWineName(tmp.path(), "grafika.dll"), "Grafika.DLL");
  EXPECT_EQ(ResolveWineName(tmp.path(), "GRAFIKA.DLL"), "Grafika.DLL");
  std::filesystem::rename(tmp / "Grafika.DLL", tmp / "GRAFIKA.dll");
  EXPECT_EQ(ResolveWineName(tmp.path(), "grafika.dll"), "GRAFIKA.dll");
  tmp.write("NOWY.dll");
  EXPECT_EQ(ResolveWineName(tmp.path(), "nowy.DLL"), "NOWY.dll");
}

// A folder read once for many names: the files the caller adds are found in
// any case, with the first in byte order winning as a reading would give,
// and a listed name that has gone sends it to the folder again.
TEST(WineNames, AFolderReadOnceIsKeptUpToDate) {
  TempDir tmp;
  tmp.write("Grafika.DLL");
  const TUniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  TWineFolderNames names(dir.Get());
  EXPECT_EQ(names.Resolve("grafika.dll"), "Grafika.DLL");
  tmp.write("Nowy.dll");
  names.Added("Nowy.dll");
  EXPECT_EQ(names.Resolve("NOWY.DLL"), "Nowy.dll");
  tmp.write("NOWY.dll");
  names.Added("NOWY.dll");
  EXPECT_EQ(names.Resolve("nowy.DLL"), "NOWY.dll");
  std::filesystem::rename(tmp / "Grafika.DLL", tmp / "GRAFIKA.dll");
  EXPECT_EQ(names.Resolve("grafika.dll"), "GRAFIKA.dll");
  EXPECT_EQ(names.Resolve("inny.dll"), "inny.dll");
}
