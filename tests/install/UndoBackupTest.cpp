#include "UndoBackup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "SystemCalls.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "UndoTestSupport.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

using TFiles = std::map<std::string, TFileState>;

class UndoBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "TaRoN";
    state_ = tmp_ / "state/MorvaneUpd2/undo";
    fs::create_directories(dir_);
  }

  void Put(const TFiles& files) {
    for (const auto& [name, s] : files) PutFile(dir_ + "/" + name, s);
  }

  void ExpectFiles(const TFiles& files) {
    for (const auto& [name, s] : files) {
      SCOPED_TRACE(name);
      const auto now = Snap(dir_ + "/" + name);
      ASSERT_TRUE(now.has_value());
      EXPECT_EQ(now->bytes, s.bytes);
      EXPECT_EQ(testplatform::KeptMode(now->mode), testplatform::KeptMode(s.mode));
      EXPECT_EQ(now->seconds, s.seconds);
      EXPECT_EQ(testplatform::KeptNanoseconds(now->nanoseconds),
                testplatform::KeptNanoseconds(s.nanoseconds));
    }
  }

  TUndoInfo Info() {
    TUndoInfo info;
    EXPECT_TRUE(TUndoBackup::Describe(dir_, info, state_));
    return info;
  }

  static std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(testplatform::Utf8Path(dir)))
      names.push_back(testplatform::Utf8String(e.path().filename()));
    return names;
  }

  // The journal of the one backup in the state folder.
  std::string JournalPath() {
    for (const auto& e : fs::directory_iterator(state_))
      return state_ + "/" + testplatform::Utf8String(e.path().filename()) + "/journal";
    return {};
  }

  TempDir tmp_;
  std::string dir_, state_;
};

const TFiles kOld = {
    {"a.dll", {"old a", 0640, 1500000000, 123456789}},
    {"TaRoN.exe", {std::string(300000, 'x'), 0755, 1400000001, 1}},
    {"read me.txt", {"", 0600, 1300000000, 999999999}},
};

TEST_F(UndoBackup, UndoGivesBackBytesTimesAndBitsAndRemovesAddedFiles) {
  Put(kOld);
  Install(dir_, state_,
          {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}, {"read me.txt", "now text"}, {"c.dll", "c"}});
  ASSERT_EQ(Snap(dir_ + "/a.dll")->bytes, "new a");
  const TUndoInfo info = Info();
  EXPECT_EQ(info.programDir, fs::canonical(dir_).generic_string());
  EXPECT_TRUE(info.complete);
  EXPECT_EQ(info.kept, 3);
  EXPECT_EQ(info.added, 1);
  EXPECT_EQ(info.bytes, 300000u + 5u);

  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.restored, 3);
  EXPECT_EQ(out.removed, 1);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
  EXPECT_FALSE(HasTemporaryFile(dir_));
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
  EXPECT_TRUE(fs::is_empty(state_));

  // Undo twice in a row: nothing to undo, nothing touched.
  const TUndoOutcome again = TUndoBackup::Undo(dir_, state_);
  EXPECT_FALSE(again.found);
  ExpectFiles(kOld);
}

TEST_F(UndoBackup, KeepsByLinkOnOneFileSystem) {
  Put(kOld);
  TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
  backup.KeepBeforeReplace("a.dll", {});
  sys::FileStat st{};
  ASSERT_EQ(sys::stat((dir_ + "/a.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

TEST_F(UndoBackup, BackupOnAnotherFileSystemIsACopy) {
  TOtherFileSystem other(tmp_.path());
  if (other.Path().empty())
    GTEST_SKIP() << "no second file system: no tmpfs may be mounted, /dev/shm is this one";
  state_ = other.Path() + "/undo";
  Put(kOld);
  // Root's copies keep the owner, as a link does.
  const bool root = sys::geteuid() == 0;
  if (root) {
    ASSERT_EQ(sys::chown((dir_ + "/a.dll").c_str(), 4321, 4322), 0);
  }
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.KeepBeforeReplace("a.dll", {});
    sys::FileStat st{};
    ASSERT_EQ(sys::stat((dir_ + "/a.dll").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}, {"c.dll", "c"}});
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 2);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
  EXPECT_FALSE(HasTemporaryFile(dir_));
  sys::FileStat st{};
  ASSERT_EQ(sys::stat((dir_ + "/a.dll").c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST_F(UndoBackup, ANewInstallationDropsTheBackupOnlyOnceItReplacesAFile) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "first"}});
  // Where there are no links, a folder is no plain file either.
  if (!testplatform::MakeSymlink("/etc/passwd", dir_ + "/link.dll")) fs::create_directory(dir_ + "/link.dll");
  // An installation that replaced nothing leaves the backup alone, also
  // when it kept files before one could not be kept.
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.Commit();
  }
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.KeepBeforeReplace("TaRoN.exe", {});
    backup.KeepBeforeReplace("new.dll", {});
    EXPECT_THROW(backup.KeepBeforeReplace("link.dll", {}), EUndoError);
    EXPECT_EQ(Info().kept, 1);
    backup.Commit();
  }
  EXPECT_EQ(Info().kept, 1);
  EXPECT_EQ(Info().added, 0);
  EXPECT_EQ(DirNames(state_).size(), 1u) << "what was kept for it is gone";

  const TFileState firstA = *Snap(dir_ + "/a.dll");
  Install(dir_, state_, {{"TaRoN.exe", "second"}});
  const TUndoInfo info = Info();
  EXPECT_EQ(info.kept, 1);
  EXPECT_EQ(info.bytes, 300000u);

  // Only the second installation is undone.
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles({{"a.dll", firstA}, {"TaRoN.exe", kOld.at("TaRoN.exe")}});
}

TEST_F(UndoBackup, InstallUndoInstallGivesTheInstalledState) {
  Put(kOld);
  const std::vector<TNewFile> update = {{"a.dll", "new a"}, {"c.dll", "c"}};
  Install(dir_, state_, update);
  const TFiles installed = {{"a.dll", *Snap(dir_ + "/a.dll")}, {"c.dll", *Snap(dir_ + "/c.dll")}};
  TUndoBackup::Undo(dir_, state_);
  Install(dir_, state_, update);
  ExpectFiles(installed);
  // And that installation can be undone in turn.
  TUndoBackup::Undo(dir_, state_);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
}

TEST_F(UndoBackup, AFileWrittenTwiceInOneInstallationComesBackAsBeforeIt) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "one"}, {"c.dll", "c1"}, {"a.dll", "two"}, {"c.dll", "c2"}});
  EXPECT_EQ(Info().kept, 1);
  EXPECT_EQ(Info().added, 1);
  TUndoBackup::Undo(dir_, state_);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
}

TEST_F(UndoBackup, AnInstallationThatDiedCanBeUndone) {
  Put(kOld);
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    TTargetFolder folder(dir_);
    TStagedFile a = Staged(folder, "a.dll", "new");
    backup.KeepBeforeReplace("a.dll", a.Imprint());
    backup.Replacing();
    a.Commit("a.dll");
    TStagedFile exe = Staged(folder, "TaRoN.exe", "new exe");
    backup.KeepBeforeReplace("TaRoN.exe", exe.Imprint());  // killed before the write
  }
  EXPECT_FALSE(Info().complete);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 2);
  ExpectFiles(kOld);
}

TEST_F(UndoBackup, NamesThatAreNotPlainFilesOfTheFolderAreRefused) {
  Put(kOld);
  fs::create_directory(dir_ + "/sub");
  if (!testplatform::MakeSymlink("/etc/passwd", dir_ + "/link.dll")) fs::create_directory(dir_ + "/link.dll");
  TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
  const std::string badName = "to nie jest zwykła nazwa pliku.", notFile = "to nie jest zwykły plik.";
  const std::vector<std::pair<std::string, std::string>> cases = {{"", badName},
                                                                  {".", badName},
                                                                  {"..", badName},
                                                                  {"../a.dll", badName},
                                                                  {"sub/x.dll", badName},
                                                                  {"/etc/passwd", badName},
                                                                  {std::string("a.dll\0x", 7), badName},
                                                                  {"sub", notFile},
                                                                  {"link.dll", notFile}};
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    try {
      backup.KeepBeforeReplace(name, {});
      ADD_FAILURE() << "kept";
    } catch (const EUndoError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.rfind("Nie można zachować kopii pliku \"", 0), 0u) << said;
      // what() ends at a NUL in the name.
      if (name.find('\0') == std::string::npos) {
        EXPECT_TRUE(said.ends_with("\": " + reason)) << said;
      }
    }
  }
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
}

TEST_F(UndoBackup, NamesWithAnyBytesGoThroughTheJournal) {
  TFiles old = {
      {"a b%41.dll", {"1", 0644, 1000, 0}},
      {"line\nbreak\t.dll", {"2", 0644, 2000, 0}},
      {"zażółć.dll", {"3", 0644, 3000, 0}},
      {"%", {"4", 0644, 4000, 0}},
  };
  if (!testplatform::kAnyByteInNames) old.erase("line\nbreak\t.dll");
  Put(old);
  std::vector<TNewFile> update;
  for (const auto& [name, s] : old) update.push_back({name, "new"});
  update.push_back({"new %0A file", "added"});
  Install(dir_, state_, update);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, static_cast<int>(old.size()));
  ExpectFiles(old);
  EXPECT_FALSE(fs::exists(dir_ + "/new %0A file"));
}

TEST_F(UndoBackup, TwoSpellingsOfADirectoryShareOneBackup) {
  Put(kOld);
  if (!testplatform::MakeSymlink(dir_, tmp_ / "alias")) GTEST_SKIP() << "no symbolic links";
  Install(tmp_ / "alias/", state_, {{"a.dll", "new"}});
  EXPECT_TRUE(TUndoBackup::HasBackup(dir_ + "/.", state_));
  // The backup's folder tells a person which directory it belongs to.
  EXPECT_EQ(fs::path(JournalPath()).parent_path().filename().string().rfind("TaRoN-", 0), 0u);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles(kOld);
  // Another directory has no backup, nor does one that does not exist.
  fs::create_directory(tmp_ / "Other");
  EXPECT_FALSE(TUndoBackup::HasBackup(tmp_ / "Other", state_));
  EXPECT_FALSE(TUndoBackup::HasBackup(tmp_ / "missing", state_));
  EXPECT_FALSE(TUndoBackup::Undo(tmp_ / "missing", state_).found);
}

// A kill while an installation keeps its files, before it replaces one,
// leaves the previous backup the one to undo. What the dead installation
// left is ignored, whether it is whole, half written or damaged, and goes
// at the next installation.
TEST_F(UndoBackup, AnInstallationKilledBeforeItReplacedAFileLeavesThePreviousBackup) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "first"}});
  const TFileState firstA = *Snap(dir_ + "/a.dll");
  const std::string next = fs::path(JournalPath()).parent_path().string() + ".next";
  const std::vector<std::pair<const char*, std::function<void()>>> leftovers = {
      {"files kept",
       [&] {
         TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
         backup.KeepBeforeReplace("TaRoN.exe", {});
         backup.KeepBeforeReplace("new.dll", {});
         ::_exit(0);  // no destructor runs
       }},
      {"folder made, no journal yet", [&] { fs::create_directories(next); }},
      {"damaged journal", [&] {
         fs::create_directories(next);
         std::ofstream(next + "/journal") << "MorvaneUpd2 undo 1\ndir /";
       }}};
  for (const auto& [what, leave] : leftovers) {
    SCOPED_TRACE(what);
    const std::optional<int> status = testplatform::ExitStatusOfChild([&] {
      try {
        leave();
      } catch (...) {
        return 1;
      }
      return 0;
    });
    // Without a child process, what it leaves cannot be left.
    if (!status) GTEST_SKIP() << "no child processes that share the test's state";
    ASSERT_EQ(*status, 0);
    ASSERT_TRUE(fs::exists(next));
    EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
    EXPECT_EQ(Info().kept, 1);
    EXPECT_TRUE(Info().complete);
    // A new installation clears it; one that replaces nothing leaves nothing.
    { TUndoBackup backup = TUndoBackup::Begin(dir_, state_); }
    EXPECT_FALSE(fs::exists(next));
  }
  Install(dir_, state_, {{"TaRoN.exe", "second"}});
  EXPECT_EQ(DirNames(state_).size(), 1u);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles({{"a.dll", firstA}, {"TaRoN.exe", kOld.at("TaRoN.exe")}});
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).found, false);
}

// The new backup takes the previous one's place by two renames: the
// previous one aside, then the new one to the name. A kill between them
// leaves the previous one the backup (no file was replaced yet), whether
// undone at once or after a new Begin has put it back; a kill before the
// previous one is removed leaves the new one the backup, and the old one
// never comes back.
TEST_F(UndoBackup, AKillInTheMiddleOfTheSwitchLeavesOneBackupThatFitsTheFiles) {
  for (const bool beginFirst : {false, true}) {
    SCOPED_TRACE(beginFirst ? "between the renames, then Begin" : "between the renames");
    fs::remove_all(state_);
    Put(kOld);
    Install(dir_, state_, {{"a.dll", "first"}});
    const std::string folder = fs::path(JournalPath()).parent_path().string();
    fs::create_directory(folder + ".next");
    fs::rename(folder, folder + ".previous");
    EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
    EXPECT_EQ(Info().kept, 1);
    if (beginFirst) {
      { TUndoBackup backup = TUndoBackup::Begin(dir_, state_); }
      EXPECT_EQ(DirNames(state_), std::vector<std::string>{fs::path(folder).filename().string()});
    }
    EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
    ExpectFiles(kOld);
    EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
    { TUndoBackup backup = TUndoBackup::Begin(dir_, state_); }
    EXPECT_TRUE(fs::is_empty(state_));
  }

  SCOPED_TRACE("before the previous one is removed");
  fs::remove_all(state_);
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "first"}});
  const std::string folder = fs::path(JournalPath()).parent_path().string();
  fs::copy(folder, tmp_ / "first-backup");
  const TFileState firstA = *Snap(dir_ + "/a.dll");
  Install(dir_, state_, {{"TaRoN.exe", "second"}});
  fs::copy(tmp_ / "first-backup", folder + ".previous");
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles({{"a.dll", firstA}, {"TaRoN.exe", kOld.at("TaRoN.exe")}});
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
  { TUndoBackup backup = TUndoBackup::Begin(dir_, state_); }
  EXPECT_TRUE(fs::is_empty(state_));
}

// The text of the journal at `path`.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The journal `text` as the previous format wrote it: one record a file,
// the state on line 3 and the count at the end.
std::string InPreviousFormat(const std::string& text) {
  const TUndoJournal journal = ParseUndoJournal(text, "journal");
  std::string merged = FormatUndoJournal(journal);
  const std::size_t records = merged.find('\n', merged.find('\n') + 1) + 1;
  if (journal.complete) merged.resize(merged.size() - std::string("complete\n").size());
  return "MorvaneUpd2 undo 2\n" + merged.substr(merged.find('\n') + 1, records - merged.find('\n') - 1) +
         (journal.complete ? "complete 1\n" : "complete 0\n") + merged.substr(records) + "end " +
         std::to_string(journal.entries.size()) + "\n";
}

// A damaged journal stops undo before any file is touched, and the backup
// stays for a person to look at. So in the present format, where a later
// record of a file follows on from the earlier one, and in the previous
// one, which is read whole or not at all.
TEST_F(UndoBackup, ADamagedJournalIsReportedAndNothingIsLost) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"c.dll", "c"}});
  const std::string path = JournalPath();
  const std::string present = ReadText(path);
  ASSERT_EQ(present.rfind("MorvaneUpd2 undo 3\n", 0), 0u);
  ASSERT_TRUE(present.ends_with("\ncomplete\n"));
  const std::string previous = InPreviousFormat(present);

  enum TFormats { kPresent = 1, kPrevious = 2, kBoth = 3 };
  struct TCase {
    const char* what;
    int formats;
    std::function<std::string(std::string)> damage;
  };
  auto replace = [](std::string from, std::string to, bool last = false) {
    return [from, to, last](std::string t) {
      const auto at = last ? t.rfind(from) : t.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) t.replace(at, from.size(), to);
      return t;
    };
  };
  // Field `index` of the first (or last) line beginning with `kind` set to
  // `value`.
  auto field = [](std::string kind, std::size_t index, std::string value, bool last = false) {
    return [kind, index, value, last](std::string t) {
      const auto at = (last ? t.rfind("\n" + kind + " ") : t.find("\n" + kind + " ")) + 1;
      const auto end = t.find('\n', at);
      std::vector<std::string> fields;
      std::istringstream words(t.substr(at, end - at));
      for (std::string w; words >> w;) fields.push_back(w);
      EXPECT_LT(index, fields.size()) << kind;
      if (index < fields.size()) fields[index] = value;
      std::string line;
      for (const auto& f : fields) line += (line.empty() ? "" : " ") + f;
      return t.replace(at, end - at, line);
    };
  };
  // The last line, its LF included, replaced by `to`.
  auto lastLine = [](std::string to) {
    return [to](std::string t) { return t.substr(0, t.rfind('\n', t.size() - 2) + 1) + to; };
  };
  // a.dll's bits and nanoseconds as the journal has them.
  char bits[8];
  std::snprintf(bits, sizeof bits, "%o", testplatform::KeptMode(0640));
  const std::string mode = bits, nanoseconds = std::to_string(testplatform::KeptNanoseconds(123456789));
  const std::vector<TCase> cases = {
      {"empty", kBoth, [](std::string) { return std::string(); }},
      {"cut short", kPrevious, [](std::string t) { return t.substr(0, t.size() / 2); }},
      {"no final newline", kPrevious, [](std::string t) { return t.substr(0, t.size() - 1); }},
      {"only the first line, cut short", kPresent, [](std::string t) { return t.substr(0, t.find('\n')); }},
      {"a line's LF lost in the middle", kBoth, replace("\nadded c.dll", "added c.dll")},
      {"other version", kBoth, replace("MorvaneUpd2 undo ", "MorvaneUpd2 undo 4")},
      {"wrong count", kPrevious, replace("end 2", "end 3")},
      {"text after the end", kBoth, [](std::string t) { return t + "added x.dll\n"; }},
      {"end twice", kPresent, [](std::string t) { return t + "complete\n"; }},
      {"end of the previous format", kPresent, lastLine("end 2\n")},
      {"end of the present format", kPrevious, lastLine("complete\n")},
      {"line ended by CR LF", kBoth, [](std::string t) { return t.insert(t.size() - 1, "\r"); }},
      {"relative directory", kBoth, field("dir", 1, "TaRoN")},
      {"name with a slash", kBoth, replace("added c.dll", "added ../c.dll")},
      {"escaped slash", kBoth, replace("added c.dll", "added %2Fc.dll")},
      {"bad escape", kBoth, replace("added c.dll", "added c%G1.dll")},
      {"escape cut short", kBoth, replace("added c.dll", "added c.dll%4")},
      {"unknown entry", kBoth, replace("added c.dll", "moved c.dll")},
      {"name twice, other kind", kBoth, replace("added c.dll", "added a.dll")},
      {"the same record twice", kBoth,
       [](std::string t) {
         const auto at = t.find("\nadded c.dll ") + 1;
         return t.insert(at, t.substr(at, t.find('\n', at) + 1 - at));
       }},
      {"later record with another kept file", kPresent, field("kept", 1, "7", true)},
      {"later record with another old time", kPresent, field("kept", 2, "1400000000", true)},
      {"later record with other bits", kPresent, field("kept", 4, "600", true)},
      {"later record not after the earlier step", kPresent, field("kept", 8, "-", true)},
      {"two files with one kept file", kBoth,
       [](std::string t) {
         const auto at = t.find("\nkept ") + 1;
         return t.insert(at, "kept 0 1 0 644 5 z.dll 1,1,0," + std::string(64, 'a') + " -\n");
       }},
      {"mode not octal", kBoth, replace(" " + mode + " ", " 648 ")},
      {"nanoseconds too large", kBoth, replace(" " + nanoseconds + " ", " 1234567890 ")},
      {"size missing", kBoth, replace(" " + mode + " 5 ", " " + mode + " ")},
      {"sign in a number", kBoth, replace(" " + mode + " 5 ", " " + mode + " +5 ")},
      {"kept file not numbered", kBoth, field("kept", 1, "x")},
      {"record of the installed file cut short", kBoth, field("kept", 7, "5,1700000000,0")},
      {"record of the installed file missing", kBoth, field("added", 2, "-")},
      {"hash not hex", kBoth, field("added", 2, "1,1700000000,0," + std::string(64, 'g'))},
      {"hash in capitals", kBoth, field("added", 2, "1,1700000000,0," + std::string(64, 'A'))},
      {"hash too short", kBoth, field("added", 2, "1,1700000000,0," + std::string(63, 'a'))},
      {"earlier record damaged", kBoth, field("added", 3, "1,2,3")},
  };
  const TFileState newA = *Snap(dir_ + "/a.dll");
  for (const auto& [format, good] : {std::pair{kPresent, present}, std::pair{kPrevious, previous}}) {
    for (const auto& c : cases) {
      if (!(c.formats & format)) continue;
      SCOPED_TRACE(std::string(c.what) + (format == kPresent ? ", present format" : ", previous format"));
      const std::string text = c.damage(good);
      ASSERT_NE(text, good);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      try {
        TUndoBackup::Undo(dir_, state_);
        ADD_FAILURE() << "undone";
      } catch (const EUndoError& e) {
        const std::string said = e.what();
        EXPECT_EQ(said.rfind("Zapis kopii zapasowej \"" + path + "\" jest uszkodzony (wiersz ", 0), 0u)
            << said;
      }
      EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
      EXPECT_EQ(*Snap(dir_ + "/a.dll"), newA);
      EXPECT_TRUE(fs::exists(dir_ + "/c.dll"));
    }
  }
  // The good journal still undoes, in either format.
  for (const std::string& good : {previous, present}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    TUndoInfo info;
    ASSERT_TRUE(TUndoBackup::Describe(dir_, info, state_));
    EXPECT_TRUE(info.complete);
    EXPECT_EQ(info.kept, 1);
    EXPECT_EQ(info.added, 1);
  }
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles({{"a.dll", kOld.at("a.dll")}});
}

TEST_F(UndoBackup, AKeptFileMissingOrCutShortStopsUndoBeforeAnyFileIsTouched) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}, {"c.dll", "c"}});
  const std::string kept = (fs::path(JournalPath()).parent_path() / "k1").string();
  ASSERT_TRUE(fs::exists(kept));
  const TFileState newA = *Snap(dir_ + "/a.dll");
  for (const bool missing : {false, true}) {
    if (missing)
      fs::remove(kept);
    else
      fs::resize_file(kept, 10);
    EXPECT_THROW(TUndoBackup::Undo(dir_, state_), EUndoError);
    EXPECT_EQ(*Snap(dir_ + "/a.dll"), newA);
    EXPECT_TRUE(fs::exists(dir_ + "/c.dll"));
    EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
  }
}

// A file that is no longer what the installation made of it, however it
// changed, is left as it is and named; the rest is undone. The backup keeps
// the old bytes and times of the changed files only.
TEST_F(UndoBackup, FilesChangedSinceTheInstallationAreLeftAloneAndNamed) {
  const TFiles old = {
      {"a.dll", {"old a", 0640, 1500000000, 1}},       {"b.dll", {"old b", 0644, 1500000000, 2}},
      {"TaRoN.exe", {"old exe", 0755, 1500000000, 3}}, {"read me.txt", {"old text", 0644, 1500000000, 4}},
      {"gone.dll", {"old gone", 0644, 1500000000, 5}},
  };
  Put(old);
  Install(dir_, state_,
          {{"a.dll", "new a"},
           {"b.dll", "new b"},
           {"TaRoN.exe", "new exe"},
           {"read me.txt", "new text"},
           {"gone.dll", "new gone"},
           {"c.dll", "new c"},
           {"d.dll", "new d"}});
  const TFileState touched = {"new b", 0644, 1800000000, 0};
  const TFiles edited = {
      {"a.dll", {"mine!", 0640, 1700000000, 0}},  // same length and time, other bytes
      {"b.dll", touched},                         // only re-dated
      {"c.dll", {"my c", 0600, 1800000000, 0}},   // added, then edited
  };
  Put(edited);
  fs::remove(dir_ + "/gone.dll");
  if (!testplatform::MakeSymlink("TaRoN.exe", dir_ + "/read me.txt.tmp")) GTEST_SKIP() << "no symbolic links";
  fs::rename(dir_ + "/read me.txt.tmp", dir_ + "/read me.txt");

  TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.changed, (std::vector<std::string>{"a.dll", "b.dll", "read me.txt", "gone.dll", "c.dll"}));
  EXPECT_EQ(out.restored, 1);
  EXPECT_EQ(out.removed, 1);
  ExpectFiles(edited);
  ExpectFiles({{"TaRoN.exe", old.at("TaRoN.exe")}});
  EXPECT_FALSE(fs::exists(dir_ + "/d.dll"));
  EXPECT_FALSE(fs::exists(dir_ + "/gone.dll"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/read me.txt"));

  // What was undone left the backup; the changed files' old bytes stay.
  const TUndoInfo info = Info();
  EXPECT_EQ(info.kept, 4);
  EXPECT_EQ(info.added, 0);
  EXPECT_EQ(info.bytes, 5u + 5u + 8u + 8u);
  EXPECT_EQ(DirNames(fs::path(JournalPath()).parent_path().string()).size(), 5u)
      << "journal and four kept files";
  out = TUndoBackup::Undo(dir_, state_);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.changed, (std::vector<std::string>{"a.dll", "b.dll", "read me.txt", "gone.dll"}));
  EXPECT_EQ(out.restored + out.removed, 0);
  ExpectFiles(edited);

  // A file put back as the installation left it is undone after all.
  Put({{"a.dll", {"new a", 0640, 1700000000, 0}}});
  out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 1);
  ExpectFiles({{"a.dll", old.at("a.dll")}});
  EXPECT_EQ(Info().kept, 3);
}

// A file the installation only re-dated keeps nothing but its old time:
// its bytes are where they were, and a later rewrite in place is a change
// that undo leaves, not bytes it puts back.
TEST_F(UndoBackup, AFileOnlyReDatedGetsItsOldTimeBackUnlessItChanged) {
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "rewritten in place" : "untouched");
    fs::remove_all(state_);
    Put(kOld);
    {
      TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
      backup.KeepBeforeDating("a.dll", 1700000000);
      backup.Replacing();
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
      ASSERT_EQ(sys::utimensat(AT_FDCWD, (dir_ + "/a.dll").c_str(), times, 0), 0);
      backup.Commit();
    }
    sys::FileStat st{};
    ASSERT_EQ(sys::stat((dir_ + "/a.dll").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "no link to the live file";
    EXPECT_EQ(Info().dated, 1);
    if (rewritten) {
      std::fstream(dir_ + "/a.dll", std::ios::in | std::ios::out | std::ios::binary) << "OLD A";
    }
    const TFileState before = *Snap(dir_ + "/a.dll");
    const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
    if (rewritten) {
      EXPECT_EQ(out.changed, std::vector<std::string>{"a.dll"});
      EXPECT_EQ(*Snap(dir_ + "/a.dll"), before);
      EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
    } else {
      EXPECT_TRUE(out.changed.empty());
      EXPECT_EQ(out.redated, 1);
      ExpectFiles({{"a.dll", kOld.at("a.dll")}});
      EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
    }
  }
}

// Times before 1970 go through the journal as they are.
TEST_F(UndoBackup, TimesBefore1970ComeBack) {
  const TFiles before = {
      {"a.dll", {"old a", 0644, -100000000, 5}},
      {"b.dll", {"old b", 0644, -1, 999999999}},
  };
  Put(before);
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    TTargetFolder folder(dir_);
    TStagedFile a = Staged(folder, "a.dll", "new a");
    backup.KeepBeforeReplace("a.dll", a.Imprint());
    backup.KeepBeforeDating("b.dll", 1700000000);
    backup.Replacing();
    a.Commit("a.dll");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(sys::utimensat(AT_FDCWD, (dir_ + "/b.dll").c_str(), times, 0), 0);
    backup.Commit();
  }
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 1);
  EXPECT_EQ(out.redated, 1);
  ExpectFiles(before);
}

// A file dated first and replaced later in one installation comes back with
// its bytes and its time from before.
TEST_F(UndoBackup, AFileDatedThenReplacedComesBackWhole) {
  Put(kOld);
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    TTargetFolder folder(dir_);
    backup.KeepBeforeDating("a.dll", 1700000000);
    backup.Replacing();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(sys::utimensat(folder.Fd(), "a.dll", times, 0), 0);
    TStagedFile a = Staged(folder, "a.dll", "new a");
    backup.KeepBeforeReplace("a.dll", a.Imprint());
    a.Commit("a.dll");
    backup.Commit();
  }
  EXPECT_EQ(Info().kept, 1);
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_TRUE(out.changed.empty());
  ExpectFiles({{"a.dll", kOld.at("a.dll")}});
}

// A backup written before undo checked for later edits has no record of
// what the installation wrote: it is undone whole, as it was then.
TEST_F(UndoBackup, ABackupOfTheFirstFormatIsUndoneWhole) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"c.dll", "c"}});
  const TUndoInfo info = Info();
  std::ofstream(JournalPath(), std::ios::binary | std::ios::trunc)
      << "MorvaneUpd2 undo 1\ndir " << info.programDir
      << "\ncomplete 1\nkept 1500000000 123456789 640 5 a.dll\nadded c.dll\nend 2\n";
  PutFile(dir_ + "/c.dll", {"edited", 0644, 1, 0});
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 1);
  EXPECT_EQ(out.removed, 1);
  ExpectFiles({{"a.dll", kOld.at("a.dll")}});
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
}

// A backup written in the previous format is undone as one in the present
// one: a file changed since is left alone and named.
TEST_F(UndoBackup, ABackupOfThePreviousFormatIsUndone) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"c.dll", "c"}});
  const std::string path = JournalPath();
  const std::string previous = InPreviousFormat(ReadText(path));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << previous;
  ASSERT_EQ(ReadText(path).rfind("MorvaneUpd2 undo 2\n", 0), 0u);
  PutFile(dir_ + "/c.dll", {"edited", 0644, 1, 0});
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 1);
  EXPECT_EQ(out.changed, std::vector<std::string>{"c.dll"});
  ExpectFiles({{"a.dll", kOld.at("a.dll")}, {"c.dll", {"edited", 0644, 1, 0}}});
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
}

// Each kept file adds its record to the end of the journal; what is there
// stays as it is, in the same file.
TEST_F(UndoBackup, TheJournalIsAppendedToNotRewritten) {
  Put(kOld);
  TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
  TTargetFolder folder(dir_);
  backup.KeepBeforeReplace("a.dll", Staged(folder, "a.dll", "new a").Imprint());
  backup.Replacing();
  const std::string path = JournalPath();
  sys::FileStat before{}, after{};
  ASSERT_EQ(sys::stat(path.c_str(), &before), 0);
  const std::string first = ReadText(path);
  backup.KeepBeforeReplace("TaRoN.exe", {});
  backup.KeepBeforeReplace("new.dll", {});
  backup.KeepBeforeDating("read me.txt", 1700000000);
  backup.Replacing();
  backup.Commit();
  ASSERT_EQ(sys::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::string all = ReadText(path);
  EXPECT_EQ(all.substr(0, first.size()), first);
  EXPECT_EQ(std::count(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end(), '\n'), 4)
      << "three records and the end";
  const TUndoInfo info = Info();
  EXPECT_EQ(info.kept, 2);
  EXPECT_EQ(info.added, 1);
  EXPECT_EQ(info.dated, 1);
  EXPECT_TRUE(info.complete);
}

// A record the disk takes only part of (here: the file size limit reached
// in its middle) is cut off again, so the next one does not run on from it
// and the journal stays readable.
TEST_F(UndoBackup, ARecordWrittenHalfIsCutOff) {
  Put(kOld);
  const std::optional<int> failures = testplatform::ExitStatusOfChild([&] {
    int failures = 0;
    try {
      TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
      backup.KeepBeforeReplace("a.dll", {});
      backup.Replacing();
      const auto size = fs::file_size(JournalPath());
      if (!testplatform::LimitFileSize(size + 10)) return 100;
      try {
        backup.KeepBeforeReplace("TaRoN.exe", {});
        ++failures;
      } catch (const EUndoError&) {
      }
      failures += fs::file_size(JournalPath()) != size;
      testplatform::LimitFileSize(std::nullopt);
      backup.KeepBeforeReplace("TaRoN.exe", {});
      backup.Replacing();
      backup.Commit();
    } catch (...) {
      ++failures;
    }
    return failures;
  });
  if (!failures || *failures == 100) GTEST_SKIP() << "no limit on the size of a child's files";
  EXPECT_EQ(*failures, 0);
  const TUndoInfo info = Info();
  EXPECT_EQ(info.kept, 2);
  EXPECT_TRUE(info.complete);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 2);
  ExpectFiles(kOld);
}

// Links in the state folder are never followed: a backup folder or the
// previous one that is a link is not read, and what an installation removes
// is the link, not the journal it points at.
TEST_F(UndoBackup, LinksInTheStateFolderAreNotFollowed) {
  const std::string outside = tmp_ / "outside";
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "first"}});
  const std::string folder = fs::path(JournalPath()).parent_path().string();
  fs::create_directories(outside);
  fs::copy_file(folder + "/journal", outside + "/journal");
  for (const char* link : {".previous", ""}) {
    SCOPED_TRACE(std::string("link at ") + (*link ? link : "the backup"));
    if (*link == '\0') fs::remove_all(folder);
    if (!testplatform::MakeSymlink(outside, folder + link)) GTEST_SKIP() << "no symbolic links";
    if (*link == '\0') {
      EXPECT_THROW(TUndoBackup::Undo(dir_, state_), EUndoError);
      EXPECT_TRUE(fs::is_regular_file(dir_ + "/a.dll"));
    }
    Install(dir_, state_, {{"TaRoN.exe", "second"}});
    EXPECT_TRUE(fs::exists(outside + "/journal"));
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + ".previous")));
    EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
    ExpectFiles({{"TaRoN.exe", kOld.at("TaRoN.exe")}});
    Install(dir_, state_, {{"a.dll", "again"}});
  }
}

// A kept file linked to a file elsewhere is refused before anything is
// touched: undo would give that file the old time and bits and link it in.
// A file of TaRoN's that has links elsewhere of its own is kept as a copy.
TEST_F(UndoBackup, AKeptFileLinkedElsewhereIsRefused) {
  Put(kOld);
  const std::string other = tmp_ / "other.dll";
  ASSERT_EQ(sys::link((dir_ + "/a.dll").c_str(), other.c_str()), 0);
  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}});
  const std::string folder = fs::path(JournalPath()).parent_path().string();
  sys::FileStat st{};
  ASSERT_EQ(sys::stat((folder + "/k0").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "a copy, not a third link";
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 2);
  ExpectFiles(kOld);
  EXPECT_EQ(*Snap(other), kOld.at("a.dll"));

  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}});
  const std::string kept = (fs::path(JournalPath()).parent_path() / "k0").string();
  const TFileState victim = {"VICTM", 0600, 1234567890, 0};
  PutFile(other, victim);
  fs::remove(kept);
  ASSERT_EQ(sys::link(other.c_str(), kept.c_str()), 0);
  const TFileState newA = *Snap(dir_ + "/a.dll"), newExe = *Snap(dir_ + "/TaRoN.exe");
  EXPECT_THROW(TUndoBackup::Undo(dir_, state_), EUndoError);
  EXPECT_EQ(*Snap(other), victim);
  EXPECT_EQ(*Snap(dir_ + "/a.dll"), newA);
  EXPECT_EQ(*Snap(dir_ + "/TaRoN.exe"), newExe);
}

// An undo killed after linking a kept file under a temporary name in the
// folder, before renaming it, left a second link to it: that is no link
// elsewhere, and the next undo finishes.
TEST_F(UndoBackup, ALinkLeftByAKilledUndoIsNoLinkElsewhere) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}});
  const std::string kept = (fs::path(JournalPath()).parent_path() / "k0").string();
  const std::string temp = dir_ + "/.morvane-upd-0123456789.tmp";
  ASSERT_EQ(sys::link(kept.c_str(), temp.c_str()), 0);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(UndoBackup, StateFolderFollowsXdgStateHome) {
  if (!testplatform::kXdgFolders) GTEST_SKIP() << "the user's folders are the system's known folders here";
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/lib/someone/state");
    EXPECT_EQ(UndoStateDir(), "/var/lib/someone/state/MorvaneUpd2/undo/");
  }
  ScopedEnv home("HOME", "/home/user");
  for (const char* ignored : {"", "relative/state"}) {
    ScopedEnv state("XDG_STATE_HOME", ignored);
    EXPECT_EQ(UndoStateDir(), "/home/user/.local/state/MorvaneUpd2/undo/");
  }
}

}  // namespace
}  // namespace morvane::test
