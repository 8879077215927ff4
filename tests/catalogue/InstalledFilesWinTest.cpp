// Installed files on Windows: names with Polish letters through the wide
// file functions, letter case left to the file system, dates of the file.
#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "DateTime.h"
#include "NativePath.h"
#include "UpdateList.h"

namespace morvane {
namespace {

class InstalledFilesWin : public ::testing::Test {
 protected:
  // The trailing backslash matters because programDir is a text prefix that entry names are
  // appended to. dir_ is declared before place_, so the folder exists by the time this body reads
  // its path.
  InstalledFilesWin() {
    place_.programDir = PathToUtf8(dir_.path()) + "\\";
    place_.seps = {'-', ':'};
  }
  std::filesystem::path Installed(const std::string& utf8Name) {
    // The name goes through PathFromUtf8 because a narrow string given straight to a Windows path
    // would be read in the active code page, and the Polish letters could change.
    const std::filesystem::path file = dir_.path() / PathFromUtf8(utf8Name);
    std::filesystem::copy_file(test::FixturePath("polish64.dll"), file);
    return file;
  }

  test::ScratchDir dir_;
  UpdateListPlace place_;
};

TEST_F(InstalledFilesWin, ProbesAPolishNameInAnyLetterCase) {
  const std::filesystem::path file = Installed("Żółw.DLL");
  test::SetModificationTime(file, test::LocalInstant(2005, 3, 1, 14, 25, 59));
  // Entries are Windows-1250 bytes while the file was made from a UTF-8 name, so a match needs
  // conversion as well as case folding. The first differs from the file in no letter, the second
  // in the case of each one.
  for (const char* entry : {"\xAF\xF3\xB3w.DLL", "\xBF\xD3\xA3W.dll"}) {  // Żółw.DLL, żÓŁW.dll
    SCOPED_TRACE(entry);
    const TLocalSide local = ProbeInstalled(place_, entry);
    EXPECT_TRUE(local.present);
    EXPECT_EQ(local.versionText, "2.5.0.17");
    EXPECT_EQ(local.dateText, "2005-03-01 14:25");  // seconds dropped, never rounded
  }
}

TEST_F(InstalledFilesWin, FileAgeKeepsEvenSecondsAndKnowsNoFolder) {
  const std::filesystem::path file = Installed("grafika.dll");
  test::SetModificationTime(file, test::LocalInstant(2024, 7, 15, 9, 5, 59));
  // Second 59 comes back as 58, since the file's age is counted in two-second steps.
  EXPECT_EQ(FileAge(file), EncodeDateTime({2024, 7, 15, 9, 5, 58, 0}));

  std::filesystem::create_directory(dir_ / "folder.dll");
  EXPECT_EQ(FileAge(dir_ / "folder.dll"), std::nullopt);
  EXPECT_FALSE(ProbeInstalled(place_, "folder.dll").present);
  EXPECT_FALSE(ProbeInstalled(place_, "missing.dll").present);
}

}  // namespace
}  // namespace morvane
