#pragma once
// The embedded web browser of the information window, behind a small
// interface: Qt WebEngine in the usual build, a plain HTML view in a build
// without it (MORVANE_WEBENGINE=OFF).

#include <QString>
#include <QWidget>

class TWebBrowser : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // Starts loading `address` and returns at once; the page shows when it
  // has arrived. An address that cannot be reached shows an error page.
  virtual void Navigate(const QString& address) = 0;
};

TWebBrowser* CreateWebBrowser(QWidget* parent);

// Settings the browser needs before the application object is created.
void PrepareWebBrowserPlatform();
