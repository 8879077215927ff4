// Our reader of version resources against the Windows version API, on
// images made by the mingw-w64 resource compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "CatalogueTestSupport.h"
#include "Cp1250.h"
#include "PeVersionResource.h"
#include "SystemVersionApi.h"

namespace morvane {
namespace {

// The low word is printed first, as string tables are keyed: 0x04E20415 becomes "041504E2". Nine
// chars hold the eight digits and the NUL.
std::string BlockName(std::uint32_t translation) {
  char name[9];
  std::snprintf(name, sizeof name, "%04X%04X", translation & 0xFFFF, translation >> 16);
  return name;
}

// Both readers must agree on whether there is a version block, on its bytes, on the first
// translation and on each string looked up. A file without a version passes when both find
// nothing.
void ExpectSameAnswers(const std::filesystem::path& file) {
  SCOPED_TRACE(file.string());
  const auto ours = GetFileVersionInfo(file);
  const auto system = test::SystemVersionInfo(file);
  ASSERT_EQ(ours.has_value(), system.has_value());
  if (!ours) return;
  // The system may add data of its own after the block it copies.
  ASSERT_GE(system->size(), ours->size());
  // This form of std::equal reads as many bytes from the system's block as ours holds, so the size
  // check before it has to stop the test when the system's is shorter.
  EXPECT_TRUE(std::equal(ours->begin(), ours->end(), system->begin()));

  const auto translation = FirstTranslation(*ours);
  EXPECT_EQ(translation, test::SystemFirstTranslation(*system));
  // The first translation's table, and tables filed under other keys.
  std::vector<std::string> blocks = {"041504E2", "040904B0", "040904E4"};
  // The block may repeat one of the fixed three, which only checks it twice.
  if (translation) blocks.push_back(BlockName(*translation));
  for (const std::string& block : blocks) {
    for (const char* name : {"ProductName", "FileVersion", "LegalCopyRight", "CompanyName", "FileDescription",
                             "OriginalFilename", "Missing"}) {
      const std::string key = "\\StringFileInfo\\" + block + "\\" + name;
      SCOPED_TRACE(key);
      const auto ourValue = QueryStringValue(*ours, key);
      const auto systemValue = test::SystemStringValue(*system, key);
      // Values absent on both sides count as agreement, which is what "Missing" relies on. The
      // assert must stay fatal, as the system's value is dereferenced below.
      ASSERT_EQ(ourValue.has_value(), systemValue.has_value());
      if (ourValue) {
        // Our reader returns Windows-1250 bytes and the system's value arrives as UTF-8, so ours
        // is converted before comparing.
        EXPECT_EQ(Cp1250ToUtf8(*ourValue), *systemValue);
      }
    }
  }
}

TEST(VersionApi, OurReaderAgreesWithTheSystem) {
  for (const char* name : {"polish64.dll", "polish32.dll", "polish64.exe", "polish32.exe", "multi.dll",
                           "wrongkey.dll", "noversion.dll", "plain.txt"})
    ExpectSameAnswers(test::FixturePath(name));
}

// Agreement alone would also hold for a tool with no version at all, so the values themselves are
// checked too. An empty result compares unequal to the expected text and fails.
TEST(VersionApi, TheToolsCarryTheirOwnVersion) {
  const std::filesystem::path tool = MORVANE_INFO_EXE;
  ExpectSameAnswers(tool);
  const auto info = GetFileVersionInfo(tool);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(QueryStringValue(*info, "\\StringFileInfo\\041504E2\\FileVersion"), MORVANE_VERSION);
  EXPECT_EQ(QueryStringValue(*info, "\\StringFileInfo\\041504E2\\OriginalFilename"), "morvane-info.exe");
}

}  // namespace
}  // namespace morvane
