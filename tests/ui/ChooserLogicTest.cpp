/*
 * Checks how a Wine prefix becomes a list of drives, how a path is matched to one of them, and how
 * folders are normalised and listed. MakePrefix lays out a prefix in a temporary directory,
 * ListDrives reads it, and DriveOfPath answers with an index into that list.
 * DefaultChooserLocation works from the prefix path itself and a home folder to fall back on. Real
 * directories and symbolic links are used throughout, and no window is opened.
 */
#include "FolderListing.h"
#include "TempDir.h"
#include "WineDrives.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// A Wine prefix as Wine lays it out: drive links in dosdevices, device
// entries beside them.
void MakePrefix(const TempDir& dir) {
  fs::create_directories(dir / "drive_c/windows");
  fs::create_directories(dir / "dosdevices");
  // The relative target is resolved from dosdevices, so it leads to this prefix's drive_c wherever
  // the temporary directory lies.
  fs::create_directory_symlink("../drive_c", dir / "dosdevices/c:");
  // A dangling link: the drive is listed all the same.
  fs::create_symlink("/nonexistent-morvane-drive", dir / "dosdevices/d:");
  fs::create_directory_symlink("/", dir / "dosdevices/z:");
  fs::create_symlink("/dev/null", dir / "dosdevices/c::");
  fs::create_symlink("/dev/null", dir / "dosdevices/com1");
}

}  // namespace

TEST(WineDrives, LettersOfThePrefixThenTheRoot) {
  TempDir prefix;
  MakePrefix(prefix);
  // Drive folders come back resolved, and the temporary directory may itself lie behind a link.
  const std::string driveC = fs::canonical(prefix / "drive_c").string();
  const std::vector<TDrive> drives = ListDrives(prefix.path() + "/");
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].Name, "c:");
  EXPECT_EQ(drives[0].Folder, driveC);
  EXPECT_EQ(drives[1].Name, "d:");
  EXPECT_EQ(drives[1].Folder, "/nonexistent-morvane-drive");
  EXPECT_EQ(drives[2].Name, "z:");
  EXPECT_EQ(drives[2].Folder, "/");
  EXPECT_EQ(drives[3].Name, "/");

  // The deepest drive holding a path wins; "/" holds every absolute path.
  EXPECT_EQ(DriveOfPath(drives, driveC + "/windows"), 0);
  EXPECT_EQ(DriveOfPath(drives, driveC), 0);
  // Shares its first characters with drive C's folder but is a sibling, so it falls to z:. On the
  // tie between z: and "/", both at the root, the earlier entry wins: 2, not 3.
  EXPECT_EQ(DriveOfPath(drives, driveC + "x"), 2);
  EXPECT_EQ(DriveOfPath(drives, "/usr"), 2);
  EXPECT_EQ(DriveOfPath(drives, "relative"), -1);

  EXPECT_EQ(DefaultChooserLocation(prefix.path(), "/home/u"), driveC);

  const std::vector<TDrive> none = ListDrives(prefix / "missing");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Folder, "/");
  EXPECT_EQ(DefaultChooserLocation(prefix / "missing", "/home/u/"), "/home/u");
}

TEST(WineDrives, NormalisedDirectories) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/", "/a/b"}, {"/", "/"}, {"//a//b//", "/a/b"}, {"/a/./b/../c", "/a/c"}};
  for (const auto& c : cases) EXPECT_EQ(NormalisedDirectory(c.in), c.out) << c.in;
  EXPECT_EQ(NormalisedDirectory("rel"), fs::current_path().string() + "/rel");
}

// The split literals keep the "d" out of the hex escape before it, which would otherwise swallow
// it.
TEST(FolderListing, FoldersOnlySortedWithoutCaseHiddenLeftOut) {
  TempDir dir;
  // Only ASCII letters fold; other bytes sort after them, compared unsigned
  // ("\xc5\x81" is UTF-8 for a capital L with stroke).
  for (const char* d : {"beta", "Alpha", "gamma", ".hidden", "alpha",
                        "\xc5\x81\xc3\xb3"
                        "d\xc5\xba",
                        "Zeta"})
    fs::create_directory(dir / d);
  dir.write("file.txt");
  // A link to a folder is listed like a folder; the link to a file is not.
  fs::create_directory_symlink(dir / "beta", dir / "Delta");
  fs::create_symlink(dir / "file.txt", dir / "epsilon");
  // The old entry must vanish: the list is replaced, not added to.
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(ReadSubdirectories(dir.path(), names));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Delta", "gamma", "Zeta",
                                             "\xc5\x81\xc3\xb3"
                                             "d\xc5\xba"}));

  EXPECT_FALSE(ReadSubdirectories(dir / "missing", names));
  EXPECT_FALSE(ReadSubdirectories(dir / "file.txt", names));
}
