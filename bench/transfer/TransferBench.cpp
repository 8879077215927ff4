// Downloads the given names one after another through the main window's
// GetFileFromServer, with its progress bar and event pumping, and prints the
// seconds the downloads took (window set-up not counted).
//
//   transfer-bench SOURCE_URL WORK_DIR NAME...   (or @FILE: one name a line)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TApplication.h"
#include "uMain.h"
#include "uUpDM.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: transfer-bench SOURCE_URL WORK_DIR NAME... | @FILE\n");
    return 2;
  }
  ::setenv("MORVANE_UPD_WORKDIR", argv[2], 1);
  std::vector<std::string> names;
  for (int i = 3; i < argc; ++i) {
    if (argv[i][0] != '@') {
      names.emplace_back(argv[i]);
      continue;
    }
    std::ifstream list(argv[i] + 1);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) names.push_back(line);
  }
  for (const std::string& name : names) std::filesystem::remove(std::filesystem::path(argv[2]) / name);

  TUpDM upDM;
  UpDM = &upDM;
  TfrmMain w;
  frmMain = &w;
  w.Job().UseSource(argv[1]);
  QApplication::processEvents();

  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (const std::string& name : names) failed += w.GetFileFromServer(name) != 0;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  frmMain = nullptr;
  UpDM = nullptr;
  if (failed) std::fprintf(stderr, "%d downloads failed\n", failed);
  return failed ? 1 : 0;
}
