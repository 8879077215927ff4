// An undo killed with SIGKILL at any moment leaves every file either as the
// installation left it or as it was before, and the next undo finishes the
// job. So does an installation killed at any moment: its undo then gives
// back the state from before it. Each run is a child process of its own;
// the kills are spread over the length of an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "TempDir.h"
#include "UndoTestSupport.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 rnd(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rnd());
  return s;
}

constexpr int kKept = 8, kAdded = 3, kMoments = 16;
constexpr std::size_t kPerPackage = 3, kPerGroup = 2;

// The parameter: whether the backup lives on another file system than the
// program directory (copies) or on the same one (links).
class UndoCrash : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "TaRoN";
    state_ = tmp_ / "state";
    if (GetParam()) {
      other_ = std::make_unique<TOtherFileSystem>(tmp_.path());
      if (other_->Path().empty()) GTEST_SKIP() << "no second file system";
      state_ = other_->Path() + "/state";
    }
    for (int i = 0; i < kKept; ++i) {
      const std::string name = "f" + std::to_string(i) + ".dll";
      old_[name] = {Random(256 << 10, i), i % 2 ? 0755u : 0640u, 1500000000 + i, 1000 * i};
      update_.push_back({name, Random(200 << 10, 100 + i)});
    }
    for (int i = 0; i < kAdded; ++i)
      update_.push_back({"n" + std::to_string(i) + ".dll", Random(64 << 10, 200 + i)});
  }

  void Reset() {
    fs::remove_all(dir_);
    fs::remove_all(state_);
    fs::create_directories(dir_);
    for (const auto& [name, s] : old_) PutFile(dir_ + "/" + name, s);
  }

  // In packages of a few files put in place two at a time, as an
  // installation run goes, so that kills land between a group's records and
  // their flush, and between its renames and the folder's flush, too.
  void InstallUpdate() { Install(dir_, state_, update_, 1700000000, kPerPackage, kPerGroup, true); }

  // Runs `work` in a child and kills it after `delay`; returns whether it
  // was still running then.
  // The work in a child process of its own: 0 when it ends well.
  static pid_t Spawn(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        work();
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    return pid;
  }

  static bool RunAndKill(const std::function<void()>& work, Clock::duration delay) {
    const pid_t pid = Spawn(work);
    std::this_thread::sleep_for(delay);
    int status = 0;
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    if (running) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(running || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return running;
  }

  // How long the work takes in a child, as it runs when killed: under the
  // sanitizers a child starts much later than the work would run here, and
  // the kills must spread over its whole life.
  static Clock::duration Timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(work);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return Clock::now() - start;
  }

  // Every file as before or as installed; true when both kinds are present.
  bool ExpectOldOrInstalled(const std::string& moment) {
    SCOPED_TRACE(moment);
    int old = 0, installed = 0;
    for (const auto& f : update_) {
      const auto now = Snap(dir_ + "/" + f.name);
      const auto before = old_.find(f.name);
      if (now && *now == installed_.at(f.name)) {
        ++installed;
      } else if (before != old_.end() ? now && *now == before->second : !now) {
        ++old;
      } else {
        ADD_FAILURE() << f.name << " is neither as before nor as installed";
      }
    }
    return old > 0 && installed > 0;
  }

  void ExpectAsBefore(const std::string& moment) {
    SCOPED_TRACE(moment);
    for (const auto& f : update_) {
      const auto now = Snap(dir_ + "/" + f.name);
      const auto before = old_.find(f.name);
      if (before == old_.end())
        EXPECT_FALSE(now.has_value()) << f.name;
      else
        EXPECT_TRUE(now && *now == before->second) << f.name;
    }
    EXPECT_FALSE(HasTemporaryFile(dir_));
    EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
  }

  TempDir tmp_;
  std::unique_ptr<TOtherFileSystem> other_;
  std::string dir_, state_;
  std::map<std::string, TFileState> old_, installed_;
  std::vector<TNewFile> update_;
};

TEST_P(UndoCrash, EveryFileIsOldOrNewWhereverUndoDiesAndUndoAgainFinishes) {
  Reset();
  InstallUpdate();
  for (const auto& f : update_) installed_[f.name] = *Snap(dir_ + "/" + f.name);
  const auto undoTime = Timed([&] { TUndoBackup::Undo(dir_, state_); });
  ExpectAsBefore("uninterrupted");

  int mixed = 0;
  // The files change only in the last part of an undo (all are judged
  // first, and the folder is flushed once at the end), and a loaded machine
  // stretches the rest: while no kill has landed in the middle, the moments
  // are tried again, four times finer, the finest in the second half only.
  for (int steps = kMoments - 4; steps <= 16 * (kMoments - 4) && mixed == 0; steps *= 4) {
    for (int k = steps > 4 * (kMoments - 4) ? steps / 2 : 0; k < steps + 4; ++k) {
      Reset();
      InstallUpdate();
      const std::string moment = "undo " + std::to_string(k) + "/" + std::to_string(steps);
      RunAndKill([&] { TUndoBackup::Undo(dir_, state_); }, undoTime * k / steps);
      if (ExpectOldOrInstalled(moment)) ++mixed;
      TUndoBackup::Undo(dir_, state_);
      ExpectAsBefore(moment + ", then undone again");
    }
  }
  // Some kills have to land in the middle, or the test shows nothing.
  EXPECT_GT(mixed, 0);
}

// Files changed after the installation are never touched, wherever undo
// dies; the next undo finishes the rest and names them.
TEST_P(UndoCrash, AnUndoKilledAnywhereLeavesFilesChangedSinceAlone) {
  const std::map<std::string, TFileState> edited = {
      {"f2.dll", {"edited by the user", 0644, 1800000000, 0}},
      {"n1.dll", {"added, then edited", 0600, 1800000000, 0}},
  };
  const auto installAndEdit = [&] {
    Reset();
    InstallUpdate();
    for (const auto& [name, s] : edited) PutFile(dir_ + "/" + name, s);
  };
  installAndEdit();
  const auto undoTime = Timed([&] { TUndoBackup::Undo(dir_, state_); });
  for (int k = 0; k < kMoments; ++k) {
    installAndEdit();
    const std::string moment = "undo " + std::to_string(k) + "/" + std::to_string(kMoments - 4);
    SCOPED_TRACE(moment);
    RunAndKill([&] { TUndoBackup::Undo(dir_, state_); }, undoTime * k / (kMoments - 4));
    for (const auto& [name, s] : edited) EXPECT_EQ(Snap(dir_ + "/" + name), s) << name;
    const TUndoOutcome out = TUndoBackup::Undo(dir_, state_);
    // An undo that ran to its end dropped the added file's entry.
    ASSERT_FALSE(out.changed.empty());
    EXPECT_EQ(out.changed.front(), "f2.dll");
    for (const std::string& name : out.changed) EXPECT_TRUE(edited.count(name)) << name;
    for (const auto& f : update_) {
      const auto now = Snap(dir_ + "/" + f.name);
      if (edited.count(f.name))
        EXPECT_EQ(now, edited.at(f.name)) << f.name;
      else if (old_.count(f.name))
        EXPECT_EQ(now, old_.at(f.name)) << f.name;
      else
        EXPECT_FALSE(now.has_value()) << f.name;
    }
    EXPECT_FALSE(HasTemporaryFile(dir_));
  }
}

// Wherever an installation dies, each file holds its old bytes or its new
// ones (a file whose package did not date it yet may still have the new
// bytes' own time), and undo gives back the state from before it.
TEST_P(UndoCrash, AnInstallationKilledAnywhereLeavesOldOrNewFilesAndIsUndoneWhole) {
  Reset();
  InstallUpdate();
  std::map<std::string, std::string> installed;
  for (const auto& f : update_) installed[f.name] = Snap(dir_ + "/" + f.name)->bytes;
  Reset();
  const auto installTime = Timed([&] { InstallUpdate(); });

  for (int k = 0; k < kMoments; ++k) {
    Reset();
    const std::string moment = "install " + std::to_string(k) + "/" + std::to_string(kMoments - 4);
    RunAndKill([&] { InstallUpdate(); }, installTime * k / (kMoments - 4));
    for (const auto& f : update_) {
      const auto now = Snap(dir_ + "/" + f.name);
      const auto before = old_.find(f.name);
      const bool asBefore = before != old_.end() ? now && *now == before->second : !now;
      EXPECT_TRUE(asBefore || (now && now->bytes == installed.at(f.name))) << moment << ": " << f.name;
    }
    // Killed while staging, before anything was kept: nothing to undo, and
    // the staged files are for the next run to clear.
    if (!TUndoBackup::Undo(dir_, state_).found) TTargetFolder(dir_).RemoveLeftovers();
    ExpectAsBefore(moment + ", then undone");
  }
}

// A second installation killed anywhere leaves one backup that fits the
// files: until it replaced a file the first installation's, which undoes to
// the state before both; after that its own, which undoes to the state the
// first one left. What it kept before the kill goes with the next Begin.
TEST_P(UndoCrash, AnInstallationKilledOverAnEarlierOneLeavesTheBackupThatFitsTheFiles) {
  std::vector<TNewFile> second;
  for (std::size_t i = 0; i < update_.size(); ++i)
    second.push_back({update_[i].name, Random(150 << 10, 300 + static_cast<unsigned>(i))});
  const auto installSecond = [&] { Install(dir_, state_, second, 1700000100, kPerPackage, kPerGroup, true); };
  Reset();
  InstallUpdate();
  for (const auto& f : update_) installed_[f.name] = *Snap(dir_ + "/" + f.name);
  const auto installTime = Timed(installSecond);

  int changed = 0;
  for (int k = 0; k < kMoments; ++k) {
    Reset();
    InstallUpdate();
    const std::string moment = "second install " + std::to_string(k) + "/" + std::to_string(kMoments - 4);
    SCOPED_TRACE(moment);
    RunAndKill(installSecond, installTime * k / (kMoments - 4));
    bool untouched = true;
    for (const auto& f : update_) untouched = untouched && Snap(dir_ + "/" + f.name) == installed_.at(f.name);
    changed += !untouched;
    ASSERT_TRUE(TUndoBackup::HasBackup(dir_, state_));
    TUndoBackup::Undo(dir_, state_);
    EXPECT_FALSE(TUndoBackup::HasBackup(dir_, state_));
    EXPECT_FALSE(HasTemporaryFile(dir_));
    bool asFirstLeft = true;
    for (const auto& f : update_)
      asFirstLeft = asFirstLeft && Snap(dir_ + "/" + f.name) == installed_.at(f.name);
    // Undone to the state before the first installation: only when the
    // second replaced nothing.
    if (!asFirstLeft) {
      EXPECT_TRUE(untouched);
      ExpectAsBefore(moment + ", then undone");
    }
    { TUndoBackup backup = TUndoBackup::Begin(dir_, state_); }
    EXPECT_TRUE(fs::is_empty(state_));
  }
  EXPECT_GT(changed, 0);
}

// A package's records are appended one by one and flushed together before
// its first file is replaced. A kill after the appends leaves them whole, a
// kill in the middle of one leaves the last cut short at any byte: either
// way that package's files are untouched and the backup undoes to the state
// before the installation, among them a file of the package before that
// the later one was about to replace again.
TEST_P(UndoCrash, AJournalCutAnywhereInItsUnflushedRecordsIsUndoneWhole) {
  const std::vector<TNewFile> first(update_.begin(), update_.begin() + kKept / 2);
  std::vector<TNewFile> next(update_.begin() + kKept / 2, update_.end());
  next.push_back({first.front().name, Random(1000, 400)});
  const auto killedAfterAppending = [&] {
    Reset();
    const pid_t pid = Spawn([&] {
      TUndoBackup backup = TUndoBackup::Begin(dir_, state_);
      TTargetFolder folder(dir_);
      std::vector<TStagedFile> staged;
      for (const auto& f : first) {
        staged.push_back(Staged(folder, f.name, f.bytes));
        backup.KeepBeforeReplace(f.name, staged.back().Imprint());
      }
      backup.Replacing();
      for (std::size_t i = 0; i < first.size(); ++i) staged[i].Commit(first[i].name);
      for (const auto& f : next) backup.KeepBeforeReplace(f.name, Staged(folder, f.name, f.bytes).Imprint());
      ::raise(SIGKILL);
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const auto& e : fs::directory_iterator(state_)) return e.path().string() + "/journal";
    return std::string();
  };

  // Where each line ends: the head, then the first package's records, then
  // those of the unflushed one. Times in them differ from run to run.
  const auto lineEnds = [&](const std::string& journal) {
    std::ifstream in(journal, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::uintmax_t> ends;
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ends.push_back(at + 1);
    EXPECT_EQ(ends.size(), 2 + first.size() + next.size());
    EXPECT_EQ(ends.back(), text.size());
    return ends;
  };
  // Each unflushed record cut right after its start, in its middle, before
  // its LF, and whole.
  for (std::size_t record = 2 + first.size(); record < 2 + first.size() + next.size(); ++record) {
    for (int where = 0; where < 4; ++where) {
      const std::string moment = "record " + std::to_string(record + 1) + " cut at " + std::to_string(where);
      SCOPED_TRACE(moment);
      const std::string journal = killedAfterAppending();
      ASSERT_FALSE(journal.empty());
      const auto ends = lineEnds(journal);
      if (ends.size() != 2 + first.size() + next.size()) return;
      const std::uintmax_t start = ends[record - 1], end = ends[record];
      const std::uintmax_t cuts[] = {start + 1, (start + end) / 2, end - 1, end};
      fs::resize_file(journal, cuts[where]);
      TUndoInfo info;
      ASSERT_NO_THROW(ASSERT_TRUE(TUndoBackup::Describe(dir_, info, state_)));
      EXPECT_FALSE(info.complete);
      TUndoBackup::Undo(dir_, state_);
      ExpectAsBefore(moment + ", then undone");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backup, UndoCrash, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OnAnotherFileSystem" : "OnTheSameFileSystem";
});

}  // namespace
}  // namespace morvane::test
