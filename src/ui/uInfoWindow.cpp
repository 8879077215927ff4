#include "uInfoWindow.h"

#include "ErrorGuard.h"
#include "TWebBrowser.h"
#include "WindowPlacement.h"
#include "WindowTextsQt.h"
#include "ui_uInfoWindow.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QStatusBar>

QPointer<TfrmMorvaneUpd2Info> frmMorvaneUpd2Info;

TfrmMorvaneUpd2Info::TfrmMorvaneUpd2Info(QWidget* parent) : QWidget(parent), ui(new Ui::TfrmMorvaneUpd2Info) {
  ui->setupUi(this);
  setWindowTitle(WindowText(morvane::texts::kInfoCaption));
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
  // The page comes up over the window the user works in without taking
  // the keyboard from it; the user goes to it when he wants.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Escape closes it as it closes a dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] { Guarded([this] { this->close(); }); });
}

TfrmMorvaneUpd2Info::~TfrmMorvaneUpd2Info() {
  delete ui;
}

void TfrmMorvaneUpd2Info::ShowCentred() {
  MoveToScreenCentre(*this, TScreenArea::Desktop);
  show();
  raise();
}

void TfrmMorvaneUpd2Info::ShowInFront() {
  // Where the user left it; a closed window comes back at the centre.
  if (isHidden()) {
    ShowCentred();
    return;
  }
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
}

void ShowInfoWindow(const QString& address) {
  // One window with one browser for the whole run, whatever the number of
  // passes that open the page.
  if (!frmMorvaneUpd2Info) frmMorvaneUpd2Info = new TfrmMorvaneUpd2Info();
  frmMorvaneUpd2Info->WebBrowser1->Navigate(address);
  frmMorvaneUpd2Info->ShowInFront();
}

void PrepareInfoWindowPlatform() {
  PrepareWebBrowserPlatform();
}

void DestroyInfoWindows() {
  delete frmMorvaneUpd2Info.data();
}
