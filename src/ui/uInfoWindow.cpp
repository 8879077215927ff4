#include "uInfoWindow.h"

#include "TWebBrowser.h"
#include "WindowPlacement.h"
#include "ui_uInfoWindow.h"

#include <QGuiApplication>
#include <QStatusBar>
#include <vector>

QPointer<TfrmMorvaneUpd2Info> frmMorvaneUpd2Info;

namespace {

// Every window made, for the end of the program: they have no owner.
std::vector<QPointer<TfrmMorvaneUpd2Info>>& AllWindows() {
  static std::vector<QPointer<TfrmMorvaneUpd2Info>> windows;
  return windows;
}

}  // namespace

TfrmMorvaneUpd2Info::TfrmMorvaneUpd2Info(QWidget* parent) : QWidget(parent), ui(new Ui::TfrmMorvaneUpd2Info) {
  ui->setupUi(this);
  StatusBar1 = ui->StatusBar1;
  Panel1 = ui->Panel1;
  WebBrowser1 = CreateWebBrowser(this);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  delete ui->layInfo->replaceWidget(ui->WebBrowserPlace, WebBrowser1);
  delete ui->WebBrowserPlace;
  ui->WebBrowserPlace = nullptr;
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
  // Closing the main window ends the program, also while a page is open.
  setAttribute(Qt::WA_QuitOnClose, false);
}

TfrmMorvaneUpd2Info::~TfrmMorvaneUpd2Info() {
  delete ui;
}

void TfrmMorvaneUpd2Info::ShowCentred() {
  MoveToScreenCentre(*this, TScreenArea::Desktop);
  show();
  raise();
}

void ShowInfoWindow(const QString& address) {
  auto* window = new TfrmMorvaneUpd2Info();
  frmMorvaneUpd2Info = window;
  std::erase_if(AllWindows(), [](const QPointer<TfrmMorvaneUpd2Info>& w) { return w.isNull(); });
  AllWindows().emplace_back(window);
  window->WebBrowser1->Navigate(address);
  window->ShowCentred();
}

void PrepareInfoWindowPlatform() {
  PrepareWebBrowserPlatform();
}

void DestroyInfoWindows() {
  for (const QPointer<TfrmMorvaneUpd2Info>& window : AllWindows()) delete window.data();
  AllWindows().clear();
}
