// Installs one package from an update source the way the download command
// does: the real main window, its transfer and its package reader, without
// the splash and without a user. bench/compare-install.sh runs it.
//
//   install_bench SOURCE_URL ENTRY PROGRAM_DIR [--baseline]
//
// ENTRY is the index entry whose row is ticked (its package is stem + "trn").
// --baseline sets up the same window and installs nothing, for the memory
// the process needs anyway. Exit status 0 when the file was installed.
#include "TApplication.h"
#include "uMain.h"
#include "uUpDM.h"

#include <QLabel>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: install_bench SOURCE_URL ENTRY PROGRAM_DIR [--baseline]\n", stderr);
    return 2;
  }
  const bool baseline = argc > 4 && std::string(argv[4]) == "--baseline";
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  TApplication app(qtArgc, argv);
  TUpDM dm;
  UpDM = &dm;
  TfrmMain window;
  window.Job().UseSource(argv[1]);
  window.Job().UseProgramDir(std::string(argv[3]) + "/");
  window.Job().UseEntries({argv[2]});
  // Ticked as the user ticks it: the view's check box.
  window.lvFilesToUpdate->topLevelItem(0)->setCheckState(0, baseline ? Qt::Unchecked : Qt::Checked);
  window.RunInstallSelected();
  const QString expected = QString::fromUtf8("Liczba zaktualizowanych plików: ") + (baseline ? "0" : "1");
  return window.Label1->text() == expected ? 0 : 1;
}
