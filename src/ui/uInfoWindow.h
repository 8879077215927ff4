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

 private:
  Ui::TfrmMorvaneUpd2Info* ui;
};

// The window made by the last call of ShowInfoWindow.
extern QPointer<TfrmMorvaneUpd2Info> frmMorvaneUpd2Info;

// Makes a new window, sends its browser to `address` and shows it without
// waiting for the page. Windows of earlier calls stay as they are; closing a
// window hides it.
void ShowInfoWindow(const QString& address);

// What the browser needs before the application object is created.
void PrepareInfoWindowPlatform();
// Destroys every information window; for the end of the program, while the
// application object still exists.
void DestroyInfoWindows();
