// Installing packages into a directory, and dating the installed file.
#include "Installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "CatalogueTestSupport.h"
#include "Cp1250.h"
#include "FileDescriptor.h"
#include "HeldFile.h"
#include "InstallNames.h"
#include "PackageTestSupport.h"
#include "PackageWriter.h"
#include "SystemCalls.h"
#include "TempDir.h"
#include "TestPlatform.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The entries of the fixture packages, in package order.
std::vector<Entry> ManifestEntries() {
  std::ifstream in(DataPath("packages/manifest.txt"));
  std::vector<Entry> entries;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, data;
    fields >> name >> data;
    Bytes n = FromHex(name);
    entries.push_back({std::string(n.begin(), n.end()), data == "-" ? Bytes{} : FromHex(data)});
  }
  return entries;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(testplatform::Utf8Path(dir)))
    names.push_back(testplatform::Utf8String(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class Installer : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_ / "TaRoN/"; }
  void SetUp() override { fs::create_directories(Dir()); }

  // Each package gets a file of its own.
  std::string WritePackage(const Bytes& bytes) {
    return tmp_.write("p" + std::to_string(packages_++) + ".trn", std::string(bytes.begin(), bytes.end()));
  }
  std::string Plain(const std::vector<Entry>& entries) {
    return WritePackage(Package(' ', ' ', Collection(entries)));
  }
  int Unpack(const std::string& package, std::string* error = nullptr) {
    return TryInstallPackage(norv_, package, Dir(), {}, error);
  }

  TempDir tmp_;
  TNorvStreams norv_;
  int packages_ = 0;
};

TEST_F(Installer, WritesEveryEntryOfStoredAndCompressedPackages) {
  // compressed.trn was made by an independent -lh5- encoder.
  for (const char* fixture : {"packages/plain.trn", "packages/compressed.trn"}) {
    SCOPED_TRACE(fixture);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    int pumped = 0;
    ASSERT_EQ(TryInstallPackage(norv_, DataPath(fixture), Dir(), [&] { ++pumped; }), 0);
    EXPECT_EQ(pumped, 1);
    EXPECT_EQ(norv_.Entries().Count(), 0) << "the reader is emptied after every package";

    const auto entries = ManifestEntries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(DirNames(Dir()),
              (std::vector<std::string>{"A.dll", "Zażółć.txt", "b.dll", "c.dll", "empty.dat"}));
    for (const auto& e : entries) {
      if (e.name == "a.DLL") continue;  // the first entry of a name wins
      std::string out = Cp1250ToUtf8(e.name.substr(e.name.find_last_of('\\') + 1));
      EXPECT_EQ(Slurp(Dir() + out), std::string(e.data.begin(), e.data.end())) << out;
    }
  }
}

TEST_F(Installer, EntriesAreWrittenInSortedOrderUnderTheirLastComponent) {
  ASSERT_EQ(Unpack(Plain({{"b\\x.dll", ToBytes("from b")},
                          {"a\\x.dll", ToBytes("from a")},
                          {"a\\w.dll", ToBytes("w")},
                          {"x2.dll", ToBytes("x2")},
                          {"sub/y.dll", ToBytes("y")},
                          {"..\\..\\up.dll", ToBytes("up")}})),
            0);
  EXPECT_EQ(Slurp(Dir() + "x.dll"), "from b");
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"up.dll", "w.dll", "x.dll", "x2.dll", "y.dll"}));
  EXPECT_FALSE(fs::exists(tmp_ / "up.dll"));
}

TEST_F(Installer, ReplacesContentAndKeepsPermissionsLeavingNoTemporaryFiles) {
  tmp_.write("TaRoN/x.dll", "a much longer old content than the new one");
  fs::permissions(Dir() + "x.dll", fs::perms(0750));
  ASSERT_EQ(Unpack(Plain({{"x.dll", ToBytes("new")}})), 0);
  EXPECT_EQ(Slurp(Dir() + "x.dll"), "new");
  EXPECT_EQ(fs::status(Dir() + "x.dll").permissions(), fs::perms(testplatform::KeptMode(0750)));
  EXPECT_EQ(DirNames(Dir()), std::vector<std::string>{"x.dll"});
}

TEST_F(Installer, ALinkInTheDirectoryIsReplacedNotFollowed) {
  tmp_.write("outside.dll", "outside");
  if (!testplatform::MakeSymlink(tmp_ / "outside.dll", Dir() + "x.dll")) GTEST_SKIP() << "no symbolic links";
  ASSERT_EQ(Unpack(Plain({{"x.dll", ToBytes("new")}})), 0);
  EXPECT_EQ(Slurp(tmp_ / "outside.dll"), "outside");
  EXPECT_FALSE(fs::is_symlink(Dir() + "x.dll"));
  EXPECT_EQ(Slurp(Dir() + "x.dll"), "new");
}

TEST_F(Installer, FailuresStopAtTheEntryAndKeepWhatWasWritten) {
  tmp_.write("TaRoN/b.dll", "old b");
  fs::permissions(Dir() + "b.dll", fs::perms(0444));
  fs::create_directories(Dir() + "c.dll");
  struct Case {
    std::string name;
    std::string package;
    std::string error;  // the start of the reason
  } cases[] = {
      {"read-only target", Plain({{"a.dll", ToBytes("new a")}, {"b.dll", ToBytes("new b")}}),
       "Cannot create file \"" + Dir() + "b.dll\". Permission denied"},
      {"folder at the target", Plain({{"a.dll", ToBytes("new a")}, {"c.dll", ToBytes("c")}}),
       "Cannot create file \"" + Dir() + "c.dll\". Is a directory"},
      {"name with nothing left", Plain({{"a.dll", ToBytes("new a")}, {"sub\\", ToBytes("s")}}),
       "Cannot create file \"" + Dir() + "\""},
      {"dot-dot", Plain({{"a.dll", ToBytes("new a")}, {"x\\..", ToBytes("s")}}),
       "Cannot create file \"" + Dir() + "..\""},
      {"encrypted, no key", DataPath("packages/encrypted.trn"), "File is corrupt."},
      {"corrupt", WritePackage(ToBytes("  not a package")), "File is corrupt."},
      {"entry table cut", WritePackage(Package(' ', ' ', Collection({{"a.dll", ToBytes("x")}}, 2))),
       "Stream read error"},
      {"missing", (tmp_ / "missing.trn"), "Cannot open file \"" + (tmp_ / "missing.trn") + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Dir() + "a.dll");
    std::string error;
    EXPECT_NE(Unpack(c.package, &error), 0);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(norv_.Entries().Count(), 0);
    EXPECT_EQ(Slurp(Dir() + "b.dll"), "old b");
    EXPECT_TRUE(fs::is_directory(Dir() + "c.dll"));
  }
  // The entry before the failing one stays written.
  Unpack(Plain({{"a.dll", ToBytes("new a")}, {"b.dll", ToBytes("new b")}}));
  EXPECT_EQ(Slurp(Dir() + "a.dll"), "new a");
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"a.dll", "b.dll", "c.dll"}));
}

// Under Wine "grafika.dll" is the installed "Grafika.DLL": the entry replaces
// it under its installed spelling instead of adding a second file.
TEST_F(Installer, EntriesReplaceTheInstalledFileInAnyLetterCase) {
  tmp_.write("TaRoN/Grafika.DLL", "old");
  tmp_.write("TaRoN/ZAŻÓŁĆ.TXT", "old");
  ASSERT_EQ(Unpack(Plain({{"grafika.dll", ToBytes("new")},
                          {"sub\\za\xBF\xF3\xB3\xE6.txt", ToBytes("nowy")},
                          {"a\\X.DLL", ToBytes("from a")},
                          {"b\\x.dll", ToBytes("from b")},
                          {"Nowy.dll", ToBytes("n")}})),
            0);
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"Grafika.DLL", "Nowy.dll", "X.DLL", "ZAŻÓŁĆ.TXT"}));
  EXPECT_EQ(Slurp(Dir() + "Grafika.DLL"), "new");
  EXPECT_EQ(Slurp(Dir() + "ZAŻÓŁĆ.TXT"), "nowy");
  // The later entry in sorted order replaces the file the earlier one made.
  EXPECT_EQ(Slurp(Dir() + "X.DLL"), "from b");
}

// The undo backup hears of every file of a package, under its spelling on
// disk, then once that replacing begins, before the first is replaced; a
// refusal at either writes nothing.
TEST_F(Installer, EveryFileIsNamedBeforeAnyIsReplaced) {
  tmp_.write("TaRoN/Grafika.DLL", "old");
  const std::string package = Plain({{"grafika.dll", ToBytes("new")},
                                     {"sub\\nowy.dll", ToBytes("n")},
                                     {"a\\X.DLL", ToBytes("from a")},
                                     {"b\\x.dll", ToBytes("from b")}});
  std::vector<std::string> named;
  // What the folder held, beside the staged files, and Grafika.DLL's bytes
  // as the last was named.
  std::vector<std::string> present;
  std::string grafika;
  const auto look = [&] {
    present = DirNames(Dir());
    std::erase_if(present, [](const std::string& n) { return IsInstallerTempName(n); });
    grafika = Slurp(Dir() + "Grafika.DLL");
  };
  const auto note = [&](const std::string& name, const TFileImprint&) {
    named.push_back(name);
    look();
  };
  const TBeforeReplace refusals[] = {
      {[&](const std::string& name, const TFileImprint& becomes) {
         note(name, becomes);
         if (named.size() == 3) throw std::runtime_error("Cannot keep file");
       },
       [] { ADD_FAILURE() << "replacing begins after a refusal"; },
       {}},
      {note, [&] { throw std::runtime_error("Cannot keep file"); }, {}},
  };
  for (const TBeforeReplace& refuse : refusals) {
    named.clear();
    std::string error;
    EXPECT_NE(TryInstallPackage(norv_, package, Dir(), {}, &error, refuse), 0);
    EXPECT_EQ(error, "Cannot keep file");
    EXPECT_EQ(DirNames(Dir()), std::vector<std::string>{"Grafika.DLL"});
    EXPECT_EQ(Slurp(Dir() + "Grafika.DLL"), "old");
  }

  named.clear();
  ASSERT_EQ(TryInstallPackage(norv_, package, Dir(), {}, nullptr,
                              {note,
                               [&] {
                                 named.push_back("(replacing)");
                                 look();
                               },
                               {}}),
            0);
  // Sorted entry order; the file X.DLL makes catches x.dll, so x.dll is
  // named as the file it will replace.
  EXPECT_EQ(named, (std::vector<std::string>{"X.DLL", "X.DLL", "Grafika.DLL", "nowy.dll", "(replacing)"}));
  EXPECT_EQ(present, std::vector<std::string>{"Grafika.DLL"}) << "nothing replaced before the last was named";
  EXPECT_EQ(grafika, "old");
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"Grafika.DLL", "X.DLL", "nowy.dll"}));
  EXPECT_EQ(Slurp(Dir() + "X.DLL"), "from b");
}

// The installer's clean-up deletes files of the form of its temporary ones,
// so an entry of that form is refused like a name that cannot be written.
TEST_F(Installer, EntriesNamedLikeTheInstallersTemporaryFilesAreRefused) {
  for (const char* name : {".morvane-upd-0123456789.tmp", "bin\\.MORVANE-UPD-ABCDEFGHIJ.TMP"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_NE(Unpack(Plain({{name, ToBytes("product")}, {"x.dll", ToBytes("x")}}), &error), 0);
    EXPECT_EQ(error.rfind("Cannot create file \"" + Dir() + ".", 0), 0u) << error;
    EXPECT_TRUE(DirNames(Dir()).empty());
  }
}

// Every entry is decoded before any file is put in place: a package damaged
// anywhere replaces nothing and leaves no temporary file.
TEST_F(Installer, ADamagedPackageReplacesNothing) {
  tmp_.write("TaRoN/a.dll", "old a");
  Bytes big(3u << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  TMemoryStream package;
  WritePackageStream({{"a.dll", ToBytes("new a")}, {"b.dll", big}}, {true, ""}, package);
  Bytes bytes = Contents(package);
  for (std::size_t keep : {bytes.size() - 3, bytes.size() / 2}) {
    SCOPED_TRACE(keep);
    std::string error;
    EXPECT_NE(
        Unpack(WritePackage(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep))), &error),
        0);
    EXPECT_EQ(error, "File is corrupt.");
    EXPECT_EQ(DirNames(Dir()), std::vector<std::string>{"a.dll"});
    EXPECT_EQ(Slurp(Dir() + "a.dll"), "old a");
  }
  ASSERT_EQ(Unpack(WritePackage(bytes)), 0);
  EXPECT_EQ(Slurp(Dir() + "b.dll").size(), big.size());
}

// Memory and temporary files grow with the files of a package until it is
// in place, so their number is bounded.
TEST_F(Installer, APackageOfCountlessFilesIsRefused) {
  std::vector<Entry> entries;
  for (int i = 0; i < 10001; ++i) entries.push_back({std::to_string(i) + "\\", {}});
  std::string error;
  EXPECT_NE(Unpack(Plain(entries), &error), 0);
  EXPECT_EQ(error, "Package has more than 10000 files");
}

TEST_F(Installer, LeftoversOfAKilledInstallationAreRemovedOnRequest) {
  for (const char* name :
       {".morvane-upd-0123456789.tmp", ".MORVANE-UPD-abcdefghij.TMP", ".morvane-upd-1.tmp", "x.dll"})
    tmp_.write(std::string("TaRoN/") + name, "x");
  RemoveInstallLeftovers(Dir());
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{".morvane-upd-1.tmp", "x.dll"}));
  RemoveInstallLeftovers("");
  RemoveInstallLeftovers(tmp_ / "none/");
}

// What a writer killed mid-file leaves, as the installer and undo name it.
TEST_F(Installer, TheTemporaryFilesItMakesAreLeftoversToRemove) {
  TTargetFolder folder(Dir());
  TStagedFile staged = folder.Stage("a.dll", 1);
  staged.Write(reinterpret_cast<const std::uint8_t*>("x"), 1);
  std::string copy;
  TFd copyFd(CreateTempFile(folder.Fd(), 0600, copy));
  ASSERT_GE(copyFd.Get(), 0);
  EXPECT_EQ(DirNames(Dir()).size(), 2u);
  // Closed, as a killed writer's are: elsewhere a name held open may stay
  // until it is closed.
  staged.Close(false);
  copyFd.Reset();
  RemoveInstallLeftovers(Dir());
  EXPECT_TRUE(DirNames(Dir()).empty());
}

// The packages of one run share one reading of the folder: what an earlier
// package added is what a later one replaces in another letter case, a file
// renamed meanwhile is still found, and leftovers go at the first package.
TEST_F(Installer, PackagesOfOneRunShareOneReadingOfTheFolder) {
  tmp_.write("TaRoN/Grafika.DLL", "old");
  tmp_.write("TaRoN/.morvane-upd-0123456789.tmp", "left");
  TInstallTarget target(Dir());
  const auto unpack = [&](const std::vector<Entry>& entries) {
    const TFd package(sys::open(Plain(entries).c_str(), O_RDONLY | O_CLOEXEC));
    return TryInstallPackage(norv_, package.Get(), target);
  };
  ASSERT_EQ(unpack({{"grafika.dll", ToBytes("new")}, {"Nowy.dll", ToBytes("n1")}}), 0);
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"Grafika.DLL", "Nowy.dll"}));
  ASSERT_EQ(unpack({{"NOWY.DLL", ToBytes("n2")}}), 0);
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"Grafika.DLL", "Nowy.dll"}));
  EXPECT_EQ(Slurp(Dir() + "Nowy.dll"), "n2");
  // In two steps: Wine takes a change of letter case alone for no change.
  fs::rename(Dir() + "Grafika.DLL", Dir() + "aside.dll");
  fs::rename(Dir() + "aside.dll", Dir() + "GRAFIKA.dll");
  ASSERT_EQ(unpack({{"grafika.dll", ToBytes("newer")}}), 0);
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"GRAFIKA.dll", "Nowy.dll"}));
  EXPECT_EQ(Slurp(Dir() + "GRAFIKA.dll"), "newer");
  EXPECT_EQ(target.WineName("nowy.dll"), "Nowy.dll");
}

// A file another program holds open, unshared for replacing, fails alone:
// it stays whole as it was, its error names it, and the other packages of
// the group are put in place.
TEST_F(Installer, AFileHeldOpenElsewhereFailsAloneAndStaysWhole) {
  tmp_.write("TaRoN/a.dll", "old a");
  tmp_.write("TaRoN/held.dll", "old held");
  tmp_.write("TaRoN/c.dll", "old c");
  testplatform::THeldFile held(Dir() + "held.dll");
  if (!held.Held()) GTEST_SKIP() << "an open file never keeps its name from being replaced here";
  TInstallTarget target(Dir());
  TInstallGroup group(target, {});
  for (const char* name : {"a.dll", "held.dll", "c.dll"}) {
    const TFd package(sys::open(Plain({{name, ToBytes(std::string("new ") + name)}}).c_str(), O_RDONLY));
    std::string error;
    ASSERT_EQ(group.Add(norv_, package.Get(), nullptr, &error), 0) << error;
  }
  const std::vector<TInstallGroup::TResult> results = group.PutInPlace();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].failure) << results[0].Text();
  EXPECT_EQ(results[1].Text().rfind("Cannot create file \"" + Dir() + "held.dll\". ", 0), 0u)
      << results[1].Text();
  EXPECT_FALSE(results[2].failure) << results[2].Text();
  EXPECT_EQ(Slurp(Dir() + "a.dll"), "new a.dll");
  EXPECT_EQ(Slurp(Dir() + "held.dll"), "old held");
  EXPECT_EQ(Slurp(Dir() + "c.dll"), "new c.dll");
  EXPECT_EQ(DirNames(Dir()), (std::vector<std::string>{"a.dll", "c.dll", "held.dll"}));
}

TEST_F(Installer, MissingDirectoryFailsUnlessThePackageIsEmpty) {
  std::string error;
  EXPECT_NE(TryInstallPackage(norv_, Plain({{"a.dll", ToBytes("a")}}), tmp_ / "none/", {}, &error), 0);
  EXPECT_EQ(error.rfind("Cannot open folder", 0), 0u) << error;
  // An unknown directory is no directory, not the current one.
  EXPECT_NE(TryInstallPackage(norv_, Plain({{"a.dll", ToBytes("a")}}), "", {}, &error), 0);
  EXPECT_FALSE(fs::exists("a.dll"));
  EXPECT_EQ(TryInstallPackage(norv_, Plain({}), tmp_ / "none/"), 0);
  EXPECT_FALSE(fs::exists(tmp_ / "none"));
}

// --- Dating the installed file ----------------------------------------------

class Stamp : public Installer {
 protected:
  static std::time_t MTime(const std::string& path) {
    sys::FileStat st{};
    sys::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  static std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
    return LocalInstant(y, mo, d, h, mi, s);
  }
  // A zone with summer time, so that the offset of the date matters.
  ScopedTimeZone zone_{"Europe/Warsaw"};
};

TEST_F(Stamp, DosRulesForTheServerDate) {
  struct Case {
    DateTimeParts date;
    bool stamped;
    std::time_t expected;  // 0: the time of writing stays
  } cases[] = {
      {{2005, 3, 1, 12, 0, 59, 900}, true, Local(2005, 3, 1, 12, 0, 58)},
      {{2005, 7, 1, 14, 25, 0, 0}, true, Local(2005, 7, 1, 14, 25, 0)},  // summer time
      {{1980, 1, 1, 0, 0, 0, 0}, true, Local(1980, 1, 1, 0, 0, 0)},
      {{2107, 12, 31, 23, 59, 59, 0}, true, Local(2107, 12, 31, 23, 59, 58)},
      {{1979, 12, 31, 23, 59, 59, 0}, false, 0},
      {{2108, 1, 1, 0, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month));
    const std::string file = tmp_.write("TaRoN/abc.dll", "x");
    const std::time_t written = MTime(file);
    EXPECT_EQ(StampInstalledFile(Dir(), "abc.dll", EncodeDateTime(c.date)), c.stamped);
    EXPECT_EQ(MTime(file), c.stamped ? c.expected : written);
    if (c.stamped) {
      // The catalogue reads the same local time back.
      DateTimeParts back = *DecodeDateTime(*FileAge(file));
      EXPECT_EQ(back.hour, c.date.hour);
      EXPECT_EQ(back.second, c.date.second - c.date.second % 2);
    }
  }
}

// Alone, and in the folder of a run of installations.
TEST_F(Stamp, TheInstalledFileInAnyLetterCase) {
  const std::string file = tmp_.write("TaRoN/Grafika.DLL", "x");
  TInstallTarget target(Dir());
  const std::function<bool(TDateTime)> stamps[] = {
      [&](TDateTime date) { return StampInstalledFile(Dir(), "grafika.dll", date); },
      [&](TDateTime date) { return StampInstalledFile(target, "GRAFIKA.dll", date); }};
  int day = 1;
  for (const auto& stamp : stamps) {
    EXPECT_TRUE(stamp(EncodeDateTime({2005, 3, day, 12, 0, 0, 0})));
    EXPECT_EQ(MTime(file), Local(2005, 3, day, 12, 0, 0));
    ++day;
  }
  EXPECT_EQ(DirNames(Dir()), std::vector<std::string>{"Grafika.DLL"});
}

// The backup hears of the file, under its spelling on disk, before its date
// changes; a refusal leaves the date.
TEST_F(Stamp, TheFileIsNamedBeforeItIsDated) {
  const std::string file = tmp_.write("TaRoN/Grafika.DLL", "x");
  const std::time_t written = MTime(file);
  const TDateTime date = EncodeDateTime({2005, 3, 1, 12, 0, 0, 0});
  std::vector<std::pair<std::string, std::time_t>> named;
  const auto note = [&](const std::string& name, std::int64_t seconds) {
    EXPECT_EQ(seconds, Local(2005, 3, 1, 12, 0, 0));
    named.emplace_back(name, MTime(Dir() + name));
  };
  const auto refuse = [] { throw std::runtime_error("Cannot keep file"); };
  const auto dating = [](std::function<void(const std::string&, std::int64_t)> keepDate,
                         std::function<void()> replacing) {
    return TBeforeReplace{{}, replacing, keepDate};
  };
  EXPECT_THROW(StampInstalledFile(Dir(), "grafika.dll", date,
                                  dating(
                                      [&](const std::string& name, std::int64_t seconds) {
                                        note(name, seconds);
                                        refuse();
                                      },
                                      [] { ADD_FAILURE() << "dated after a refusal"; })),
               std::runtime_error);
  EXPECT_THROW(StampInstalledFile(Dir(), "grafika.dll", date, dating(note, refuse)), std::runtime_error);
  EXPECT_EQ(MTime(file), written);
  EXPECT_TRUE(StampInstalledFile(Dir(), "grafika.dll", date,
                                 dating(note, [&] { named.emplace_back("(replacing)", MTime(file)); })));
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::time_t>>{{"Grafika.DLL", written},
                                                                     {"Grafika.DLL", written},
                                                                     {"Grafika.DLL", written},
                                                                     {"(replacing)", written}}));
  EXPECT_EQ(MTime(file), Local(2005, 3, 1, 12, 0, 0));
  // What is not dated is not named.
  named.clear();
  EXPECT_FALSE(StampInstalledFile(Dir(), "missing.dll", date,
                                  dating(note, [&] { named.emplace_back("(replacing)", 0); })));
  EXPECT_TRUE(named.empty());
}

TEST_F(Stamp, OnlyAWritableFileOfTheDirectory) {
  const TDateTime date = EncodeDateTime({2005, 3, 1, 12, 0, 0, 0});
  tmp_.write("outside.dll", "x");
  tmp_.write("TaRoN/ro.dll", "x");
  fs::permissions(Dir() + "ro.dll", fs::perms(0444));
  fs::create_directories(Dir() + "dir.dll");
  testplatform::MakeSymlink(tmp_ / "outside.dll", Dir() + "link.dll");
  const std::time_t outside = MTime(tmp_ / "outside.dll");
  for (const char* entry : {"missing.dll", "ro.dll", "dir.dll", "link.dll", "../outside.dll", ""})
    EXPECT_FALSE(StampInstalledFile(Dir(), entry, date)) << entry;
  EXPECT_FALSE(StampInstalledFile("", "outside.dll", date));
  EXPECT_EQ(MTime(tmp_ / "outside.dll"), outside);
  EXPECT_NE(MTime(Dir() + "ro.dll"), Local(2005, 3, 1, 12, 0, 0));
}

}  // namespace
}  // namespace morvane::test
