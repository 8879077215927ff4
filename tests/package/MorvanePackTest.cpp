// morvane-pack, run as a program: outputs, exit codes, and that extract
// never writes outside its directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PackageTestSupport.h"

// Starts the built program as a child process and checks its exit status, its two output streams
// and the files it leaves. The fixture gives each test an empty directory named after the test,
// where WritePackage puts packages and Run puts the captured output. Packages come from the test
// data or are built in memory with Package and Collection. In these tests status 0 means success,
// 1 a failure with a text on standard error, and 2 wrong usage.
extern char** environ;

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the program could not be started or did not exit normally,
// for example when a signal ended it.
struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  Bytes b = ReadFile(p.string());
  return std::string(b.begin(), b.end());
}

class MorvanePack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(MORVANE_BUILD_DIR) / "morvane-pack-test" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // No TearDown cleans up, so files of an earlier run may still be here and would upset the
    // checks of which files exist.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  // Output goes to files rather than pipes, so a child that writes a lot cannot block while the
  // parent sits in waitpid. Both files are truncated by the next call, which is why their contents
  // are copied into the Result.
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), MORVANE_PACK_EXE);
    // These pointers lead into the strings of args, so they are taken after the insert, which
    // moves the strings, and args must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // posix_spawn returns the error number itself and does not search PATH, so argv[0] has to be a
    // usable path.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "spawn failed"};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  // The temporary stream is closed at the end of its statement, so the bytes are in the file
  // before the path goes to the program. A second call with the same name replaces the file.
  std::string WritePackage(const std::string& name, const Bytes& bytes) {
    fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p.string();
  }

  fs::path root_;
};

TEST_F(MorvanePack, ListShowsMarksAndSortedEntries) {
  Result r = Run({"list", DataPath("packages/compressed-encrypted.trn"), "--key", "Morvane-fixture-key"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Sizes are right-aligned in ten columns, so 900 has seven spaces before it and 2500 has six.
  EXPECT_EQ(r.out,
            "compressed: yes\nencrypted: yes\nentries: 5\n"
            "       900  A.dll\n"
            "       702  b.dll\n"
            "      2500  bin\\c.dll\n"
            "         0  empty.dat\n"
            "        57  Zażółć.txt\n");
  EXPECT_EQ(r.out.find("Morvane-fixture-key"), std::string::npos);
}

TEST_F(MorvanePack, ErrorsAreTheReadersOwnTexts) {
  struct Case {
    std::vector<std::string> args;
    // Empty means that the run must succeed and write nothing to standard error; a text goes with
    // exit status 1.
    std::string err;
  } cases[] = {
      {{"test", DataPath("packages/encrypted.trn")}, "File is corrupt.\n"},
      {{"list", DataPath("packages/encrypted.trn"), "--key", "wrong"}, "File is corrupt.\n"},
      {{"test", WritePackage("short.trn", Package(' ', ' ', Collection({{"x.dll", ToBytes("abc")}})))},
       ""},  // a good one, for contrast
      {{"test", WritePackage("cut.trn", {0x20})}, "Stream read error\n"},
      {{"test", (root_ / "missing.trn").string()},
       "Cannot open file \"" + (root_ / "missing.trn").string() + "\". No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Missing or surplus arguments give 2, not 1. The test creates no a.trn, so the arguments must
  // be judged before the package is opened.
  EXPECT_EQ(Run({"list"}).status, 2);
  EXPECT_EQ(Run({"extract", "a.trn"}).status, 2);
  EXPECT_EQ(Run({"install", "a.trn"}).status, 2);
  EXPECT_EQ(Run({"install", "a.trn", "dir", "--key", "k"}).status, 2) << "the updater has no key";
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
  EXPECT_EQ(help.out.rfind("usage: morvane-pack list", 0), 0u) << help.out;
}

TEST_F(MorvanePack, InstallWritesAsTheUpdaterDoes) {
  fs::path dir = root_ / "TaRoN";
  fs::create_directories(dir);
  std::ofstream(dir / "x.dll") << "old";
  // The entry bin\x.dll has to replace the old x.dll directly in dir, so its directory part is
  // dropped.
  Bytes img = Collection({{"bin\\x.dll", ToBytes("new x")}, {"y.dll", ToBytes("y")}});
  Result r = Run({"install", WritePackage("p.trn", Package(' ', ' ', img)), dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(dir / "x.dll"), "new x");
  EXPECT_EQ(Slurp(dir / "y.dll"), "y");

  r = Run({"install", DataPath("packages/encrypted.trn"), dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File is corrupt.\n");
  // Nothing follows the last backslash of "sub\", so install is left without a file name and fails
  // at creating the file, where extract reports an invalid entry name.
  r = Run({"install", WritePackage("bad.trn", Package(' ', ' ', Collection({{"sub\\", ToBytes("z")}}))),
           dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Cannot create file", 0), 0u) << r.err;
  EXPECT_EQ(Slurp(dir / "x.dll"), "new x");
}

TEST_F(MorvanePack, ExtractWritesOutputNamesInSortedOrder) {
  // b\x.dll comes after a\x.dll, so its content is what remains.
  Bytes img = Collection(
      {{"b\\x.dll", ToBytes("from b")}, {"a\\x.dll", ToBytes("from a")}, {"sub/y.dll", ToBytes("y")}});
  fs::path dir = root_ / "out";
  Result r = Run({"extract", WritePackage("p.trn", Package(' ', ' ', img)), dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(dir / "x.dll"), "from b");
  EXPECT_EQ(Slurp(dir / "y.dll"), "y");
  // Three entries leave two files: both x.dll share one output name, and no directory is made for
  // a, b or sub.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  r = Run({"extract", DataPath("packages/compressed.trn"), dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "Zażółć.txt"));
  EXPECT_EQ(fs::file_size(dir / "c.dll"), 2500u);
}

TEST_F(MorvanePack, ExtractNeverWritesOutsideDir) {
  // Two levels above out is root_/a, so ..\..\escape1.dll, if it were followed, would land in
  // root_/a, where the test looks for it.
  fs::path dir = root_ / "a" / "b" / "out";
  fs::create_directories(dir);
  fs::path outside = root_ / "a" / "victim.dll";
  std::ofstream(outside) << "original";
  fs::create_symlink(outside, dir / "linked.dll");

  Bytes img = Collection({
      {"..\\..\\escape1.dll", ToBytes("1")},
      {"../../escape2.dll", ToBytes("2")},
      {"/tmp/escape3.dll", ToBytes("3")},
      {"C:escape4.dll", ToBytes("4")},
      {"C:\\Windows\\escape5.dll", ToBytes("5")},
      {"linked.dll", ToBytes("through the link")},
  });
  Result r = Run({"extract", WritePackage("p.trn", Package(' ', ' ', img)), dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* n : {"escape1.dll", "escape2.dll", "escape3.dll", "escape4.dll", "escape5.dll"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / n)) << n;
  }
  EXPECT_EQ(Slurp(outside), "original") << "a link in DIR is replaced, not followed";
  // Reading linked.dll would give the same text through a link, so the link itself has to be ruled
  // out.
  EXPECT_FALSE(fs::is_symlink(dir / "linked.dll"));
  EXPECT_EQ(Slurp(dir / "linked.dll"), "through the link");
  EXPECT_FALSE(fs::exists(root_ / "a" / "escape1.dll"));
  EXPECT_FALSE(fs::exists(root_ / "escape2.dll"));
}

TEST_F(MorvanePack, ExtractRejectsNamesWithNothingLeft) {
  // The last parts here are empty, "." or "..", except in the final name. That one holds a NUL and
  // needs the explicit length 3, or the string would end after "a".
  const std::string bad[] = {"", "dir\\", "..", "sub/..", "x\\.", std::string("a\0b", 3)};
  for (const auto& name : bad) {
    SCOPED_TRACE(name);
    fs::path dir = root_ / "out";
    fs::remove_all(dir);
    Bytes img = Collection({{name, ToBytes("data")}});
    Result r = Run({"extract", WritePackage("p.trn", Package(' ', ' ', img)), dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Invalid entry name", 0), 0u) << r.err;
    EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir));
  }
}

// The first name is split into two literals because \x takes in every hex digit that follows, and
// the b of b.dll is one.
TEST_F(MorvanePack, ControlCharactersOfNamesNeverReachTheTerminal) {
  // ESC and BEL set a terminal's title; 0x90 is the C1 control DCS.
  Bytes img = Collection({{"a\x90"
                           "b.dll",
                           ToBytes("1")},
                          {"\x1b]0;t\x07\\", ToBytes("2")}});
  const std::string package = WritePackage("p.trn", Package(' ', ' ', img));
  Result r = Run({"list", package});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  a\\x90b.dll\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \\x1B]0;t\\x07\\\n"), std::string::npos) << r.out;
  // The second name ends in a backslash, so extract refuses it, and the error text must show the
  // control characters escaped as the listing does.
  r = Run({"extract", package, (root_ / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid entry name \"\\x1B]0;t\\x07\\\"\n");
}

}  // namespace
}  // namespace morvane::test
