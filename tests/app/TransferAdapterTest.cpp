// The main window's downloads: the progress bar, the connection error box and
// the run state around the transfer library, against a real nginx.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QProgressBar>

#include "Errors.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "uMain.h"
#include "uMessages.h"
#include "uUpDM.h"

namespace fs = std::filesystem;

namespace {

const QString kNoConnection = QString::fromUtf8("Nie można uzyskać połączenia z serwerem aktualizacji!");

// A main window that is never shown, so no start pass runs; working folder
// and error boxes of its own.
struct Window {
  TempDir tmp;
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  TUpDM dm;
  std::unique_ptr<TfrmMain> w;
  QStringList boxes;
  Window() {
    UpDM = &dm;
    fs::create_directories(tmp / "work");
    w = std::make_unique<TfrmMain>();
    SetMessageBoxHook([this](QMessageBox& b) { boxes << b.text(); });
  }
  ~Window() {
    SetMessageBoxHook({});
    w.reset();
    UpDM = nullptr;
  }
  std::string workFile(const std::string& name) const { return tmp / ("work/" + name); }
  std::string content(const std::string& name) const {
    std::ifstream in(workFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string ClosedSource() {
  NginxServer gone;  // its port is free again once it stops
  return gone.url();
}

TEST(TransferAdapter, DownloadsIntoTheWorkingFolderAndResetsTheBar) {
  NginxServer nginx;
  const std::string remote(1000, 'r');
  nginx.put("a.trn", remote);
  Window win;
  win.w->Job().UseSource(nginx.url());
  fs::create_directories(win.tmp / "elsewhere");
  const fs::path cwd = fs::current_path();
  fs::current_path(win.tmp / "elsewhere");  // the current folder plays no part
  std::ofstream(win.workFile("a.trn")) << remote.substr(0, 300);
  std::ofstream(morvane::ValidatorPath(win.workFile("a.trn"))) << nginx.etag("a.trn");
  const int result = win.w->GetFileFromServer("a.trn");
  fs::current_path(cwd);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(win.content("a.trn"), remote);
  EXPECT_EQ(win.w->ProgressBar1->maximum(), 1000);
  EXPECT_EQ(win.w->ProgressBar1->value(), 0);
  EXPECT_TRUE(win.boxes.isEmpty());
  EXPECT_EQ(nginx.requests(1).at(0).range, "bytes=300-");
  EXPECT_FALSE(fs::exists(morvane::ValidatorPath(win.workFile("a.trn"))));
}

TEST(TransferAdapter, LengthsBeyondTheBarsRangeAreScaled) {
  NginxServer nginx;
  const std::int64_t size = (std::int64_t{1} << 31) + 10;
  std::ofstream(nginx.root() + "/big.trn");
  fs::resize_file(nginx.root() + "/big.trn", size);
  Window win;
  win.w->Job().UseSource(nginx.url());
  std::ofstream(win.workFile("big.trn"));
  fs::resize_file(win.workFile("big.trn"), size - 10);
  std::ofstream(morvane::ValidatorPath(win.workFile("big.trn"))) << nginx.etag("big.trn");
  EXPECT_EQ(win.w->GetFileFromServer("big.trn"), 0);
  EXPECT_EQ(win.w->ProgressBar1->maximum(), static_cast<int>(size >> 1));
  EXPECT_EQ(fs::file_size(win.workFile("big.trn")), static_cast<std::uintmax_t>(size));
}

TEST(TransferAdapter, UnreachableSourceShowsOneBoxPerCallAndTheNextCallStillReads) {
  Window win;
  win.w->Job().UseSource(ClosedSource());
  EXPECT_EQ(win.w->GetFileFromServer("new.trn"), -1);
  EXPECT_EQ(win.w->GetFileFromServer("new.trn"), -1);
  EXPECT_EQ(win.boxes, QStringList({kNoConnection, kNoConnection}));
  EXPECT_TRUE(fs::exists(win.workFile("new.trn")));
  EXPECT_EQ(win.content("new.trn"), "");
  EXPECT_EQ(win.w->ProgressBar1->value(), 0);

  NginxServer nginx;
  nginx.put("new.trn", "body");
  win.w->Job().UseSource(nginx.url());
  EXPECT_EQ(win.w->GetFileFromServer("new.trn"), 0);
  EXPECT_EQ(win.content("new.trn"), "body");
}

TEST(TransferAdapter, CheckConnectionCountsAnyAnswer) {
  NginxServer nginx;
  Window win;
  win.w->Job().UseSource(nginx.url() + "no/such/folder/");
  win.w->CheckConnection();
  EXPECT_TRUE(win.w->RunState().connected);
  EXPECT_TRUE(win.boxes.isEmpty());
  EXPECT_EQ(nginx.requests(1).at(0).status, 404);

  win.w->Job().UseSource(ClosedSource());
  win.w->CheckConnection();
  EXPECT_FALSE(win.w->RunState().connected);
  EXPECT_EQ(win.boxes, QStringList({kNoConnection}));
}

TEST(TransferAdapter, LocalFileErrorsLeaveTheCallBeforeAnyRequest) {
  NginxServer nginx;
  Window win;
  win.w->Job().UseSource(nginx.url());
  fs::create_directories(win.workFile("dir.trn"));
  EXPECT_THROW(win.w->GetFileFromServer("dir.trn"), morvane::EInOutError);
  EXPECT_THROW(win.w->GetFileFromServer("../escape.trn"), morvane::EInOutError);
  EXPECT_THROW(win.w->GetFilesFromServer({"ok.info", "sub/x.info"}), morvane::EInOutError);
  EXPECT_FALSE(fs::exists(win.tmp / "escape.trn"));
  EXPECT_TRUE(nginx.waitForAccessLog(1, std::chrono::milliseconds(100)).empty());
  EXPECT_TRUE(win.boxes.isEmpty());
}

TEST(TransferAdapter, EachKindOfFileHasItsCap) {
  struct CapCase {
    const char* name;
    std::int64_t size;
    int code;
  };
  const CapCase cases[] = {
      {"MorvaneUpd.info", 1 << 20, 0},  // an index of 1 MiB is fine
      {"MorvaneUpd.info", (16 << 20) + 1, -2},
      {"d.info", 4096, 0},
      {"big.info", 1 << 20, -2},  // a descriptor is a few KiB at most
      {"a.trn", 1 << 20, 0},      // packages may be large
      {"huge.trn", (std::int64_t{4} << 30) + 1, -2},
  };
  NginxServer nginx;
  Window win;
  win.w->Job().UseSource(nginx.url());
  for (const CapCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    std::ofstream(nginx.root() + "/" + c.name);
    fs::resize_file(nginx.root() + "/" + c.name, static_cast<std::uintmax_t>(c.size));  // sparse
    EXPECT_EQ(win.w->GetFileFromServer(c.name), c.code);
    EXPECT_EQ(fs::exists(win.workFile(c.name)), c.code == 0);
    fs::remove(win.workFile(c.name));
    const auto batch = win.w->GetFilesFromServer({c.name});
    EXPECT_EQ(batch.at(0).code, c.code);
    EXPECT_FALSE(batch.at(0).noAnswer);  // too large is the file's fault, not the source's silence
    EXPECT_EQ(fs::exists(win.workFile(c.name)), c.code == 0);
    fs::remove(win.workFile(c.name));
  }
  EXPECT_TRUE(win.boxes.isEmpty());
}

TEST(TransferAdapter, BatchDownloadGivesOneResultPerNameAndOneBoxPerCallWithoutAnswer) {
  NginxServer nginx;
  nginx.put("a.info", "A");
  nginx.put(
      "\xB3\xF3"
      "d\x9F.info",
      "L");  // "łódź.info" in Windows-1250
  Window win;
  win.w->Job().UseSource(nginx.url());
  const auto results = win.w->GetFilesFromServer({"a.info", "missing.info",
                                                  "\xB3\xF3"
                                                  "d\x9F.info"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].code, 0);
  EXPECT_EQ(results[1].code, -1);
  EXPECT_EQ(results[2].code, 0);
  EXPECT_EQ(win.content("a.info"), "A");
  EXPECT_EQ(win.content("łódź.info"), "L");
  EXPECT_EQ(win.w->ProgressBar1->value(), 0);
  EXPECT_TRUE(win.boxes.isEmpty());

  // A refresh while the source is gone: one box for the pass, not one per file.
  win.w->Job().UseSource(ClosedSource());
  const auto failed = win.w->GetFilesFromServer({"a.info", "b.info", "c.info", "d.info"});
  for (const auto& r : failed) {
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(r.noAnswer);
  }
  EXPECT_EQ(win.boxes, QStringList({kNoConnection}));
  win.w->GetFilesFromServer({"a.info", "b.info"});
  EXPECT_EQ(win.boxes, QStringList({kNoConnection, kNoConnection}));
}

}  // namespace
