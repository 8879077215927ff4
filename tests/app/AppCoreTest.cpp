#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "RunLock.h"
#include "SettingsStore.h"
#include "TempDir.h"
#include "uUpDM.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string StoredDir(const std::string& file) {
  TSettingsStore store(file);
  if (!store.OpenKey(kTaronDirKey)) return "<no key>";
  return store.ReadString(kTaronDirValue);
}

// A Wine prefix in a temporary folder, with helpers to install TaRoN.
struct Prefix {
  TempDir tmp;
  ScopedEnv wine{"WINEPREFIX", tmp.path() + "/wine"};
  std::string settings = tmp / "config/Morvane/MorvaneUpd.conf";
  std::string main = tmp.path() + "/wine/drive_c/Program Files/Morvane/TaRoN/";
  std::string x86 = tmp.path() + "/wine/drive_c/Program Files (x86)/Morvane/TaRoN/";
  void install(const std::string& dir) const {
    fs::create_directories(dir);
    std::ofstream(dir + "/TaRoN.exe") << "MZ";
  }
};

// The start sequence's part: stored value, fallback, resolution.
std::string StartupProgramDir(const Prefix& p, const std::string& paramDir = "") {
  std::string dir;
  LoadProgramDirSetting(p.settings, dir);
  if (dir.empty()) dir = DefaultProgramDir();
  morvane::SettleProgramDir(paramDir, dir);
  return dir;
}

}  // namespace

TEST(StartupOptions, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::string dir, page;
    bool allowed;
  } cases[] = {
      {{}, "", "", true},
      {{"/opt/taron"}, "/opt/taron", "", false},
      {{"/opt/taron", "Page.html"}, "/opt/taron", "Page.html", true},
      {{"/opt/taron", "Page.html", "x"}, "/opt/taron", "", false},
      {{"", "Page.html"}, "", "Page.html", true},
  };
  for (const auto& c : cases) {
    TUpDM dm;
    dm.ParamProgramDir = dm.ParamInfoPage = "stale";
    dm.ParseArguments(c.args);
    EXPECT_EQ(dm.ParamProgramDir, c.dir) << c.args.size();
    EXPECT_EQ(dm.ParamInfoPage, c.page) << c.args.size();
    EXPECT_EQ(dm.InfoPageAllowed, c.allowed) << c.args.size();
  }
}

TEST(LocalPaths, WindowsLocationsMapIntoTheWinePrefix) {
  ScopedEnv wine("WINEPREFIX", "/home/u/.wine/");
  EXPECT_EQ(LocalPathFromWindows("C:\\Program Files\\Morvane\\TaRoN\\"),
            "/home/u/.wine/drive_c/Program Files/Morvane/TaRoN/");
  EXPECT_EQ(SeededProgramDir(), "/home/u/.wine/drive_c/Program Files/Morvane/TaRoN");
  EXPECT_EQ(DefaultProgramDirX86(), "/home/u/.wine/drive_c/Program Files (x86)/Morvane/TaRoN/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/"), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b"), "/a/b/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
}

TEST(LocalPaths, EnvironmentOverridesAndDefaults) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", "");
  ScopedEnv xdgCache("XDG_CACHE_HOME", "/var/cache/u");
  ScopedEnv settings("MORVANE_UPD_SETTINGS", "");
  ScopedEnv work("MORVANE_UPD_WORKDIR", "");
  ScopedEnv source("MORVANE_UPD_SOURCE", "http://127.0.0.1:8080/upd");
  EXPECT_EQ(SettingsFilePath(), "/home/u/.config/Morvane/MorvaneUpd.conf");
  EXPECT_EQ(WorkDir(), "/var/cache/u/MorvaneUpd2/");
  EXPECT_EQ(DefaultSourceUrl(), "http://127.0.0.1:8080/upd/");
  ScopedEnv settings2("MORVANE_UPD_SETTINGS", "/tmp/s.conf");
  ScopedEnv work2("MORVANE_UPD_WORKDIR", "/tmp/w");
  EXPECT_EQ(SettingsFilePath(), "/tmp/s.conf");
  EXPECT_EQ(WorkDir(), "/tmp/w/");
}

TEST(ProgramDirSetting, FirstRunSeedsTheStoreAndFindsTheDefaultInstallation) {
  Prefix p;
  p.install(p.main);
  EXPECT_EQ(StartupProgramDir(p), p.main);
  EXPECT_EQ(StoredDir(p.settings), SeededProgramDir());
  EXPECT_EQ(SeededProgramDir() + "/", p.main);
}

TEST(ProgramDirSetting, StoredDirectoryGetsItsDelimiterAndIsKept) {
  Prefix p;
  const std::string mine = p.tmp / "games/TaRoN";
  p.install(mine);
  StoreProgramDirSetting(p.settings, mine);
  EXPECT_EQ(StartupProgramDir(p), mine + "/");
  EXPECT_EQ(StoredDir(p.settings), mine);
}

TEST(ProgramDirSetting, FallsBackInOrderWithoutTouchingTheStore) {
  Prefix p;
  const std::string stale = p.tmp / "gone";
  StoreProgramDirSetting(p.settings, stale);
  EXPECT_EQ(StartupProgramDir(p), "") << "nothing installed anywhere";
  p.install(p.x86);
  EXPECT_EQ(StartupProgramDir(p), p.x86);
  p.install(p.main);
  EXPECT_EQ(StartupProgramDir(p), p.main);
  EXPECT_EQ(StoredDir(p.settings), stale);
}

TEST(ProgramDirSetting, CommandLineDirectoryWinsAndDirectoriesDoNotCountAsTheExe) {
  Prefix p;
  p.install(p.main);
  const std::string given = p.tmp / "given";
  p.install(given);
  EXPECT_EQ(StartupProgramDir(p, given), given + "/");
  const std::string fake = p.tmp / "fake/";
  fs::create_directories(fake + "TaRoN.exe");
  EXPECT_EQ(StartupProgramDir(p, fake), p.main);
}

TEST(ProgramDirSetting, WindowsPathsMapThroughTheDrivesAndTheCaseOnDisk) {
  Prefix p;
  const std::string wine = p.tmp / "wine";
  fs::create_directories(wine + "/dosdevices");
  fs::create_directory_symlink("../drive_c", wine + "/dosdevices/c:");
  fs::create_directory_symlink(p.tmp / "games", wine + "/dosdevices/g:");
  p.install(wine + "/drive_c/Gry/TaRoN");
  p.install(p.tmp / "games/Żółw/TaRoN");
  // Two spellings of one Windows name: the exact one, else the first in
  // byte order.
  fs::create_directories(wine + "/drive_c/gry");
  struct Case {
    const char* given;
    std::string expected;
  } cases[] = {
      {"C:\\Gry\\TaRoN\\", wine + "/drive_c/Gry/TaRoN/"},
      {"c:\\GRY\\taron", wine + "/drive_c/Gry/TaRoN"},
      {"C:/gry/TARON/", wine + "/drive_c/gry/TARON/"},  // the exact "gry" holds no TaRoN
      {"g:\\żÓŁW\\TaRoN\\", p.tmp / "games/Żółw/TaRoN/"},
      {"C:\\..\\..\\GRY\\.\\x\\..\\TaRoN\\\\", wine + "/drive_c/Gry/TaRoN/"},
      {"c:", wine + "/drive_c"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalPathFromWindows(c.given), c.expected) << c.given;
  EXPECT_EQ(LocalPathFromWindows("Q:\\x"), wine + "/drive_q/x") << "a drive without a link";

  // The command line and the stored setting take the same way.
  EXPECT_EQ(StartupProgramDir(p, "c:\\GRY\\taron"), wine + "/drive_c/Gry/TaRoN/");
  StoreProgramDirSetting(p.settings, "G:\\ŻÓŁW\\TaRoN");
  EXPECT_EQ(StartupProgramDir(p), p.tmp / "games/Żółw/TaRoN/");
  EXPECT_EQ(StoredDir(p.settings), "G:\\ŻÓŁW\\TaRoN");
}

TEST(ProgramDirSetting, TheExecutableIsFoundInAnyLetterCaseAsWineFindsIt) {
  Prefix p;
  const std::string mine = p.tmp / "mine/";
  fs::create_directories(mine);
  std::ofstream(mine + "TARON.EXE") << "MZ";
  EXPECT_EQ(StartupProgramDir(p, mine), mine);
  fs::create_directories(p.x86);
  std::ofstream(p.x86 + "taron.exe") << "MZ";
  EXPECT_EQ(StartupProgramDir(p), p.x86);
  // A folder of the name is still no executable.
  const std::string fake = p.tmp / "fake/";
  fs::create_directories(fake + "taron.EXE");
  EXPECT_EQ(StartupProgramDir(p, fake), p.x86);
}

TEST(ProgramDirSetting, WritingEmptyTextLeavesTheStoreUntouched) {
  Prefix p;
  StoreProgramDirSetting(p.settings, "");
  EXPECT_FALSE(fs::exists(p.settings));
  StoreProgramDirSetting(p.settings, "/a");
  const std::string before = ReadFile(p.settings);
  StoreProgramDirSetting(p.settings, "");
  EXPECT_EQ(ReadFile(p.settings), before);
}

TEST(SettingsStore, KeepsOtherKeysAndLinesAndRoundTripsAwkwardText) {
  TempDir t;
  const std::string file = t.write("s.conf",
                                   "; written by hand\n"
                                   "[Other\\Key]\n\"Dir\"=\"elsewhere\"\n\n"
                                   "[SOFTWARE\\morvane\\MorvaneUpd\\TaronDir]\n\"Other\"=dword:00000001\n"
                                   "junk line\n");
  const std::string awkward = "/a \"quoted\" \\back\\slash\nnew line ąę";
  StoreProgramDirSetting(file, awkward);
  EXPECT_EQ(StoredDir(file), awkward);
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("; written by hand\n[Other\\Key]\n\"Dir\"=\"elsewhere\"\n"), std::string::npos);
  EXPECT_NE(text.find("junk line"), std::string::npos);
  EXPECT_EQ(text.find("TaronDir]"), text.rfind("TaronDir]")) << "key written twice";
  TSettingsStore other(file);
  ASSERT_TRUE(other.OpenKey("Other\\Key"));
  EXPECT_EQ(other.ReadString("dir"), "elsewhere");
}

TEST(SettingsStore, FailuresCarryTheirTexts) {
  TempDir t;
  const std::string key = "Failed to create key Software\\Morvane\\MorvaneUpd\\TaronDir";
  struct Case {
    const char* what;
    std::string content;  // of the store file; "<blocked>" puts a file where its folder should be
    std::string expected;
  } cases[] = {
      {"folder cannot be made", "<blocked>", key},
      {"value of another type", "[Software\\Morvane\\MorvaneUpd\\TaronDir]\n\"Dir\"=dword:00000010\n",
       "Invalid data type for 'Dir'"},
      {"unreadable value", "[Software\\Morvane\\MorvaneUpd\\TaronDir]\n\"Dir\"=\"no end\n",
       "Failed to get data for 'Dir'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string file;
    if (c.content == "<blocked>") {
      file = t.write("blocker" + std::to_string(n)) + "/sub/s.conf";
    } else {
      file = t.write("s" + std::to_string(n) + ".conf", c.content);
    }
    ++n;
    std::string dir = "unchanged";
    try {
      LoadProgramDirSetting(file, dir);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.what(), c.expected) << c.what;
    }
  }
  EXPECT_THROW(StoreProgramDirSetting(t.write("blocker9") + "/s.conf", "/x"), ERegistryException);
}

// A user who may read the settings but not write them still gets the stored
// directory; only a missing one, which would be seeded, is an error.
TEST(SettingsStore, ReadOnlyStoreReadsTheDirectoryAndFailsOnlyToSeed) {
  struct Case {
    const char* dirLine;
    const char* dir;
    const char* error;
  } cases[] = {
      {"\"Dir\"=\"/stored\"\n", "/stored", nullptr},
      {"", "", "Failed to set data for 'Dir'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirLine);
    TempDir t;
    const std::string file =
        t.write("s.conf", std::string("[Software\\Morvane\\MorvaneUpd\\TaronDir]\n") + c.dirLine);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    std::string dir;
    try {
      LoadProgramDirSetting(file, dir);
      EXPECT_EQ(c.error, nullptr) << "no error";
    } catch (const ERegistryException& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(dir, c.dir);
  }
}

TEST(WorkingFiles, MaskMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"abc.info", "*.info", true},
      {"ABC.INFO", "*.info", true},
      {".x.trn", "*.trn", true},
      {"a.trn.bak", "*.trn", false},
      {"info", "*.info", false},
      {"a.info.info", "*.info", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"", "*", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(WorkingFiles, DeletesMatchingFilesButKeepsReadOnlyFilesAndDirectories) {
  TempDir t;
  for (const char* f : {"MorvaneUpd.info", "abc.INFO", ".hidden.trn", "abc.trn", "keep.txt", "ro.info"})
    t.write(f);
  fs::permissions(t / "ro.info", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(t / "dir.info");
  int pumped = 0;
  DeleteLocalFiles(t.path(), "*.info", [&] { ++pumped; });
  DeleteLocalFiles(t.path() + "/", "*.trn");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(t.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"keep.txt", "ro.info", "dir.info"}));
  EXPECT_GE(pumped, 7);

  // A folder that does not exist holds nothing to delete: its namesakes
  // beside it stay, and the folder is not made.
  t.write("missing.info");
  t.write("missing-old.info");
  EXPECT_NO_THROW(DeleteLocalFiles(t / "missing", "*.info"));
  EXPECT_NO_THROW(DeleteLocalFiles(t / "missing", "*"));
  EXPECT_TRUE(fs::exists(t / "missing.info"));
  EXPECT_TRUE(fs::exists(t / "missing-old.info"));
  EXPECT_FALSE(fs::exists(t / "missing"));
}

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST(WorkingFiles, TheProgramsOwnFolderLosesEveryFileWhateverItsName) {
  TempDir t;
  const std::string own = t / "own";
  fs::create_directories(own);
  ASSERT_TRUE(ClaimWorkDir(own, false)) << "an empty folder is taken";
  for (const char* f : {"MorvaneUpd.info", "info", "trn", "a.trn.validator", "noextension", ".hidden", "ro"})
    t.write(std::string("own/") + f);
  fs::permissions(t / "own/ro", fs::perms::owner_read);
  fs::create_directories(t / "own/sub");
  t.write("own/sub/inner.info");
  DeleteWorkFiles(own);
  EXPECT_EQ(Names(own), (std::set<std::string>{kWorkDirMark, "ro", "sub"}));
  EXPECT_TRUE(fs::exists(t / "own/sub/inner.info"));

  // A folder that already held other things (a home folder named by
  // mistake) is not taken: only the names of downloads go.
  const std::string home = t / "home";
  for (const char* f :
       {"notes.txt", "myinfo", "information", "abc.info", "ABC.TRN", "info", "trn", "a.b.info"})
    t.write(std::string("home/") + f);
  EXPECT_FALSE(ClaimWorkDir(home, false));
  DeleteWorkFiles(home);
  EXPECT_EQ(Names(home), (std::set<std::string>{"notes.txt", "myinfo", "information"}));

  // The program's default folder is its own even with files of an older run.
  EXPECT_TRUE(ClaimWorkDir(home, true));
  DeleteWorkFiles(home);
  EXPECT_EQ(Names(home), (std::set<std::string>{kWorkDirMark}));
}

TEST(RunLock, OneRunAtATimeAndAKilledRunFreesTheFolder) {
  TempDir t;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    TRunLock lock;
    const char taken = lock.Take(t.path()) == TRunLock::TResult::Taken ? '1' : '0';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, '1');
  TRunLock second;
  EXPECT_EQ(second.Take(t.path()), TRunLock::TResult::Busy);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(second.Take(t.path()), TRunLock::TResult::Taken);
  ::close(ready[0]);
  ::close(ready[1]);

  // A program the run starts (a browser for the information page) does not
  // keep the folder locked once the run is gone.
  EXPECT_EQ(TRunLock().Take(t / "sub"), TRunLock::TResult::Failed) << "no such folder";
  fs::create_directories(t / "sub");
  pid_t started = -1;
  {
    TRunLock run;
    ASSERT_EQ(run.Take(t / "sub"), TRunLock::TResult::Taken);
    int execed[2];
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    started = ::fork();
    if (started == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(execed[1]);
    char c;
    EXPECT_EQ(::read(execed[0], &c, 1), 0) << "the end closes at exec";
    ::close(execed[0]);
  }
  EXPECT_EQ(TRunLock().Take(t / "sub"), TRunLock::TResult::Taken);
  ::kill(started, SIGKILL);
  ::waitpid(started, nullptr, 0);
}

// Runs with working folders of their own meet at one TaRoN folder, whatever
// it is called by, through a lock file in the state folder.
TEST(RunLock, OneRunAtATimeInATaronFolderWhateverItsSpelling) {
  TempDir t;
  fs::create_directories(t / "TaRoN");
  fs::create_directories(t / "Other");
  fs::create_directory_symlink(t / "TaRoN", t / "link");
  const std::string locks = t / "state/locks";
  TRunLock first;
  ASSERT_EQ(first.TakeProgramDir(t / "TaRoN", locks), TRunLock::TResult::Taken);
  for (const std::string& spelling : {t / "TaRoN", t / "TaRoN/", t / "link", t / "Other/../TaRoN"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(TRunLock().TakeProgramDir(spelling, locks), TRunLock::TResult::Busy);
  }
  EXPECT_EQ(TRunLock().TakeProgramDir(t / "Other", locks), TRunLock::TResult::Taken);
  EXPECT_EQ(TRunLock().TakeProgramDir(t / "nowhere", locks), TRunLock::TResult::Failed);
  // Nothing is written into TaRoN's folder; the lock file is named after it.
  EXPECT_TRUE(fs::is_empty(t / "TaRoN"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(locks)) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.begin()->rfind("Other-", 0), 0u);
  EXPECT_EQ(names.rbegin()->rfind("TaRoN-", 0), 0u);
  EXPECT_EQ(names.rbegin()->substr(names.rbegin()->size() - 5), ".lock");

  // A lock file that is a link, or no plain file, locks nothing behind it.
  const fs::path lockFile = fs::path(locks) / *names.begin();
  fs::remove(lockFile);
  fs::create_symlink(t / "elsewhere", lockFile);
  EXPECT_EQ(TRunLock().TakeProgramDir(t / "Other", locks), TRunLock::TResult::Failed);
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
  fs::remove(lockFile);
  ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0);
  EXPECT_EQ(TRunLock().TakeProgramDir(t / "Other", locks), TRunLock::TResult::Failed);

  ScopedEnv state("XDG_STATE_HOME", "/var/x");
  EXPECT_EQ(FolderLockDir(), "/var/x/MorvaneUpd2/locks/");
}
