#include "UndoBackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "TempDir.h"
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
      EXPECT_EQ(now->mode, s.mode);
      EXPECT_EQ(now->seconds, s.seconds);
      EXPECT_EQ(now->nanoseconds, s.nanoseconds);
    }
  }

  TUndoInfo Info() {
    TUndoInfo info;
    EXPECT_TRUE(TUndoBackup::Describe(dir_, info, state_));
    return info;
  }

  static std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  // The journal of the one backup in the state folder.
  std::string JournalPath() {
    for (const auto& e : fs::directory_iterator(state_)) return e.path().string() + "/journal";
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
  EXPECT_EQ(info.programDir, fs::canonical(dir_).string());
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
  backup.KeepBeforeReplace("a.dll");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

TEST_F(UndoBackup, BackupOnAnotherFileSystemIsACopy) {
  TOtherFileSystem other(tmp_.path());
  if (other.Path().empty())
    GTEST_SKIP() << "no second file system: no tmpfs may be mounted, /dev/shm is this one";
  state_ = other.Path() + "/undo";
  Put(kOld);
  // Root's copies keep the owner, as a link does.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir_ + "/a.dll").c_str(), 4321, 4322), 0);
  }
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.KeepBeforeReplace("a.dll");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/a.dll").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}, {"c.dll", "c"}});
  const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
  EXPECT_EQ(out.restored, 2);
  ExpectFiles(kOld);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dll"));
  EXPECT_FALSE(HasTemporaryFile(dir_));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a.dll").c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST_F(UndoBackup, ANewInstallationDropsTheBackupOnlyOnceItReplacesAFile) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "first"}});
  fs::create_symlink("/etc/passwd", dir_ + "/link.dll");
  // An installation that replaced nothing leaves the backup alone, also
  // when it kept files before one could not be kept.
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.Commit();
  }
  {
    TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
    backup.KeepBeforeReplace("TaRoN.exe");
    backup.KeepBeforeReplace("new.dll");
    EXPECT_THROW(backup.KeepBeforeReplace("link.dll"), EUndoError);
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
    backup.KeepBeforeReplace("a.dll");
    backup.Replacing();
    folder.WriteFile("a.dll", reinterpret_cast<const std::uint8_t*>("new"), 3);
    backup.KeepBeforeReplace("TaRoN.exe");  // killed before the write
  }
  EXPECT_FALSE(Info().complete);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 2);
  ExpectFiles(kOld);
}

TEST_F(UndoBackup, NamesThatAreNotPlainFilesOfTheFolderAreRefused) {
  Put(kOld);
  fs::create_directory(dir_ + "/sub");
  fs::create_symlink("/etc/passwd", dir_ + "/link.dll");
  TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../a.dll", "sub/x.dll", "/etc/passwd",
                                std::string("a.dll\0x", 7), "sub", "link.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(backup.KeepBeforeReplace(name), EUndoError);
  }
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
}

TEST_F(UndoBackup, NamesWithAnyBytesGoThroughTheJournal) {
  const TFiles old = {
      {"a b%41.dll", {"1", 0644, 1000, 0}},
      {"line\nbreak\t.dll", {"2", 0644, 2000, 0}},
      {"zażółć.dll", {"3", 0644, 3000, 0}},
      {"%", {"4", 0644, 4000, 0}},
  };
  Put(old);
  std::vector<TNewFile> update;
  for (const auto& [name, s] : old) update.push_back({name, "new"});
  update.push_back({"new %0A file", "added"});
  Install(dir_, state_, update);
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 4);
  ExpectFiles(old);
  EXPECT_FALSE(fs::exists(dir_ + "/new %0A file"));
}

TEST_F(UndoBackup, TwoSpellingsOfADirectoryShareOneBackup) {
  Put(kOld);
  fs::create_directory_symlink(dir_, tmp_ / "alias");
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
         backup.KeepBeforeReplace("TaRoN.exe");
         backup.KeepBeforeReplace("new.dll");
         ::_exit(0);  // no destructor runs
       }},
      {"folder made, no journal yet", [&] { fs::create_directories(next); }},
      {"damaged journal", [&] {
         fs::create_directories(next);
         std::ofstream(next + "/journal") << "MorvaneUpd2 undo 1\ndir /";
       }}};
  for (const auto& [what, leave] : leftovers) {
    SCOPED_TRACE(what);
    if (const pid_t child = ::fork(); child == 0) {
      try {
        leave();
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    } else {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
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

// A damaged journal stops undo before any file is touched, and the backup
// stays for a person to look at.
TEST_F(UndoBackup, ADamagedJournalIsReportedAndNothingIsLost) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"c.dll", "c"}});
  const std::string path = JournalPath();
  std::ifstream in(path, std::ios::binary);
  const std::string good(std::istreambuf_iterator<char>(in), {});
  ASSERT_NE(good.find("kept "), std::string::npos);

  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no final newline", good.substr(0, good.size() - 1)},
      {"other version", replace("undo 1", "undo 2")},
      {"wrong count", replace("end 2", "end 3")},
      {"text after the end", good + "added x\n"},
      {"relative directory", replace("dir /", "dir ")},
      {"name with a slash", replace("added c.dll", "added ../c.dll")},
      {"escaped slash", replace("added c.dll", "added %2Fc.dll")},
      {"bad escape", replace("added c.dll", "added c%G1.dll")},
      {"escape cut short", replace("added c.dll", "added c.dll%4")},
      {"unknown entry", replace("added c.dll", "moved c.dll")},
      {"name twice", replace("added c.dll", "added a.dll")},
      {"mode not octal", replace(" 640 ", " 648 ")},
      {"nanoseconds too large", replace(" 123456789 ", " 1234567890 ")},
      {"size missing", replace(" 640 5 ", " 640 ")},
      {"sign in a number", replace(" 640 5 ", " 640 +5 ")},
  };
  const TFileState newA = *Snap(dir_ + "/a.dll");
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
      TUndoBackup::Undo(dir_, state_);
      ADD_FAILURE() << "undone";
    } catch (const EUndoError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_TRUE(TUndoBackup::HasBackup(dir_, state_));
    EXPECT_EQ(*Snap(dir_ + "/a.dll"), newA);
    EXPECT_TRUE(fs::exists(dir_ + "/c.dll"));
  }
  // The good journal still undoes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
  EXPECT_EQ(TUndoBackup::Undo(dir_, state_).restored, 1);
  ExpectFiles({{"a.dll", kOld.at("a.dll")}});
}

TEST_F(UndoBackup, AKeptFileMissingOrCutShortStopsUndoBeforeAnyFileIsTouched) {
  Put(kOld);
  Install(dir_, state_, {{"a.dll", "new a"}, {"TaRoN.exe", "new exe"}, {"c.dll", "c"}});
  const std::string kept = fs::path(JournalPath()).parent_path() / "k1";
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

TEST_F(UndoBackup, StateFolderFollowsXdgStateHome) {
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
