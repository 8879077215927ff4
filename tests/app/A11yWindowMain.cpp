// The updater's window against a local update source, as the program shows
// it, for a11y_window_test.py, which reads and drives it as assistive
// technology does. It ends when its standard input closes.
#include "ErrorGuard.h"
#include "RunSurroundings.h"
#include "TApplication.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uSplash.h"
#include "uUpDM.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  // Chromium refuses to run as root with its sandbox on; tests only.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  PrepareInfoWindowPlatform();
  TApplication app(argc, argv);

  RunSurroundings run;
  // TaRoN where the program looks first, and a second copy in a folder
  // below it for the directory chooser.
  const std::string taron = "wine/drive_c/Program Files/Morvane/TaRoN/";
  run.tmp.write(taron + "TaRoN.exe", "MZ");
  run.tmp.write(taron + "Kopia/TaRoN.exe", "MZ");
  std::filesystem::create_directories(run.tmp / "wine/dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", run.tmp / "wine/dosdevices/c:");
  // Two files, one entry that is no bare name and can never be installed,
  // and the information page.
  run.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nsub\\c.dll\r\nMorvaneUpd2Txt.html\r\n");
  run.source.put("MorvaneUpd2Txt.html",
                 "<html><head><meta charset=\"utf-8\"><title>Nowości</title></head>"
                 "<body><h1>Nowości</h1><p>Poprawiono pobieranie plików.</p></body></html>");

  TUpDM dm;
  UpDM = &dm;
  TfrmSplash splash;
  frmSplash = &splash;
  int rc = 0;
  {
    TfrmMain window;
    frmMain = &window;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
      Guarded([&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
          input.setEnabled(false);
          window.close();
          QCoreApplication::quit();
        }
      });
    });
    window.show();
    // No window manager activates it.
    window.activateWindow();
    rc = app.exec();
    frmMain = nullptr;
  }
  DestroyInfoWindows();
  frmSplash = nullptr;
  UpDM = nullptr;
  return rc;
}
