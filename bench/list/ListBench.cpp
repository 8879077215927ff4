// The start pass's work in the real main window (offscreen): CheckConnection,
// GetUpdateInfo, then BuildUpdateList; prints the seconds from the start of
// the probe to the end of the list (window set-up not counted), then the
// rows, the ticked rows, and the seconds of ticking and clearing "Wybierz
// wszystkie" once each over the filled list.
//
//   list-bench SOURCE_URL WORK_DIR PROGRAM_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QTreeWidget>

#include "TApplication.h"
#include "uMain.h"
#include "uUpDM.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: list-bench SOURCE_URL WORK_DIR PROGRAM_DIR\n");
    return 2;
  }
  ::setenv("MORVANE_UPD_WORKDIR", argv[2], 1);
  // Every run fetches afresh, as a start does after its clean-up.
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) std::filesystem::remove(e.path());

  TUpDM upDM;
  upDM.ParseArguments({argv[3]});  // one argument: no information page
  UpDM = &upDM;
  TfrmMain w;
  frmMain = &w;
  // The page rule of the command line (no page) reaches the job when the
  // window settles, as its showing does; then the bench's source and folder.
  w.Job().Settle({argv[3], upDM.ParamInfoPage.empty() ? "MorvaneUpd2Txt.html" : upDM.ParamInfoPage,
                  upDM.InfoPageAllowed});
  w.Job().UseSource(argv[1]);
  w.Job().UseProgramDir(argv[3]);
  QApplication::processEvents();

  const auto start = std::chrono::steady_clock::now();
  w.CheckConnection();
  std::vector<std::string> entries;
  const int index = w.RunState().connected ? w.GetUpdateInfo(entries) : -1;
  if (index == 0) BuildUpdateList();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  int ticked = 0;
  for (int i = 0; i < w.lvFilesToUpdate->topLevelItemCount(); ++i)
    ticked += w.lvFilesToUpdate->topLevelItem(i)->checkState(0) == Qt::Checked;
  const auto selectStart = std::chrono::steady_clock::now();
  w.chbSelectAll->setChecked(true);
  w.chbSelectAll->setChecked(false);
  QApplication::processEvents();
  const std::chrono::duration<double> selectTook = std::chrono::steady_clock::now() - selectStart;
  std::printf("%.6f %d %d %.6f\n", took.count(), w.lvFilesToUpdate->topLevelItemCount(), ticked,
              selectTook.count());
  frmMain = nullptr;
  UpDM = nullptr;
  if (index != 0) std::fprintf(stderr, "the index was not fetched\n");
  return index == 0 ? 0 : 1;
}
