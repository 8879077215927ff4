// morvane-publish: the source it makes, read back with the updater's own
// readers; the names it refuses; and that a failed run leaves the old source
// as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Descriptor.h"
#include "DescriptorWriter.h"
#include "NorvStreamCol.h"
#include "Publish.h"
#include "UpdateIndex.h"

// POSIX leaves it to the program to declare this variable; Run passes it on so that the spawned
// tool inherits the test's environment.
extern char** environ;

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened yields no characters and so reads as empty, not as an error.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so a program started on the next
// line sees the whole file. What the file held before is replaced.
void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  // Anything but a regular file is recorded as the single byte '/' and not entered, so a stray
  // folder still changes both the size of the map and a comparison.
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadAll(e.path()) : Bytes{'/'};
  return files;
}

// Repeats whole strings, where std::string(n, c) repeats one byte only: "ł" takes two bytes in
// UTF-8, so Repeat("ł", 126) is 252 bytes long.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const fs::path kCatalogueData = fs::path(MORVANE_TEST_DATA) / "catalogue";

// Gives each test a folder of its own, named after the test, with the product and the source side
// by side in it. The source folder is not created here: the first publication in a test starts
// without one.
class MorvanePublish : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(MORVANE_BUILD_DIR) / "morvane-publish-test" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run must go first, or files published then would count in this run's
    // comparisons. Nothing is removed afterwards, so the folders can be looked at once a test has
    // failed.
    fs::remove_all(root_);
    fs::create_directories(product_);
  }

  // A real DLL with a version resource, a text file without one, and a
  // Polish name.
  void MakeProduct() {
    fs::copy_file(kCatalogueData / "polish64.dll", product_ / "TaRoN.dll");
    WriteAll(product_ / "readme.txt", std::string(5000, 'r') + "end");
    WriteAll(product_ / "zażółć.cfg", "gęślą jaźń");
  }

  // For calls within the test's own process, where the exception itself can be checked. Key,
  // packing and information page keep their defaults.
  PublishOptions Options() {
    PublishOptions o;
    o.productDir = product_;
    o.sourceDir = source_;
    return o;
  }

  // The status is the exit status, or -1 where the tool could not be started or was ended by a
  // signal.
  struct Result {
    int status;
    std::string out, err;
  };

  // Runs the real executable and waits for it. The arguments are taken by value because argv needs
  // writable strings that live until the spawn.
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), MORVANE_PUBLISH_EXE);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not be changed from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens both files as its descriptors 1 and 2. Neither is a terminal, which is what
    // the check for a silent standard error relies on.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return {-1, "", "spawn failed"};
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // Only after the child has ended are both output files complete, so they are read below this
    // line.
    waitpid(pid, &status, 0);
    const Bytes o = ReadAll(out), e = ReadAll(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(o.begin(), o.end()),
            std::string(e.begin(), e.end())};
  }

  fs::path root_;
  // Set while the fixture is constructed, before SetUp, and must name the same folder as root_
  // does there, since SetUp clears root_ and then creates this one.
  fs::path product_ = fs::path(MORVANE_BUILD_DIR) / "morvane-publish-test" /
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() / "product";
  // Derived from product_, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  fs::path source_ = product_.parent_path() / "source";
};

// All four combinations publish into the same source folder, so each case after the first also
// replaces the files of the one before, in another packing or with another key.
TEST_F(MorvanePublish, SourceReadsBackWithTheUpdatersReaders) {
  MakeProduct();
  // The file ends with a line break that the expected key lacks: the break is not part of the key.
  WriteAll(root_ / "key", "tajny klucz\n");
  WriteAll(root_ / "MorvaneUpd2Txt.html", "<html>nowości</html>");
  const struct {
    std::vector<std::string> flags;
    bool compressed;
    std::string key;
  } cases[] = {
      {{}, true, ""},
      {{"--store"}, false, ""},
      {{"--key-file", (root_ / "key").string()}, true, "tajny klucz"},
      {{"--store", "--key-file", (root_ / "key").string()}, false, "tajny klucz"},
  };
  for (const auto& c : cases) {
    // The flag counts 0, 1, 2 and 3 differ, so the number alone tells which case failed.
    SCOPED_TRACE(c.flags.size());
    std::vector<std::string> args = {product_.string(), source_.string(), "--info-page",
                                     (root_ / "MorvaneUpd2Txt.html").string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
    EXPECT_EQ(r.out.find("tajny"), std::string::npos);

    // Entries in name order, letter case aside; Windows-1250.
    const std::vector<std::string> entries = LoadUpdateIndex(source_ / "MorvaneUpd.info");
    // Plain byte order would put TaRoN.dll first, as capitals come before small letters. The
    // escaped bytes are "zażółć" in Windows-1250.
    ASSERT_EQ(entries, (std::vector<std::string>{"readme.txt", "TaRoN.dll", "za\xBF\xF3\xB3\xE6.cfg"}));
    EXPECT_EQ(ReadAll(source_ / "MorvaneUpd2Txt.html"), ReadAll(root_ / "MorvaneUpd2Txt.html"));

    // From the index entry to the stem as it is on disk, in UTF-8 and with its dot, and the
    // version expected in the descriptor.
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"readme.txt", {"readme.", ""}},
        {"TaRoN.dll", {"TaRoN.", "2.5.0.17"}},
        {"za\xBF\xF3\xB3\xE6.cfg", {"zażółć.", ""}}};
    for (const auto& [entry, expected] : files) {
      SCOPED_TRACE(expected.first);
      const auto& [stem, version] = expected;
      // The original's name is put together from the UTF-8 stem and the entry's last three bytes:
      // "zażółć." and "cfg" give "zażółć.cfg". This needs extensions of three letters.
      const fs::path original = product_ / (stem + (entry.substr(entry.size() - 3)));
      std::string versionText, dateText;
      ASSERT_EQ(ReadDescriptor(source_, entry, versionText, dateText, LocaleSeparators{'-', ':'}), 0);
      EXPECT_EQ(versionText, version);
      EXPECT_EQ(LoadDescriptorRecord(source_ / (stem + "info")).FirstText, entry);
      const std::string fileDate = DescriptorDateText(*FileAge(original));
      // The reader gives two spaces between date and time where the descriptor's text has one
      // character: "2005-03-01 14:25" would come back as "2005-03-01  14:25".
      EXPECT_EQ(dateText, fileDate.substr(0, 10) + "  " + fileDate.substr(11));

      TNorvStreams norv(std::locale::classic());
      norv.Key = c.key;
      norv.LoadPackageFile((source_ / (stem + "trn")).string());
      EXPECT_EQ(norv.Compressed, c.compressed);
      EXPECT_EQ(norv.Encrypted, !c.key.empty());
      ASSERT_EQ(norv.Entries().Count(), 1);
      EXPECT_EQ(norv.Entries()[0], entry);
      EXPECT_EQ(Bytes(norv.Entries().Stream(0).Memory(),
                      norv.Entries().Stream(0).Memory() + norv.Entries().Stream(0).Size()),
                ReadAll(original));
    }
    // Nothing else is left in the source: no working folder.
    EXPECT_EQ(Snapshot(source_).size(), 8u);
  }
}

TEST_F(MorvanePublish, RefusesNamesTheFormatCannotCarry) {
  // Lengths count in bytes, with a limit of 255. 252 letters and ".dll" make 256, too long
  // already. 251 letters and ".d" make only 253, but with ".info" the descriptor's name comes to
  // 256. 126 times "ł" and ".d" is 254 bytes, and its descriptor's name 257.
  const struct {
    std::vector<std::string> files;
    std::string info;
    std::string message;
  } cases[] = {
      {{"a.dll", "a.exe"}, "", "a.exe: its a.info would be the same file as that of a.dll"},
      {{"A.b.dll", "a.c.exe"}, "", "same file as that of A.b.dll"},
      {{"x", "y"}, "", "y: its info would be the same file as that of x"},
      {{"back\\slash.dll"}, "", "path separator"},
      {{"drive:c.dll"}, "", "path separator"},
      {{"line\nbreak.dll"}, "", "control characters"},
      {{"日本.dll"}, "", "Windows-1250 cannot hold"},
      {{"bad\xFF.dll"}, "", "bad\\xFF.dll: the name has characters"},
      {{std::string(252, 'n') + ".dll"}, "", "longer than 255"},
      {{"MorvaneUpd.exe"}, "", "same file as that of the update index"},
      {{".MORVANE-UPD-0123456789.tmp"}, "", "kept for the updater's temporary files"},
      {{"page.dll"}, "page.trn", "page.trn: its page.trn would be the same file as that of page.dll"},
      // The derived names count as they land on disk, in UTF-8.
      {{std::string(251, 'n') + ".d"},
       "",
       "its " + std::string(251, 'n') + ".info would be longer than 255 bytes"},
      {{Repeat("ł", 126) + ".d"}, "", "would be longer than 255 bytes"},
      {{"a\u0081.dll"}, "", "Windows-1250 cannot hold"},
      {{"a\u0098"}, "", "Windows-1250 cannot hold"},
      {{}, Repeat("ł", 128), "longer than 255 bytes"},
      {{".morvane-publish-x.dll"}, "", "are the publisher's own"},
      {{"a.dll"}, ".Morvane-Publish-abcdef", "are the publisher's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> names = c.files;
    const auto problems = CheckNames(names, c.info);
    // Exactly one problem a case: a clash is reported once, though the .info and the .trn would
    // both collide, and so is a name that is too long itself and in its derived names.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.message), std::string::npos) << problems[0];
  }
  EXPECT_TRUE(CheckNames({"a.dll", "b.dll", "zażółć.exe", "noext"}, "MorvaneUpd2Txt.html").empty());
  // The longest names that still pass: 250 letters and ".info" are 255 bytes, as are 125 times "ł"
  // and ".info", and the page's name is 127 * 2 + 1 = 255.
  EXPECT_TRUE(
      CheckNames({std::string(250, 'n') + ".dll", Repeat("ł", 125) + ".d"}, Repeat("ł", 127) + "x").empty());
}

// The information page and the product files may have any name that the
// staging folder uses for its own files.
TEST_F(MorvanePublish, NamesOfTheStagingLayoutCanBePublished) {
  MakeProduct();
  WriteAll(product_ / "new", "no stem");
  // The second round finds a page named "old" already in the source and must replace it, so the
  // old and the new file of that name are both handled in one run.
  for (const std::string page : {"first", "second"}) {
    WriteAll(root_ / "old", page);
    PublishOptions o = Options();
    o.infoPage = root_ / "old";
    ASSERT_NO_THROW(Publish(o));
    EXPECT_EQ(ReadAll(source_ / "old"), Bytes(page.begin(), page.end()));
  }
  EXPECT_EQ(LoadUpdateIndex(source_ / "MorvaneUpd.info"),
            (std::vector<std::string>{"new", "readme.txt", "TaRoN.dll", "za\xBF\xF3\xB3\xE6.cfg"}));
  // "new" has no dot, so its stem is empty and its descriptor and package are called just "info"
  // and "trn".
  EXPECT_TRUE(fs::exists(source_ / "info"));
  EXPECT_TRUE(fs::exists(source_ / "trn"));
}

TEST_F(MorvanePublish, FailedRunLeavesTheOldSourceAlone) {
  MakeProduct();
  Publish(Options());
  const auto before = Snapshot(source_);

  // Refused before anything is written.
  WriteAll(product_ / "TaRoN.exe", "clash");
  const Result r = Run({product_.string(), source_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("TaRoN.exe: its TaRoN.info would be the same file as that of TaRoN.dll"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Snapshot(source_), before);
  // Without this the next run would be refused for the clash again and never get as far as moving
  // files.
  fs::remove(product_ / "TaRoN.exe");

  // Failing while moving into place: a folder stands where a package goes.
  // The packages moved before it are put back.
  WriteAll(product_ / "readme.txt", "changed");
  // With readme.txt changed and zzz.dat added, a package not put back or a new descriptor left
  // behind would show in the comparison below.
  WriteAll(product_ / "zzz.dat", "new file");
  fs::create_directory(source_ / "zzz.trn");
  EXPECT_THROW(Publish(Options()), EPublishError);
  // The obstacle was not in the first snapshot, so it has to go before comparing. The call throws
  // if anything was put into the folder.
  fs::remove(source_ / "zzz.trn");
  EXPECT_EQ(Snapshot(source_), before);
}

TEST_F(MorvanePublish, RepublishingDropsFilesNoLongerPublished) {
  MakeProduct();
  Publish(Options());
  fs::remove(product_ / "readme.txt");
  // Placed in the source by hand and never published, so republishing has to leave it there.
  WriteAll(source_ / "other.html", "not ours");
  Publish(Options());
  EXPECT_FALSE(fs::exists(source_ / "readme.info"));
  EXPECT_FALSE(fs::exists(source_ / "readme.trn"));
  EXPECT_TRUE(fs::exists(source_ / "other.html"));
  EXPECT_EQ(LoadUpdateIndex(source_ / "MorvaneUpd.info"),
            (std::vector<std::string>{"TaRoN.dll", "za\xBF\xF3\xB3\xE6.cfg"}));
}

// Files of a megabyte and more are taken in another way than small ones,
// and packed in pieces on several threads: the package still holds the file
// byte for byte, and comes out the same on every run.
TEST_F(MorvanePublish, LargeFilesPackWholeAndTheSameEveryTime) {
  std::string big;
  // Fills 2.5 MiB with lines that vary but still pack well: i = 1 gives "wiersz 7919 TaRoN" and a
  // line break, i = 3 gives "wiersz 23757xxx" with no break.
  for (int i = 0; big.size() < (5u << 20) / 2; ++i)
    big += "wiersz " + std::to_string(i * 7919 % 100003) + (i % 3 ? " TaRoN\n" : std::string(i % 97, 'x'));
  WriteAll(product_ / "big.dat", big);
  WriteAll(product_ / "small.txt", "small");
  Publish(Options());
  const Bytes first = ReadAll(source_ / "big.trn");
  // The second run starts with no source at all, so the package is made anew and cannot be the
  // first one left in place.
  fs::remove_all(source_);
  Publish(Options());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
  EXPECT_TRUE(ReadAll(source_ / "big.trn") == first);

  TNorvStreams norv(std::locale::classic());
  norv.LoadPackageFile((source_ / "big.trn").string());
  ASSERT_EQ(norv.Entries().Count(), 1);
  const TMemoryStream& data = norv.Entries().Stream(0);
  EXPECT_TRUE(std::string(data.Memory(), data.Memory() + data.Size()) == big);
  // Shows that the pieces were really compressed, which the round trip alone would not.
  EXPECT_LT(first.size(), big.size() / 3);
}

// Status 2 stands for a wrong command line, 1 for a run that was refused or failed.
TEST_F(MorvanePublish, CommandLineAndKeyErrors) {
  MakeProduct();
  EXPECT_EQ(Run({product_.string()}).status, 2);
  EXPECT_EQ(Run({product_.string(), source_.string(), "--bogus"}).status, 2);
  EXPECT_EQ(Run({product_.string(), source_.string(), "--key-file"}).status, 2);
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: morvane-publish PRODUCT_DIR", 0), 0u) << help.out;

  // With its line break dropped nothing is left of this key, and that is an error, not a
  // publication without encryption.
  WriteAll(root_ / "empty-key", "\n");
  Result r = Run({product_.string(), source_.string(), "--key-file", (root_ / "empty-key").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("key file is empty"), std::string::npos);
  WriteAll(root_ / "long-key", std::string(256, 'k'));
  r = Run({product_.string(), source_.string(), "--key-file", (root_ / "long-key").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("kkkk"), std::string::npos) << "the key is never shown";
  // None of the runs so far may have published anything, so there is no index yet.
  EXPECT_FALSE(fs::exists(source_ / "MorvaneUpd.info"));
  // A folder given for a key file.
  for (const char* option : {"--key-file", "--sign"}) {
    // On Linux a folder can be opened for reading and only the read itself fails, so checking the
    // opening alone would not be enough.
    r = Run({product_.string(), source_.string(), option, root_.string()});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err.rfind("Cannot read the ", 0), 0u) << r.err;
  }

  r = Run({product_.string(), product_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("must not be the product folder"), std::string::npos);

  // A folder in the product is refused, not skipped. This comes last because every later run on
  // this product would fail for it.
  fs::create_directory(product_ / "sub");
  r = Run({product_.string(), source_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sub: not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace morvane::publish
