#pragma once
// The information page window: the update source's HTML page in an
// embedded browser, kept on top of other windows.

#include <QPointer>
#include <QWidget>

namespace Ui {
class TfrmMorvaneUpd2Info;
}
class QFrame;
class QStatusBar;
class TWebBrowser;

class TfrmMorvaneUpd2Info : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmMorvaneUpd2Info(QWidget* parent = nullptr);
  ~TfrmMorvaneUpd2Info() override;

  // Controls, named as in the form.
  QStatusBar* StatusBar1;
  QFrame* Panel1;
  TWebBrowser* WebBrowser1;

  // Shows the window at the centre of the desktop.
  void ShowCentred();
  // Brings a shown window to the front where it is; a hidden one is shown
  // at the centre. Neither takes the keyboard focus.
  void ShowInFront();

 private:
  Ui::TfrmMorvaneUpd2Info* ui;
};

// The one information window, once a page was shown.
extern QPointer<TfrmMorvaneUpd2Info> frmMorvaneUpd2Info;

// Sends the information window's browser to `address` and shows the window
// in front, without waiting for the page. The first call makes the window;
// later ones reuse it. Closing the window hides it.
void ShowInfoWindow(const QString& address);

// What the browser needs before the application object is created.
void PrepareInfoWindowPlatform();
// Destroys the information window; for the end of the program, while the
// application object still exists.
void DestroyInfoWindows();
